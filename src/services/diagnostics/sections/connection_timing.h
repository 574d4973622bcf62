// What the connection timing check derives its ownership from: the signed
// milliseconds between two timestamp texts, a non-empty text both sides
// share, and whether the runtime's identity stayed the same from the
// before-connect to the after-connect snapshot. Pure; none fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_sections {

// `second` minus `first` in whole milliseconds, truncated toward zero; none
// when either text is absent or no RFC 3339 date-time (parsed untrimmed).
std::optional<std::int64_t> elapsed_ms_between(std::optional<std::string_view> first,
                                               std::optional<std::string_view> second);

// Both present, byte for byte equal and not empty.
bool same_non_empty_text(std::optional<std::string_view> first, std::optional<std::string_view> second);

// The keys that name one runtime session, in the order they are compared.
inline constexpr std::array<std::string_view, 4> kRuntimeIdentityKeys{"activeNodeId", "intentRevision",
                                                                      "appliedIntentRevision", "connectionStartedAt"};

// Every key held by `beforeRuntime` with a value other than null and by
// `afterRuntime` with a value of the same kind and content (json_equal: 5
// and 5.0 differ). True for no keys.
bool runtime_identity_unchanged(std::span<const std::string_view> keys, const diagnostic_model::RunnerInput& input);

}  // namespace pyrrox::diagnostic_sections
