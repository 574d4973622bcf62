// The stages of the runtime's last start as `startupTiming` records them: one
// member per stage, its key ending "Ms", its value whole milliseconds below a
// day. Pure; never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_sections {

// Values at or above it are no stage.
inline constexpr std::uint64_t kStageCeilingMs = 86'400'000;

struct StartupStage {
    std::string name;  // the key with every trailing "Ms" removed
    std::uint64_t duration_ms = 0;

    bool operator==(const StartupStage&) const = default;
};

// The members of an object whose key is at least two bytes and ends "Ms" and
// whose value is an integer from 0 below the ceiling (12.5, -1 and 1500.0
// are none), in ascending key order; nothing for any other value.
std::vector<StartupStage> startup_stage_durations(const json::Value& timing);

// The member `key` when it is an integer from 0 below the ceiling.
std::optional<std::uint64_t> stage_milliseconds(const json::Value& timing, std::string_view key);

}  // namespace pyrrox::diagnostic_sections
