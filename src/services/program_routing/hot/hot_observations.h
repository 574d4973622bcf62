// The routing observations the hot application leaves for each step and each
// control-API request: the journal's context (revisions, wanted and confirmed
// mode, the kernel's pid, the API port, the clean-up's pending ids) plus what
// the step saw. The secret a request carries never goes into one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/common/http_client_pool/http_client.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/hot/read_purpose.h"
#include "vocabulary/result.h"

namespace pyrrox::program_routing_hot {

using program_routing::Journal;
using program_routing::RoutingObservation;

// A mode text read from the kernel as observations carry it: "rule",
// "global", "program_on" or "program_off" when it is exactly one of them,
// else "unknown".
std::string normalize_observed_mode(std::string_view mode);

// A count as an observation holds it: capped at the field's largest value.
std::uint32_t observation_count(std::size_t count);

// The observation with the journal's context; `with_status` sets `httpStatus`
// 200, and a mode text read from the kernel is recorded normalised.
RoutingObservation build_hot_observation(const Journal& journal, std::string_view phase, std::string_view code,
                                         bool with_status, std::optional<std::string_view> observed_mode);
void record_hot_observation(const Journal& journal, std::string_view phase, std::string_view code, bool with_status,
                            std::optional<std::string_view> observed_mode);

// One step of a guarded read: the context, "GET", the purpose's endpoint and
// purpose words, the status when one was received, and `limited` for every
// code but "response".
void record_api_read_observation(const Journal& journal, ApiReadPurpose purpose, std::string_view phase,
                                 std::string_view code, std::optional<long> status);

// One step of the mode PATCH: the context, "PATCH", endpoint "configs", the
// status when given; `limited` for "transport-failed" and "response-limited".
void record_mode_patch_observation(const Journal& journal, std::string_view code, std::optional<long> status);
// Passes a guard's result through, recording "mode-patch" / "guard-blocked" when it failed.
Result<void> record_mode_patch_guard_block(Result<void> result, const Journal& journal);
// Records "mode-patch" / "transport-failed"; the transport's error is dropped.
void record_mode_patch_transport_failure(const Journal& journal, const http::HttpError& error);

}  // namespace pyrrox::program_routing_hot
