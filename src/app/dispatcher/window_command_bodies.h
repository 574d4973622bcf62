// The bodies of the window commands: the arguments checked, then the window
// commands of `commands/window`.
#pragma once

#include "app/dispatcher/command_table.h"

namespace pyrrox::app::dispatcher {

// Titles and ids longer than this are refused as invalid arguments.
inline constexpr std::size_t kMaxWindowTextBytes = 4096;
// Window sizes, in logical pixels, above this are refused as invalid arguments.
inline constexpr double kMaxWindowExtent = 16384;

Result<std::string> minimize_window_body(CommandCall& call);
Result<std::string> close_window_body(CommandCall& call);
Result<std::string> close_current_window_body(CommandCall& call);
Result<std::string> close_url_window_body(CommandCall& call);
Result<std::string> open_url_window_body(CommandCall& call);
Result<std::string> open_document_window_body(CommandCall& call);
Result<std::string> close_document_window_body(CommandCall& call);
Result<std::string> relaunch_app_body(CommandCall& call);
Result<std::string> quit_app_body(CommandCall& call);
Result<std::string> open_external_url_body(CommandCall& call);

}  // namespace pyrrox::app::dispatcher
