#include "app/dispatcher/account_session_bodies.h"

#include "commands/system/perform_api_request.h"
#include "foundation/json/writer.h"
#include "services/document_fetch/document_fetch.h"
#include "services/session_store/session_commands.h"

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
