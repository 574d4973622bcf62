#include "app/dispatcher/account_session_bodies.h"

#include "commands/system/perform_api_request.h"
#include "foundation/json/writer.h"
#include "services/account/account_session/account_login.h"
#include "services/account/account_session/client_session_sync.h"
#include "services/account/account_session/device_login.h"
#include "services/account/document_fetch/document_fetch.h"
#include "services/account/session_store/session_commands.h"

namespace pyrrox::app::dispatcher {

Result<std::string> get_session_summary_body(CommandCall& call) {
    auto summary = session_store::get_session_summary(*call.states.shared, *call.states.session);
    if (!summary) return fail(summary.error());
    return summary->serialize();
}

Result<std::string> get_session_operation_epoch_body(CommandCall& call) {
    auto epoch = session_store::read_session_operation_epoch(*call.states.session);
    if (!epoch) return fail(epoch.error());
    return std::to_string(*epoch);
}

Result<std::string> native_logout_body(CommandCall& call) {
    auto summary = session_store::native_logout(*call.states.session);
    if (!summary) return fail(summary.error());
    return summary->serialize();
}

namespace {

std::optional<std::string> optional_text_arg(const ArgValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return std::nullopt;
}

// A session command's work on the blocking pool: it waits on the network
// and the credential store, never on a worker of the command tasks. Its
// record is answered as compact JSON.
template <class Work>
Result<std::string> summary_from_blocking(CommandCall& call, Work work) {
    auto joined = call.app.blocking.spawn(std::move(work)).join();
    if (!joined) return fail(joined.error());
    if (!*joined) return fail(joined->error());
    return (*joined)->serialize();
}

// A session command that takes only the three states, with the real
// services behind it.
template <class Answer>
Result<std::string> session_command_without_arguments(
    CommandCall& call,
    Result<Answer> (*command)(runtime_state::SharedState&, session_store::SessionState&,
                              kernel_process::KernelProcessState&, const account_session::SessionCommandDeps&)) {
    auto* shared = call.states.shared;
    auto* session = call.states.session;
    auto* process = call.states.process;
    return summary_from_blocking(call, [command, shared, session, process] {
        return command(*shared, *session, *process, account_session::SessionCommandDeps{});
    });
}

}  // namespace

Result<std::string> native_account_login_body(CommandCall& call) {
    account_session::AccountLoginArgs args{optional_text_arg(call.args.at(0)), optional_text_arg(call.args.at(1)),
                                           std::get<std::string>(call.args.at(2))};
    auto* shared = call.states.shared;
    auto* session = call.states.session;
    auto* process = call.states.process;
    return summary_from_blocking(call, [args = std::move(args), shared, session, process] {
        return account_session::native_account_login(args, *shared, *session, *process);
    });
}

Result<std::string> native_signup_body(CommandCall& call) {
    account_session::SignupArgs args{std::get<std::string>(call.args.at(0)), std::get<std::string>(call.args.at(1)),
                                     optional_text_arg(call.args.at(2)), optional_text_arg(call.args.at(3))};
    auto* shared = call.states.shared;
    auto* session = call.states.session;
    // The application's managed start-up state: the dispatcher obtained it
    // for this call, as for the other session commands.
    auto* process = call.states.process;
    return summary_from_blocking(call, [args = std::move(args), shared, session, process] {
        return account_session::native_signup(args, *shared, *session, *process);
    });
}

Result<std::string> native_device_login_body(CommandCall& call) {
    return session_command_without_arguments(call, &account_session::native_device_login);
}

Result<std::string> ensure_native_session_body(CommandCall& call) {
    return session_command_without_arguments(call, &account_session::ensure_native_session);
}

Result<std::string> sync_native_client_session_body(CommandCall& call) {
    return session_command_without_arguments(call, &account_session::sync_native_client_session);
}

Result<std::string> perform_api_request_body(CommandCall& call) {
    // The dispatcher has read the payload with this reader already.
    auto request = api_request::NativeApiRequest::from_value(std::get<json::Value>(call.args.at(0)));
    if (!request) return fail(invalid_args(call.spec.name, "payload", request.error()));
    const api_request::NativeApiStates states{call.app.states.get_shared<runtime_state::SharedState>(),
                                              call.app.states.get_shared<session_store::SessionState>(),
                                              call.app.states.get_shared<kernel_process::KernelProcessState>()};
    return commands::system::perform_api_request(*request, states,
                                                 api_request::NativeApiPipelineServices::real(call.app.blocking));
}

Result<std::string> fetch_document_content_body(CommandCall& call) {
    std::string url = std::get<std::string>(call.args.at(0));
    auto* kernel = call.states.process;
    auto joined = call.app.blocking
                      .spawn([url, kernel] {
                          return document_fetch::fetch_document_content(
                              url, document_fetch::DocumentFetchServices::real(*kernel));
                      })
                      .join();
    if (!joined) return fail(joined.error());
    if (!*joined) return joined->failure();
    std::string out;
    json::append_quoted(out, **joined);
    return out;
}

}  // namespace pyrrox::app::dispatcher
