// The evidence both probes through the local proxy record alike: the timing
// keys of a finished document, whether the runtime stayed the same connection
// to the selected node, and the body length a server declared.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "runtime_state/persisted_state.h"
#include "services/common/http_client_pool/http_client.h"

namespace pyrrox::diagnostic_throughput {

inline constexpr std::string_view kResponseCloseBasis = "local_response_drop_not_remote_socket_close";
inline constexpr std::uint16_t kLocalHttpProxyPort = 22109;
inline constexpr std::string_view kProbeUserAgent = "Pyrrox-Diagnostics/1.0";

// What a probe runs on: the clocks of its budget and its timings, and a hook a
// test uses to move its clock or rewrite the runtime state after each read.
struct ProbeContext {
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
    std::function<void(std::uint64_t bytes_so_far)> after_read;
};

// Whole milliseconds of a span; 0 for a span that runs backwards.
std::uint64_t whole_ms(std::chrono::nanoseconds span);

// A runtime status as the documents write it ("connected").
json::Value runtime_status_value(const runtime_state::PersistedRuntimeState& state);

// The class of a failed request: "timeout", else "connect", else "request".
std::string request_error_class(const http::HttpError& error);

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
