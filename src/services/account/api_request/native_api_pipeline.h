// One call of the account service from the page, start to end: the startup
// network gate, then one 12-second budget for everything after it; the
// security posture, the settings and the kernel's health prepared side by
// side on the blocking pool and awaited in that order; the route policy (a
// request it drops is refused with "Request blocked by local policy or kill
// switch"); the request context with the session's credentials; the route
// attempts; and the reply's JSON document, whatever its HTTP status.
//
// Each step leaves a manual-diagnostics event under
// "system.perform_api_request.*" (start, blocked, policy, error, done), with
// redacted URLs only and never a credential; blocked and error events are
// written even when the diagnostics writer is busy. A refused gate leaves no
// event at all.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "foundation/worker_pool.h"
#include "platform/files.h"
#include "runtime_state/runtime_view.h"
#include "services/account/api_request/native_api_request.h"
#include "services/account/api_request/request_deadline.h"
#include "services/account/api_request/request_stages.h"
#include "services/account/api_request/service_http_clients.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/account/session_store/session_state.h"
#include "services/common/settings/settings_store.h"
#include "vocabulary/result.h"

namespace pyrrox::api_request {

inline constexpr std::string_view kRequestStartEvent = "system.perform_api_request.start";
inline constexpr std::string_view kRequestBlockedEvent = "system.perform_api_request.blocked";
inline constexpr std::string_view kRequestPolicyEvent = "system.perform_api_request.policy";
inline constexpr std::string_view kRequestDoneEvent = "system.perform_api_request.done";
inline constexpr std::string_view kRequestBlockedText = "Request blocked by local policy or kill switch";
// Characters of the body a reply that is no JSON document shows.
inline constexpr std::size_t kDecodeBodyPrefixChars = 240;

// The managed states a call works with; its tasks keep them alive.
struct NativeApiStates {
    std::shared_ptr<runtime_state::SharedState> shared;
    std::shared_ptr<session_store::SessionState> session;
    std::shared_ptr<kernel_process::KernelProcessState> kernel;
};

// What a call reaches besides its states. The stage bodies run on `pool`,
// each with the request's deadline; `real` gives the process's own.
struct NativeApiPipelineServices {
    WorkerPool* pool = nullptr;
    const Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
    std::function<Result<void>(kernel_process::KernelProcessState&)> network_gate;
    std::function<Result<StagePassed>(const RequestDeadline&)> security_posture;
    std::function<Result<settings::SettingsSnapshotLoad>(const RequestDeadline&)> settings_snapshot;
    std::function<Result<runtime_state::ProxyHealth>(const RequestDeadline&, kernel_process::KernelProcessState&,
                                                     runtime_state::SharedState&)>
        runtime_health;
    std::function<Result<ServiceHttpClients*>()> clients;

    // The startup network gate, the posture of the installation folder, the
    // settings store, the kernel's health check and the process's service
    // clients, on `pool` (the blocking pool).
    static NativeApiPipelineServices real(WorkerPool& pool);
};

// The request's `url` as the start event shows it: cut before its first "?"
// or "#", so that no query (a session token among its parameters) is kept.
std::string start_event_url(std::string_view url);

// "array", "object" or "scalar".
std::string_view response_kind(const json::Value& value);

// The reply body as one JSON document: every leading U+FEFF dropped first;
// otherwise "native-request-decode: status={} content_type={}
// body_prefix={the first 240 characters, URLs redacted}".
Result<json::Value> decode_reply_body(std::string_view text, long status, std::string_view content_type);

// Runs the whole call once; the reply's JSON value, or the failure text the
// page receives unchanged.
Result<json::Value> execute_native_api_request(const NativeApiRequest& request, const NativeApiStates& states,
                                               const NativeApiPipelineServices& services);

}  // namespace pyrrox::api_request
