#include "services/account/api_request/native_api_pipeline.h"

#include <utility>

#include "foundation/json/enumeration.h"
#include "foundation/json/text_reader.h"
#include "services/account/api_request/request_construction.h"
#include "services/account/api_request/request_context.h"
#include "services/account/api_request/request_failures.h"
#include "services/account/api_request/route_attempts.h"
#include "services/account/api_request/route_policy.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/kernel/security_posture/security_posture.h"
#include "services/recovery/startup_network_gate/startup_network_gate.h"

namespace pyrrox::api_request {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

template <class E>
json::Value name_of(E value) {
    return json::Value(std::string(json::enum_name(value)));
}

// Awaits a started stage until the deadline, as the request sees it.
template <class T>
Result<T> await_stage(StageTask<T>& task, const RequestDeadline& deadline, std::string_view stage) {
    return stage_result(task.await_until_deadline(deadline), stage);
}

// The members the blocked and the policy events share.
json::Value policy_details(const std::string& log_url, const settings::SettingsSnapshotLoad& load,
                           bool proxy_available) {
    const auto& app = load.snapshot.settings;
    json::Value details{{"url", log_url},
                        {"proxyAvailable", proxy_available},
                        {"killSwitchEnabled", app.kill_switch_enabled},
                        {"effectiveKillSwitch", false},
                        {"proxyType", name_of(app.proxy_type)},
                        {"proxyMode", name_of(app.proxy_mode)}};
    // The settings fell back to the defaults: say why, or the event would
    // show defaults as if they were the user's.
    if (load.load_failure) details["settingsLoadFailure"] = *load.load_failure;
    return details;
}

// The first `count` characters of a valid UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;  // a continuation byte
        if (seen == count) break;
        ++seen;
    }
    return text.substr(0, at);
}

}  // namespace

NativeApiPipelineServices NativeApiPipelineServices::real(WorkerPool& pool) {
    NativeApiPipelineServices services;
    services.pool = &pool;
    services.network_gate = [](kernel_process::KernelProcessState& kernel) -> Result<void> {
        auto report = startup_network_gate::require_startup_network_gate(kernel);
        if (!report) return std::move(report).failure();
        return success();
    };
    services.security_posture = [](const RequestDeadline& deadline) {
        return run_security_posture_stage(deadline, security_posture::posture_base());
    };
    services.settings_snapshot = [](const RequestDeadline& deadline) { return run_settings_snapshot_stage(deadline); };
    services.runtime_health = [](const RequestDeadline& deadline, kernel_process::KernelProcessState& kernel,
                                 runtime_state::SharedState& shared) {
        return run_runtime_health_stage(deadline, kernel, shared);
    };
    services.clients = [] { return service_http_clients(); };
    return services;
}

std::string start_event_url(std::string_view url) {
    return std::string(url.substr(0, url.find_first_of("?#")));
}

std::string_view response_kind(const json::Value& value) {
    if (value.is_array()) return "array";
    if (value.is_object()) return "object";
    return "scalar";
}

Result<json::Value> decode_reply_body(std::string_view text, long status, std::string_view content_type) {
    while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    auto parsed = json::parse(text);
    if (parsed) return std::move(parsed).value();
    // The body is the service's (or whoever answered): a link in it keeps no query.
    return fail("native-request-decode: status=" + std::to_string(status) +
                " content_type=" + std::string(content_type) +
                " body_prefix=" + redact_urls_in_text(first_characters(text, kDecodeBodyPrefixChars)));
}

Result<json::Value> execute_native_api_request(const NativeApiRequest& request, const NativeApiStates& states,
                                               const NativeApiPipelineServices& services) {
    if (!services.pool || !states.shared || !states.session || !states.kernel) {
        return fail("the request pipeline was started without its states");
    }
    // 1. The gate: a refusal ends the call before anything is recorded.
    if (auto gate = services.network_gate(*states.kernel); !gate) return std::move(gate).failure();

    // 2. One budget from here on.
    const RequestDeadline deadline(services.clock->steady_now(), *services.clock, *services.sleeper);
    WorkerPool& pool = *services.pool;

    // 3. The three stages, started in this order.
    auto posture = start_stage_task<StagePassed>(pool, deadline, kSecurityPostureStage,
                                                 [deadline, run = services.security_posture] { return run(deadline); });
    if (!posture) return std::move(posture).failure();
    auto settings_task = start_stage_task<settings::SettingsSnapshotLoad>(
        pool, deadline, kSettingsSnapshotStage, [deadline, run = services.settings_snapshot] { return run(deadline); });
    if (!settings_task) return std::move(settings_task).failure();
    auto health_task = start_stage_task<runtime_state::ProxyHealth>(
        pool, deadline, kRuntimeHealthStage,
        [deadline, run = services.runtime_health, kernel = states.kernel, shared = states.shared] {
            return run(deadline, *kernel, *shared);
        });
    if (!health_task) return std::move(health_task).failure();

    manual_diagnostics::emit_manual_diagnostic_event(kRequestStartEvent, "Native API request started",
                                                     json::Value{{"method", request.method},
                                                                 {"url", start_event_url(request.url)},
                                                                 {"networkMode", name_of(request.network_mode)},
                                                                 {"intent", name_of(request.intent)},
                                                                 {"paramCount", request.params.size()}},
                                                     false);

    // 4. Awaited strictly in order; a failure leaves the others running on.
    if (auto passed = await_stage(*posture, deadline, kSecurityPostureStage); !passed) {
        return std::move(passed).failure();
    }
    auto loaded = await_stage(*settings_task, deadline, kSettingsSnapshotStage);
    if (!loaded) return std::move(loaded).failure();
    auto health = await_stage(*health_task, deadline, kRuntimeHealthStage);
    if (!health) return std::move(health).failure();

    // 5. The route policy.
    const std::string target_url = resolve_api_url(request.url);
    const std::string log_url = redact_url(target_url);
    const bool proxy_available = health->process_running && health->ports_ready;
    RoutePolicy policy = decide_route_policy(target_url, request, loaded->snapshot.settings, proxy_available);
    if (policy.decision == RequestRouteDecision::Drop) {
        json::Value details = policy_details(log_url, *loaded, proxy_available);
        details["action"] = "drop";
        manual_diagnostics::emit_manual_diagnostic_event(kRequestBlockedEvent, "Native API request blocked by policy",
                                                         details, true);
        return fail(std::string(kRequestBlockedText));
    }
    std::optional<RequestRouteDecision> fallback;
    if (policy.plan.size() > 1) fallback = policy.plan[1].route;

    // 6. The request context.
    auto context_task = prepare_request_context(
        pool, deadline, states.shared, states.session,
        RequestContextInput{loaded->snapshot, request.headers, request.params, target_url});
    if (!context_task) return std::move(context_task).failure();
    auto context = await_stage(*context_task, deadline, kRequestContextStage);
    if (!context) return std::move(context).failure();

    // 7. The policy taken.
    {
        json::Value details = policy_details(log_url, *loaded, proxy_available);
        details["action"] = std::string(route_decision_name(policy.decision));
        details["fallbackAction"] = fallback ? json::Value(std::string(route_decision_name(*fallback))) : json::Value();
        details["controlPlaneDirect"] = policy.control_plane_direct;
        details["networkMode"] = name_of(request.network_mode);
        details["intent"] = name_of(request.intent);
        auto health_value = health->to_value();
        details["health"] = health_value ? std::move(health_value).value() : json::Value();
        manual_diagnostics::emit_manual_diagnostic_event(kRequestPolicyEvent, "Native API request policy selected",
                                                         details, false);
    }

    // 8. The attempts.
    RouteAttemptRequest attempt_request;
    attempt_request.plan = std::move(policy.plan);
    attempt_request.target_url = target_url;
    attempt_request.log_url = log_url;
    attempt_request.method = request.method;
    attempt_request.intent = request.intent;
    attempt_request.context = *context;
    RouteAttemptServices attempt_services;
    attempt_services.clients = services.clients();
    attempt_services.pool = &pool;
    attempt_services.session = states.session;
    auto reply = run_route_attempts(attempt_request, deadline, attempt_services);
    if (!reply) return std::move(reply).failure();

    // 9. The reply.
    auto value = decode_reply_body(reply->text, reply->status, reply->content_type);
    if (!value) return std::move(value).failure();
    // An envelope code 401 or 403 under another HTTP status: the service has
    // ended the session it was sent. Only a reply to the service's own origin
    // speaks for the session (no credential went anywhere else).
    if (reply->status != 401 && reply->status != 403 && context->service_origin && is_unauthorized_body_code(*value)) {
        auto cleared = clear_unauthorized_session(pool, deadline, states.session, context->session_epoch);
        if (!cleared) return std::move(cleared).failure();
    }
    manual_diagnostics::emit_manual_diagnostic_event(
        kRequestDoneEvent, "Native API request completed",
        json::Value{{"url", log_url},
                    {"httpStatus", reply->status},
                    {"contentType", reply->content_type},
                    {"attempts", reply->attempts},
                    {"retryState", json::or_null(reply->last_error)},
                    {"responseKind", std::string(response_kind(*value))}},
        false);
    return std::move(value).value();
}

}  // namespace pyrrox::api_request
