#include "services/diagnostics/sections/startup_stages.h"

#include <string_view>

#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_sections {

namespace {

std::optional<std::uint64_t> below_ceiling(const json::Value& value) {
    const auto ms = diagnostic_model::unsigned_integer_value(value);
    if (!ms || *ms >= kStageCeilingMs) return std::nullopt;
    return ms;
}

}  // namespace

std::vector<StartupStage> startup_stage_durations(const json::Value& timing) {
    std::vector<StartupStage> stages;
    if (!timing.is_object()) return stages;
    // The object keeps its members in byte order of their keys.
    for (const auto& [key, value] : timing.items()) {
        if (!key.ends_with("Ms")) continue;
        const auto ms = below_ceiling(value);
        if (!ms) continue;
        std::string_view name = key;
        while (name.ends_with("Ms")) name.remove_suffix(2);
        stages.push_back({std::string(name), *ms});
    }
    return stages;
}

std::optional<std::uint64_t> stage_milliseconds(const json::Value& timing, std::string_view key) {
    const json::Value* value = diagnostic_lookups::find_member(timing, key);
    return value == nullptr ? std::nullopt : below_ceiling(*value);
}

}  // namespace pyrrox::diagnostic_sections
