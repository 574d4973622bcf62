// The live capture's first source: the kernel's list of open connections,
// read once per worker pass through its control API and turned into rows of
// the source "official-connections". Everything the kernel sends is bounded
// before use, and only the destination host enters a row in the clear.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/kernel/live_capture/capture_state.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_kernel_capture {

// Both clients of the control API give up a connection after this.
inline constexpr std::chrono::milliseconds kControlApiConnectTimeout{350};
inline constexpr std::uint64_t kMaxConnectionsBodyBytes = 1'048'576;
inline constexpr std::size_t kMaxConnectionEntries = 4096;

// The sampler's client: no proxy, no redirects, 350 ms to connect, 900 ms for
// the whole request.
Result<std::shared_ptr<http::Client>> make_connections_client();

// What one poll gave: the document with its "connections" array of at most
// 4096 entries, or the limitation reason that stands for it.
struct ConnectionsPoll {
    std::optional<json::Value> document;
    std::string_view reason;  // when there is no document
};

// GET "/connections" on 127.0.0.1:`port`, sending the control API credential
// when there is one and no other header. The reasons: "connections_unavailable"
// (transport, time-out, read), "connections_status_rejected" (not 200),
// "connections_body_limited" (over 1 MiB, no "connections" array, over 4096
// entries), "connections_parse_failed" (not one JSON document). No lock held.
ConnectionsPoll poll_kernel_connections(http::Client& client, std::uint16_t port,
                                        const std::optional<std::string>& authorization);

// Records one poll into the capture (the caller holds the capture lock): its
// reason as a limitation; "no_current_core" before the first segment;
// otherwise one sample and one row per usable entry, keyed by segment and id.
// An entry with a bad id or no metadata object counts in `rejected_rows`, one
// to a node endpoint in `excluded_rows`.
void record_connections_sample(kernel_live_capture::LiveCaptureState& state, const ConnectionsPoll& poll,
                               const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_kernel_capture
