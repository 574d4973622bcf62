#include "services/account/account_session/client_session_sync.h"

#include <utility>

#include "foundation/timestamp.h"
#include "services/account/account_session/device_context.h"
#include "services/account/account_session/session_commit.h"
#include "vocabulary/text.h"

namespace pyrrox::account_session {
namespace {

constexpr std::string_view kSyncOperation = "sync_native_client_session";

// The text when it holds more than white space (as it is), else the fallback.
std::string or_when_blank(const std::string& value, std::string_view fallback) {
    return text::trim(value).empty() ? std::string(fallback) : value;
}

ClientSessionSyncResult result_of(const SessionSnapshot& snapshot, bool unauthorized) {
    return ClientSessionSyncResult{
        {}, session_store::summarize_session(snapshot.session), snapshot.committed, snapshot.epoch, unauthorized};
}

std::string outcome_detail(std::string_view stage, const ClientSessionSyncResult& result) {
    std::string detail(stage);
    detail.append(" applied=").append(result.applied ? "true" : "false");
    detail.append(" epoch=").append(std::to_string(result.epoch));
    detail.append(" ").append(describe_session_summary(result.summary));
    return detail;
}

// The skip paths: the state as it is, nothing applied.
Result<ClientSessionSyncResult> unchanged_state(session_store::SessionState& state) {
    auto snapshot = snapshot_session_state(state);
    if (!snapshot) return snapshot.failure();
    return result_of(*snapshot, false);
}

}  // namespace

const json::RecordSchema<ClientSessionSyncResult>& ClientSessionSyncResult::schema() {
    using S = ClientSessionSyncResult;
    using json::field;
    namespace kind = json::kind;
    constexpr auto R = json::Absence::Required;
    static const auto& s = *new json::RecordSchema<S>("ClientSessionSyncResult", {
        field<&S::summary, kind::Record<session_store::SessionSummary>>("summary", R),
        field<&S::applied, kind::Bool>("applied", R),
        field<&S::epoch, kind::U64>("epoch", R),
        field<&S::unauthorized, kind::Bool>("unauthorized", R),
    });
    return s;
}

Result<ClientSessionSyncResult> sync_native_client_session(runtime_state::SharedState& shared,
                                                           session_store::SessionState& state,
                                                           kernel_process::KernelProcessState& process,
                                                           const SessionCommandDeps& deps) {
    if (auto gates = pass_session_gates(kSyncOperation, process, deps); !gates) return gates.failure();
    session_trace::SessionOperationLog& log = *deps.store.operation_log;
    log.record(kSyncOperation, "start");
    auto epoch = begin_session_operation(state);
    if (!epoch) return epoch.failure();

    auto held = session_store::load_native_session(state, deps.store);
    if (!held) return held.failure();
    if (!held->session) {
        log.record(kSyncOperation, "skip-no-session");
        return unchanged_state(state);
    }
    auto context = read_device_context(shared);
    if (!context) return context.failure();
    auto found = session_store::load_device_session(state, context->device_key, deps.store);
    if (!found) return found.failure();
    if (!*found) {
        log.record(kSyncOperation, "skip-invalid-session");
        return unchanged_state(state);
    }
    session_store::AuthSession session = std::move(**found);

    auto headers = build_session_request_headers(session, shared);
    if (!headers) return headers.failure();
    const auto now = deps.store.clock->wall_now();
    const std::int64_t now_ms = timestamp::milliseconds_between(timestamp::Instant{}, timestamp::Instant::from(now));

    AccountServiceRequest request;
    request.operation = std::string(kSyncOperation);
    request.method = "POST";
    request.path = std::string(kCheckClientInfoPath);
    request.headers = std::move(*headers);
    request.params = {
        {"deviceId", json::Value(context->device_key)},
        {"app", json::Value(or_when_blank(context->device.platform, "pc_unknow"))},
        {"channel", json::Value("")},
        {"version", json::Value(or_when_blank(context->device.version, "0.0.0"))},
        {"time", json::Value(now_ms)},
        {"token", json::Value(session.auth_token)},
    };
    request.expected_epoch = *epoch;
    request.session_state = &state;
    auto payload = request_account_service(request, &decode_device_token_data, deps.service);
    if (!payload) {
        if (payload.failure().kind != AccountServiceError::Kind::Unauthorized) return fail(payload.error());
        // The refusal has cleared the session already, when E was still current.
        auto snapshot = snapshot_session_state(state);
        if (!snapshot) return snapshot.failure();
        ClientSessionSyncResult result = result_of(*snapshot, true);
        result.applied = false;
        log.record(kSyncOperation, outcome_detail("unauthorized", result));
        return result;
    }

    const std::optional<std::string>& answered = payload->device_token;
    session.device_token = answered && !text::trim(*answered).empty() ? answered : std::nullopt;
    session.updated_at = timestamp::format_record_time(now);
    auto committed = commit_session_state(state, *epoch, session, deps.store);
    if (!committed) return committed.failure();
    const ClientSessionSyncResult result = result_of(*committed, false);
    log.record(kSyncOperation, outcome_detail("done", result));
    return result;
}

}  // namespace pyrrox::account_session
