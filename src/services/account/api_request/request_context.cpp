#include "services/account/api_request/request_context.h"

#include "services/account/api_request/request_construction.h"
#include "services/account/api_request/service_http_clients.h"

namespace pyrrox::api_request {

Result<RequestContext> build_request_context(const RequestDeadline& deadline, runtime_state::SharedState& shared,
                                             session_store::SessionState& session, RequestContextInput input,
                                             const session_store::SessionStoreDeps& deps) {
    if (auto left = deadline.check(kRequestContextStage); !left) return std::move(left).failure();
    runtime_state::DeviceInfo device;
    {
        auto view = lock_within_request_deadline(shared, deadline, kSharedStateRequestLock);
        if (!view) return std::move(view).failure();
        device = (*view)->device_info;
    }
    auto loaded = session_store::load_native_session(session, deps);
    if (!loaded) return std::move(loaded).failure();
    auto defaults = default_request_headers(input.settings, device);
    if (!defaults) return std::move(defaults).failure();

    RequestContext context;
    context.session_epoch = loaded->epoch;
    context.headers = std::move(defaults).value();
    for (auto& [name, value] : input.headers) context.headers.insert_or_assign(name, std::move(value));
    context.service_origin = is_service_api_origin(input.target_url);
    if (context.service_origin && loaded->session) {
        json::Value params(std::move(input.params));
        session_store::apply_session_credentials(params, context.headers, loaded->session);
        context.params = params.get<RequestParams>();
        context.session_attached = true;
    } else {
        context.params = std::move(input.params);
    }
    return context;
}

Result<StageTask<RequestContext>> prepare_request_context(WorkerPool& pool, const RequestDeadline& deadline,
                                                          std::shared_ptr<runtime_state::SharedState> shared,
                                                          std::shared_ptr<session_store::SessionState> session,
                                                          RequestContextInput input) {
    auto moved = std::make_shared<RequestContextInput>(std::move(input));
    return start_stage_task<RequestContext>(
        pool, deadline, kRequestContextStage,
        [deadline, shared = std::move(shared), session = std::move(session), moved] {
            return build_request_context(deadline, *shared, *session, std::move(*moved));
        });
}

}  // namespace pyrrox::api_request
