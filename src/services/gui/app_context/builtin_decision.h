// The permission table as the desktop shell's decision hook for its built-in
// commands: what the shell knows of a call (the calling window's label and
// its page's origin, never anything the message says) decided by the table.
#pragma once

#include "platform/desktop_shell.h"
#include "services/gui/app_context/command_permissions.h"
#include "vocabulary/result.h"

namespace pyrrox::app_context {

// The decision on one call: `decide_builtin_command` for the call's window
// label, with the page of the application's own origin when
// `is_application_origin(page origin)` holds. Success lets the shell serve the
// call; a failure is the refusal text the page gets.
Result<void> decide_builtin_call(const CommandTable& table, const platform::BuiltinCall& call);

// The hook for `DesktopShell::set_builtin_decision`, keeping its own copy of
// the table (the shell may call it on its dispatch thread for as long as it lives).
platform::BuiltinDecision builtin_decision_hook(CommandTable table);

}  // namespace pyrrox::app_context
