// The live capture's second source: one subscription to the kernel's debug log
// stream for one kernel instance, its router lines turned into rows of the
// source "official-logs". It never reconnects; when the stream ends it notes
// why, unless a stop check ended it or its worker cancelled it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "foundation/clock.h"
#include "services/diagnostics/kernel_capture/connections_sampler.h"
#include "services/diagnostics/kernel_capture/core_identity.h"
#include "services/diagnostics/live_capture/capture_ownership.h"
#include "services/kernel/live_capture/capture_state.h"

namespace pyrrox::diagnostic_kernel_capture {

// What the worker and its reader share about one reader: the cancel flag the
// worker sets and every wait reads, and how the reader ended.
struct LogReaderControl {
    std::atomic<bool> cancel{false};
    std::atomic<bool> ended{false};
    // The kernel answered the stream with another status than 200.
    std::atomic<bool> status_rejected{false};
};

// The questions a capture asks of the machine before it trusts what it sees;
// tests pass doubles.
struct LiveCaptureChecks {
    std::function<diagnostic_live_capture::CaptureOwnership(std::string_view report_id, std::string_view capture_id)>
        owner;
    std::function<bool(const CurrentCoreIdentity&)> identity_current;
};
LiveCaptureChecks standard_live_capture_checks();

// The reader's client: no proxy, no redirects, 350 ms to connect, no limit on
// the whole request or on silence (the stream is endless).
Result<std::shared_ptr<http::Client>> make_log_stream_client();

// Reads "/logs?level=debug" of the identity's port with its credential. Each
// wait runs in 100 ms slices with the stop checks (a stop asked, the capture
// no longer owned or unreadable, the kernel no longer current) before, between
// and after them: one that holds ends the reader with no reason. A cancel
// ends it at once, recording nothing more. Otherwise the end notes
// "log_connect_failed", "log_status_rejected", "log_disconnected" or
// "log_body_limited"; every end clears `transport_attached`.
void stream_kernel_routing_log(const CurrentCoreIdentity& identity, kernel_live_capture::LiveCapture& capture,
                               LogReaderControl& control, const LiveCaptureChecks& checks,
                               const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_kernel_capture
