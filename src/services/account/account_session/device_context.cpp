#include "services/account/account_session/device_context.h"

#include <utility>

#include "services/account/api_request/service_http_clients.h"
#include "services/state/sealed_store/device_id.h"
#include "services/account/session_store/session_store.h"
#include "services/common/settings/settings_store.h"
#include "vocabulary/text.h"

namespace pyrrox::account_session {
namespace {

Result<runtime_state::DeviceInfo> copy_device_info(runtime_state::SharedState& shared) {
    auto view = shared.lock();
    if (!view) return fail(runtime_state::kSharedStateLockFailed);
    return (*view)->device_info;
}

}  // namespace

Result<std::string> resolve_device_key(runtime_state::SharedState& shared) {
    std::string device_id;
    {
        auto view = shared.lock();
        if (!view) return fail(runtime_state::kSharedStateLockFailed);
        device_id = std::string(text::trim((*view)->device_info.device_id));
    }
    if (device_id.empty()) return sealed_store::stable_device_id();
    return device_id;
}

Result<DeviceContext> read_device_context(runtime_state::SharedState& shared) {
    auto key = resolve_device_key(shared);
    if (!key) return key.failure();
    auto device = copy_device_info(shared);
    if (!device) return device.failure();
    return DeviceContext{std::move(*device), std::move(*key)};
}

Result<api_request::RequestHeaders> load_default_request_headers(const runtime_state::DeviceInfo& device) {
    auto loaded = settings::load_app_settings();
    settings::SettingsSnapshot snapshot;
    snapshot.revision = loaded ? loaded->revision : 0;
    snapshot.settings = settings::load_settings_or_defaults(loaded);
    return api_request::default_request_headers(snapshot, device);
}

Result<api_request::RequestHeaders> build_session_request_headers(const session_store::AuthSession& session,
                                                                  runtime_state::SharedState& shared) {
    auto device = copy_device_info(shared);
    if (!device) return device.failure();
    auto headers = load_default_request_headers(*device);
    if (!headers) return headers.failure();
    session_store::apply_session_headers(*headers, session);
    return headers;
}

Result<SessionSnapshot> snapshot_session_state(session_store::SessionState& state) {
    auto fields = state.lock();
    if (!fields) return fields.failure();
    return SessionSnapshot{(*fields)->session, (*fields)->epoch, false};
}

Result<SessionSnapshotSummary> summarize_session_snapshot(const Result<SessionSnapshot>& snapshot) {
    if (!snapshot) return snapshot.failure();
    return SessionSnapshotSummary{session_store::summarize_session(snapshot->session), snapshot->epoch,
                                  snapshot->committed};
}

}  // namespace pyrrox::account_session
