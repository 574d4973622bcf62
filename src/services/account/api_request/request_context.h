// What every route attempt of an account-service request sends: the
// parameters and the header fields, prepared once per request from the
// default request headers, the page's own headers and the session's
// credentials, together with the session generation they were prepared
// under (the expected epoch of the unauthorized-session clean-up).
//
// The session's credentials go only to the service itself: a target outside
// the service API origin is prepared without them (and still sent), and an
// unauthorized answer from it says nothing about the session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/worker_pool.h"
#include "runtime_state/runtime_view.h"
#include "services/account/api_request/native_api_request.h"
#include "services/account/api_request/request_deadline.h"
#include "services/account/api_request/request_stages.h"
#include "services/account/session_store/session_state.h"
#include "services/account/session_store/session_store.h"
#include "services/common/settings/settings_records.h"

namespace pyrrox::api_request {

struct RequestContext {
    // The page's parameters; with a session attached "token" is its token.
    RequestParams params;
    // The default headers, the page's over them (names compared exactly as
    // spelled, so "Lang" stands beside "lang"), then the session's
    // "Authorization" and "devicetoken".
    RequestHeaders headers;
    // The session operation epoch the session was loaded at, with or without one.
    std::uint64_t session_epoch = 0;
    // The target is the service API origin: a session, when held, was attached,
    // and an unauthorized answer concerns it.
    bool service_origin = false;
    // A session's credentials are in the parameters and headers.
    bool session_attached = false;

    bool operator==(const RequestContext&) const = default;
};

// What the request context is prepared from, moved into its task.
struct RequestContextInput {
    settings::SettingsSnapshot settings;
    RequestHeaders headers;
    RequestParams params;
    // The absolute URL the request goes to (resolve_api_url of the page's).
    std::string target_url;
};

// The request context task: the deadline check; the device information
// copied out of the shared state under the lock "shared state request
// preparation" (held for the copy only); the session and its epoch
// (load_native_session); the default headers for the settings and the
// device; the page's headers over them; the session's credentials when the
// target is the service API origin. No two of these locks are held together.
// Failures are the first step's text, unchanged.
Result<RequestContext> build_request_context(const RequestDeadline& deadline, runtime_state::SharedState& shared,
                                             session_store::SessionState& session, RequestContextInput input,
                                             const session_store::SessionStoreDeps& deps = {});

// The request context stage: its task started on `pool`, or the deadline text
// for "request context preparation" and nothing started.
Result<StageTask<RequestContext>> prepare_request_context(WorkerPool& pool, const RequestDeadline& deadline,
                                                          std::shared_ptr<runtime_state::SharedState> shared,
                                                          std::shared_ptr<session_store::SessionState> session,
                                                          RequestContextInput input);

}  // namespace pyrrox::api_request
