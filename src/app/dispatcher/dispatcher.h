// The command dispatcher: every call of the front end that is not a built-in
// reaches `handle_invoke`, which takes the 78 commands of the table by their
// exact name and leaves every other name to the bridge ("Command {name} not
// found").
//
// Sender check: the commands are taken only from the window "main" while its
// page is of the application's own origin, and from "document-viewer" only
// `close_current_window`. Any other caller is refused "Command {name} is not
// allowed from this window" and nothing runs: a page in another window, or the
// main window after it navigated elsewhere, could otherwise reach the account
// service or the network recovery.
//
// A sync command reads its arguments, obtains its states, runs its body and
// answers inside the call. An async one moves the whole invocation into a
// task on the command pool and returns at once; the task does the same and
// answers from there, argument failures included.
#pragma once

#include <string_view>

#include "app/dispatcher/command_table.h"
#include "commands/shell/app_handle.h"
#include "platform/desktop_shell.h"

namespace pyrrox::app::dispatcher {

inline constexpr std::string_view kDocumentViewerLabel = "document-viewer";

// Whether the caller may run `command` (a name of the table).
bool sender_allowed(std::string_view command, const platform::Invocation& invocation);

// True when the name is one of the table's (the call is answered, now or from
// its task); false, leaving the invocation unanswered, for any other name.
bool handle_invoke(commands::AppHandle& app, platform::Invocation& invocation);

// The handler to register with the desktop shell.
platform::InvokeHandler invoke_handler(commands::AppHandle& app);

}  // namespace pyrrox::app::dispatcher
