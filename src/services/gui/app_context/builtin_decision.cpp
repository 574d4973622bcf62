#include "services/gui/app_context/builtin_decision.h"

#include <memory>

#include "services/gui/app_context/application_scheme.h"

namespace pyrrox::app_context {

Result<void> decide_builtin_call(const CommandTable& table, const platform::BuiltinCall& call) {
    // The origin the shell computed from the main frame's address: "null" for
    // an address without a host, which no own page has.
    const BuiltinCommandDecision decision =
        decide_builtin_command(table, call.window_label, is_application_origin(call.page_origin), call.command);
    if (decision.allowed()) return success();
    return fail(decision.refusal);
}

platform::BuiltinDecision builtin_decision_hook(CommandTable table) {
    auto shared = std::make_shared<const CommandTable>(std::move(table));
    return [shared](const platform::BuiltinCall& call) { return decide_builtin_call(*shared, call); };
}

}  // namespace pyrrox::app_context
