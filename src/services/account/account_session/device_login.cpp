#include "services/account/account_session/device_login.h"

#include <utility>

#include "services/account/account_session/device_context.h"
#include "services/account/account_session/device_signing.h"
#include "services/account/account_session/session_commit.h"

namespace pyrrox::account_session {
namespace {

constexpr std::string_view kNativeDeviceLogin = "native_device_login";
constexpr std::string_view kEnsureNativeSession = "ensure_native_session";

}  // namespace

Result<session_store::SessionSummary> run_device_login(std::string_view operation, session_store::SessionState& state,
                                                       runtime_state::SharedState& shared,
                                                       const SessionCommandDeps& deps) {
    deps.store.operation_log->record(operation, "device-login-start");
    const std::optional<std::string> constant = device_signing_constant();
    if (!constant) return fail(std::string(kDeviceSignInUnavailable));

    auto epoch = begin_session_operation(state);
    if (!epoch) return epoch.failure();
    // The device key, then a copy of the device information for the headers.
    auto context = read_device_context(shared);
    if (!context) return context.failure();
    const std::string& device_key = context->device_key;
    // The clock is read once: the random text signed is the one sent.
    const std::string random_text = device_random_text(deps.store.clock->wall_now());
    std::string signature = device_signature(device_key, random_text, *constant);
    auto headers = load_default_request_headers(context->device);
    if (!headers) return headers.failure();
    api_request::RequestParams params{
        {"devicetoken", json::Value(device_key)},
        {"devicerandom", json::Value(random_text)},
        {"devicesign", json::Value(std::move(signature))},
    };
    return obtain_and_commit_session(operation, kDeviceLoginPath, session_store::AuthFrom::Device, device_key,
                                     std::move(*headers), std::move(params), *epoch, state, deps, "device-login-done");
}

Result<session_store::SessionSummary> native_device_login(runtime_state::SharedState& shared,
                                                          session_store::SessionState& state,
                                                          kernel_process::KernelProcessState& process,
                                                          const SessionCommandDeps& deps) {
    if (auto gate = pass_session_gates(kNativeDeviceLogin, process, deps); !gate) return gate.failure();
    return run_device_login(kNativeDeviceLogin, state, shared, deps);
}

Result<session_store::SessionSummary> ensure_native_session(runtime_state::SharedState& shared,
                                                            session_store::SessionState& state,
                                                            kernel_process::KernelProcessState& process,
                                                            const SessionCommandDeps& deps) {
    if (auto gate = pass_session_gates(kEnsureNativeSession, process, deps); !gate) return gate.failure();
    deps.store.operation_log->record(kEnsureNativeSession, "start");

    std::string device_id;
    {
        auto view = shared.lock();
        if (!view) return fail(runtime_state::kSharedStateLockFailed);
        device_id = (*view)->device_info.device_id;
    }
    auto found = session_store::load_device_session(state, device_id, deps.store);
    if (!found) return found.failure();
    if (*found) {
        const session_store::SessionSummary summary = session_store::summarize_session(*found);
        deps.store.operation_log->record(kEnsureNativeSession, "reuse " + describe_session_summary(summary));
        return summary;
    }
    deps.store.operation_log->record(kEnsureNativeSession,
                                     "fallback-to-device-login because cached session missing or invalid");
    return run_device_login(kEnsureNativeSession, state, shared, deps);
}

}  // namespace pyrrox::account_session
