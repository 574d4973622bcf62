#include "app/dispatcher/account_session_bodies.h"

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

}  // namespace pyrrox::app::dispatcher
