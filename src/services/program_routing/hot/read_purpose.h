// Why the hot application reads the kernel's control API: each purpose names
// the path it reads and the words its observations carry.
#pragma once

#include <cstdint>
#include <string_view>

namespace pyrrox::program_routing_hot {

enum class ApiReadPurpose : std::uint8_t {
    mode_observe = 0,
    mode_confirm = 1,
    toggle_freeze = 2,
    toggle_cleanup_mode = 3,
    toggle_cleanup_verify = 4,
    rule_freeze = 5,
    rule_rebuild_mode = 6,
    rule_rebuild_snapshot = 7,
    rule_rebuild_verify = 8,
};

struct ApiReadPurposeWords {
    std::string_view path;      // below "http://127.0.0.1:<port>/"
    std::string_view endpoint;  // `apiEndpoint`
    std::string_view purpose;   // `apiPurpose`
};

constexpr ApiReadPurposeWords api_read_purpose_words(ApiReadPurpose purpose) {
    switch (purpose) {
        case ApiReadPurpose::mode_observe: return {"configs", "configs", "mode-observe"};
        case ApiReadPurpose::mode_confirm: return {"configs", "configs", "mode-confirm"};
        case ApiReadPurpose::toggle_freeze: return {"connections", "connections", "toggle-freeze"};
        case ApiReadPurpose::toggle_cleanup_mode: return {"configs", "configs", "toggle-cleanup-mode"};
        case ApiReadPurpose::toggle_cleanup_verify: return {"connections", "connections", "toggle-cleanup-verify"};
        case ApiReadPurpose::rule_freeze: return {"connections", "connections", "rule-freeze"};
        case ApiReadPurpose::rule_rebuild_mode: return {"configs", "configs", "rule-rebuild-mode"};
        case ApiReadPurpose::rule_rebuild_snapshot: return {"connections", "connections", "rule-rebuild-snapshot"};
        case ApiReadPurpose::rule_rebuild_verify: return {"connections", "connections", "rule-rebuild-verify"};
    }
    return {"configs", "configs", "mode-observe"};
}

}  // namespace pyrrox::program_routing_hot
