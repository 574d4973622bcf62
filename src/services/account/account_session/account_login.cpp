#include "services/account/account_session/account_login.h"

#include <utility>

#include "services/account/account_session/device_context.h"
#include "services/account/account_session/session_commit.h"
#include "services/account/account_session/session_security_gate.h"
#include "services/recovery/startup_network_gate/startup_network_gate.h"
#include "vocabulary/text.h"

namespace pyrrox::account_session {
namespace {

constexpr std::string_view kAccountLogin = "native_account_login";
constexpr std::string_view kSignup = "native_signup";

bool given_text_present(const std::optional<std::string>& value) { return value && !text::trim(*value).empty(); }
std::string_view presence_word(bool value) { return value ? "true" : "false"; }

// A given text as given, also blank; an absent one is null and not sent.
json::Value given_or_null(const std::optional<std::string>& value) {
    return value ? json::Value(*value) : json::Value(nullptr);
}

std::string_view login_mode(bool username, bool email) {
    if (username && email) return "mixed";
    if (username) return "username";
    if (email) return "email";
    return "unknown";
}

Result<std::uint64_t> open_session_operation(std::string_view operation, kernel_process::KernelProcessState& process,
                                             session_store::SessionState& state, const SessionCommandDeps& deps) {
    if (auto gates = pass_session_gates(operation, process, deps); !gates) return gates.failure();
    return begin_session_operation(state);
}

}  // namespace

Result<void> pass_session_gates(std::string_view operation, kernel_process::KernelProcessState& process,
                                const SessionCommandDeps& deps) {
    if (auto gate = deps.network_gate(process); !gate) return gate;
    return deps.security_gate(operation);
}

SessionCommandDeps::SessionCommandDeps()
    : network_gate([](kernel_process::KernelProcessState& process) -> Result<void> {
          auto report = startup_network_gate::require_startup_network_gate(process);
          if (!report) return report.failure();
          return success();
      }),
      security_gate([](std::string_view operation) { return run_session_security_gate(operation); }) {}

Result<session_store::SessionSummary> obtain_and_commit_session(
    std::string_view operation, std::string_view path, session_store::AuthFrom auth_from, std::string_view device_key,
    api_request::RequestHeaders headers, api_request::RequestParams params, std::uint64_t epoch,
    session_store::SessionState& state, const SessionCommandDeps& deps, std::string_view done_stage) {
    AccountServiceRequest request;
    request.operation = std::string(operation);
    request.method = "POST";
    request.path = std::string(path);
    request.headers = std::move(headers);
    request.params = std::move(params);
    request.expected_epoch = epoch;
    request.session_state = &state;
    auto payload = request_account_service(request, &decode_auth_payload_data, deps.service);
    if (!payload) return fail(payload.error());

    // The session held so far only lends its device token.
    auto held = session_store::load_native_session(state, deps.store);
    if (!held) return held.failure();
    std::optional<std::string> device_token = held->session ? held->session->device_token : std::nullopt;

    auto session = build_auth_session(auth_from, device_key, *payload, std::move(device_token), *deps.store.clock);
    if (!session) return session.failure();
    auto summary = commit_session(state, epoch, *session, deps.store);
    if (!summary) return summary.failure();
    deps.store.operation_log->record(operation, std::string(done_stage) + " " + describe_session_summary(*summary));
    return summary;
}

Result<session_store::SessionSummary> native_account_login(const AccountLoginArgs& args,
                                                           runtime_state::SharedState& shared,
                                                           session_store::SessionState& state,
                                                           kernel_process::KernelProcessState& process,
                                                           const SessionCommandDeps& deps) {
    auto epoch = open_session_operation(kAccountLogin, process, state, deps);
    if (!epoch) return epoch.failure();

    const bool username = given_text_present(args.username);
    const bool email = given_text_present(args.email);
    std::string start = "start mode=";
    start.append(login_mode(username, email));
    start.append(" usernamePresent=").append(presence_word(username));
    start.append(" emailPresent=").append(presence_word(email));
    start.append(" passwordPresent=").append(presence_word(!text::trim(args.password).empty()));
    deps.store.operation_log->record(kAccountLogin, start);

    auto context = read_device_context(shared);
    if (!context) return context.failure();
    auto headers = load_default_request_headers(context->device);
    if (!headers) return headers.failure();
    api_request::RequestParams params{
        {"username", given_or_null(args.username)},
        {"email", given_or_null(args.email)},
        {"password", json::Value(args.password)},
    };
    return obtain_and_commit_session(kAccountLogin, kLoginPath, session_store::AuthFrom::Account, context->device_key,
                                     std::move(*headers), std::move(params), *epoch, state, deps, "done");
}

Result<session_store::SessionSummary> native_signup(const SignupArgs& args, runtime_state::SharedState& shared,
                                                    session_store::SessionState& state,
                                                    kernel_process::KernelProcessState& process,
                                                    const SessionCommandDeps& deps) {
    auto epoch = open_session_operation(kSignup, process, state, deps);
    if (!epoch) return epoch.failure();

    std::string start = "start usernamePresent=";
    start.append(presence_word(!text::trim(args.username).empty()));
    start.append(" emailPresent=").append(presence_word(given_text_present(args.email)));
    start.append(" inviteCodePresent=").append(presence_word(given_text_present(args.invite_code)));
    start.append(" passwordPresent=").append(presence_word(!text::trim(args.password).empty()));
    deps.store.operation_log->record(kSignup, start);

    auto context = read_device_context(shared);
    if (!context) return context.failure();
    auto headers = load_default_request_headers(context->device);
    if (!headers) return headers.failure();
    api_request::RequestParams params{
        {"username", json::Value(args.username)},
        {"password", json::Value(args.password)},
        {"email", given_or_null(args.email)},
        {"invite_code", given_or_null(args.invite_code)},
    };
    return obtain_and_commit_session(kSignup, kRegisterPath, session_store::AuthFrom::Account, context->device_key,
                                     std::move(*headers), std::move(params), *epoch, state, deps, "done");
}

}  // namespace pyrrox::account_session
