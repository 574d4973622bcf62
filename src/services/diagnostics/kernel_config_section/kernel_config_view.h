// What every check of the kernel configuration section reads: the values of
// the configuration summary (`singBoxConfigSummaryAfter`) and the after-connect
// runtime snapshot, and the shared values derived from them once, before the
// first check. Read through the section's rules: a path through objects only,
// a wrong kind absent, a count only a non-negative integer, items as
// `collect_json_items` gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_kernel_config_section {

struct KernelConfigView {
    const diagnostic_model::RunnerInput& input;
    const json::Value& summary;  // singBoxConfigSummaryAfter
    const json::Value& runtime;  // afterRuntime

    std::string status{};               // "missing" when absent
    std::optional<std::string> kernel{};  // none when absent
    std::uint64_t rule_count = 0;
    std::vector<json::Value> outbounds{};
    std::vector<json::Value> inbounds{};
    std::vector<json::Value> rules_preview{};  // the items of routing.rulesPreview
    std::string proxy_mode{};                 // "unknown" when absent

    bool has_selected_proxy = false;
    bool has_direct_lan = false;
    bool has_dns_out = false;
    std::optional<std::string> selected_proxy_send_through{};
    bool is_sing_box_kernel = false;
    bool has_tun_inbound = false;
    bool is_global_tun = false;
    bool has_dns_hijack_rule = false;
    bool dns_rule_order_valid = false;
};

KernelConfigView read_kernel_config_view(const diagnostic_model::RunnerInput& input);

// The value at `path` through objects; null when a step finds none.
const json::Value& value_at(const json::Value& root, std::initializer_list<std::string_view> path);
// A copy of the value at `path` (null when absent).
json::Value copy_at(const json::Value& root, std::initializer_list<std::string_view> path);
// The string at `path`, or none.
std::optional<std::string> string_at(const json::Value& root, std::initializer_list<std::string_view> path);
// The boolean at `path`, or none.
std::optional<bool> bool_at(const json::Value& root, std::initializer_list<std::string_view> path);
// A JSON array of the texts.
json::Value text_array(std::span<const std::string> texts);
// A string, or null for none.
json::Value text_or_null(const std::optional<std::string>& text);

}  // namespace pyrrox::diagnostic_kernel_config_section
