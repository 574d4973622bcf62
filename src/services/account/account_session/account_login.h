// Signing in with an account, and creating one: the user's name or e-mail
// and password (and, for a new account, an optional invitation code) go to
// the account service as a form body; its answer becomes an account session
// bound to this device, committed by the operation's epoch; the command
// answers with the summary of whatever session is current afterwards.
//
// Every step is recorded in the session operation log, which keeps only the
// presence flags and the summary: the password and the issued tokens go to
// the form body and the credential store only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runtime_state/runtime_view.h"
#include "services/account/account_session/account_service_request.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/account/session_store/session_commands.h"
#include "services/account/session_store/session_state.h"
#include "services/account/session_store/session_store.h"
#include "vocabulary/result.h"

namespace pyrrox::account_session {

inline constexpr std::string_view kLoginPath = "/miniapi/passport/auth/login";
inline constexpr std::string_view kRegisterPath = "/miniapi/passport/auth/register";

// What the session commands reach besides their arguments and states; the
// real ones by default. The log of `store` is where the commands' own steps go.
struct SessionCommandDeps {
    // The startup network gate: start-up recovery must allow requests.
    std::function<Result<void>(kernel_process::KernelProcessState&)> network_gate;
    // The security posture gate for an operation.
    std::function<Result<void>(std::string_view operation)> security_gate;
    AccountServiceDeps service;
    session_store::SessionStoreDeps store;

    SessionCommandDeps();
};

struct AccountLoginArgs {
    std::optional<std::string> username;
    std::optional<std::string> email;
    std::string password;
};

struct SignupArgs {
    std::string username;
    std::string password;
    std::optional<std::string> email;
    std::optional<std::string> invite_code;
};

// The gates, a new epoch, "start mode=<mixed|username|email|unknown>
// usernamePresent=.. emailPresent=.. passwordPresent=..", the request (a given
// text is sent as given, also blank; an absent one is not sent), the account
// session carrying the device token held so far, the commit, "done <summary>".
// Nothing is refused for being blank: the service decides.
Result<session_store::SessionSummary> native_account_login(const AccountLoginArgs& args,
                                                           runtime_state::SharedState& shared,
                                                           session_store::SessionState& state,
                                                           kernel_process::KernelProcessState& process,
                                                           const SessionCommandDeps& deps = {});

// The same course to the registration path, with "start usernamePresent=..
// emailPresent=.. inviteCodePresent=.. passwordPresent=.." and the parameter
// `invite_code` when an invitation code is given.
Result<session_store::SessionSummary> native_signup(const SignupArgs& args, runtime_state::SharedState& shared,
                                                    session_store::SessionState& state,
                                                    kernel_process::KernelProcessState& process,
                                                    const SessionCommandDeps& deps = {});

}  // namespace pyrrox::account_session

namespace pyrrox::account_session {

// The gates every session command passes first: the startup network gate,
// then the session security gate for `operation`.
Result<void> pass_session_gates(std::string_view operation, kernel_process::KernelProcessState& process,
                                const SessionCommandDeps& deps);

// The common end of every command that obtains a session: the request to
// `path` with the given headers and parameters under `epoch`, the device
// token held so far carried over, the session built with `auth_from` and
// `device_key`, the commit, then `done_stage` with the summary text recorded.
Result<session_store::SessionSummary> obtain_and_commit_session(
    std::string_view operation, std::string_view path, session_store::AuthFrom auth_from, std::string_view device_key,
    api_request::RequestHeaders headers, api_request::RequestParams params, std::uint64_t epoch,
    session_store::SessionState& state, const SessionCommandDeps& deps, std::string_view done_stage);

}  // namespace pyrrox::account_session
