// The live capture's worker: the loop that, every 900 ms at most, checks that
// the manual session still owns the capture, finds the kernel instance of the
// current connection, keeps one log stream reader for it, samples its
// connections and publishes the capture's summary every 2 s or more.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "foundation/worker_pool.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/diagnostics/kernel_capture/connections_sampler.h"
#include "services/diagnostics/kernel_capture/core_identity.h"
#include "services/diagnostics/kernel_capture/log_stream_reader.h"
#include "services/kernel/kernel_process/core_inventory.h"
#include "services/kernel/live_capture/capture_state.h"

namespace pyrrox::diagnostic_kernel_capture {

// What the search for the current kernel found: its identity, or the reason
// there is none ("no_current_core" when no connection is meant to run).
struct CandidateSearch {
    std::optional<CurrentCoreIdentity> identity;
    std::string reason;
};

// What the search asks of the machine; tests pass doubles.
struct CandidateProbes {
    std::function<Result<platform::Path>()> data_folder;
    std::function<platform::Path()> kernel_binary;
    std::function<Result<kernel_process::CoreProcessSnapshot>(const std::vector<std::string>& paths)> snapshot;
    std::function<bool(std::uint32_t pid, std::uint16_t port)> confirm_api_owner;
    std::function<bool(const CurrentCoreIdentity&)> identity_current;
};
CandidateProbes standard_candidate_probes();

// The data folder's runtime context and configuration, the kernel the client
// would start (named "sing-box.exe"), and among the processes running it the
// one confirmed as the control API's owner and current; two such processes
// are "kernel_live_api_owner_limited".
CandidateSearch find_candidate_identity(const CandidateProbes& probes = standard_candidate_probes());

// Everything the worker asks of the rest of the system; tests pass doubles.
struct LiveCaptureWorld {
    LiveCaptureChecks checks;
    std::function<void()> refresh_api_identity;
    std::function<CandidateSearch()> find_candidate;
    std::function<Result<std::shared_ptr<http::Client>>()> make_client;
    std::function<ConnectionsPoll(http::Client&, std::uint16_t port, const std::optional<std::string>& authorization)>
        poll;
    // The manual session's recorder: recorded (true), not recorded (false) or its failure.
    std::function<Result<bool>(const std::string& report_id, const std::string& key, const std::string& message,
                               const json::Value& evidence)>
        record_event;
    std::function<void(kernel_live_capture::LiveCapture&)> wait;
    std::function<Result<std::string>()> segment_uuid;  // a random version-4 UUID text
    WorkerPool* readers = nullptr;                    // where reader jobs run; none: blocking_pool()
    const Clock* clock = nullptr;                     // none: the system's
};
LiveCaptureWorld standard_live_capture_world();

// The capture loop: passes until a stop is asked, the session no longer owns
// the capture, or a panic; then the reader ends and `transport_attached` is
// cleared. Its client cannot be built: "connections_unavailable", no pass.
void run_kernel_live_capture(const std::shared_ptr<kernel_live_capture::LiveCapture>& capture,
                             const LiveCaptureWorld& world = standard_live_capture_world());

// One publication of the summary as "manual.routing.live", while the session
// owns the capture; a refused sample asks a stop once the capture is no
// longer owned, and counts "capture_storage_limited" otherwise.
void publish_live_capture_sample(kernel_live_capture::LiveCapture& capture,
                                 const LiveCaptureWorld& world = standard_live_capture_world());

}  // namespace pyrrox::diagnostic_kernel_capture
