#include "services/diagnostics/sections/connection_timing.h"

#include "foundation/timestamp.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_equal.h"

namespace pyrrox::diagnostic_sections {

std::optional<std::int64_t> elapsed_ms_between(std::optional<std::string_view> first,
                                               std::optional<std::string_view> second) {
    if (!first || !second) return std::nullopt;
    const auto from = timestamp::parse_rfc3339(*first);
    const auto to = timestamp::parse_rfc3339(*second);
    if (!from || !to) return std::nullopt;
    return timestamp::milliseconds_between(*from, *to);
}

bool same_non_empty_text(std::optional<std::string_view> first, std::optional<std::string_view> second) {
    return first && second && !first->empty() && *first == *second;
}

bool runtime_identity_unchanged(std::span<const std::string_view> keys, const diagnostic_model::RunnerInput& input) {
    for (std::string_view key : keys) {
        const json::Value* before = diagnostic_lookups::find_member(input.before_runtime, key);
        const json::Value* after = diagnostic_lookups::find_member(input.after_runtime, key);
        if (before == nullptr || before->is_null() || after == nullptr) return false;
        if (!diagnostic_model::json_equal(*before, *after)) return false;
    }
    return true;
}

}  // namespace pyrrox::diagnostic_sections
