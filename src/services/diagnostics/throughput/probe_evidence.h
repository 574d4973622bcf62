// The evidence both probes through the local proxy record alike: the timing
// keys of a finished document, whether the runtime stayed the same connection
// to the selected node, and the body length a server declared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "runtime_state/persisted_state.h"

namespace pyrrox::diagnostic_throughput {

inline constexpr std::string_view kResponseCloseBasis = "local_response_drop_not_remote_socket_close";

// The current UTC time of the clock as a document writes it.
std::string probe_time_now(const Clock& clock);

// Adds `probeStartedAt`, `probeFinishedAt` (the document's transfer finish
// time, else its own finish time, else now; a non-text value counts as
// absent) and `timingSource` to an object; anything else comes back unchanged.
json::Value finalize_probe_timing(json::Value document, const std::string& started_at,
                                  const Clock& clock = system_clock());

// True when both states show an active session connected (or degraded) to
// `node_id`, with equal revisions and session start times.
bool runtime_identity_stable(const runtime_state::PersistedRuntimeState& before,
                             const runtime_state::PersistedRuntimeState& after, const std::string& node_id);

// A header value as a probe reads it: only when every byte is visible ASCII
// or a tab.
std::optional<std::string> visible_header_text(const std::optional<std::string>& value);

// An unsigned decimal 64-bit length with at most one leading plus sign;
// anything else (empty, a minus sign, blanks, too large) is absent.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

}  // namespace pyrrox::diagnostic_throughput
