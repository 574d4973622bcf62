// The status window on GTK 3: a toplevel window with a read-only text view
// over a row of buttons, made and used on the main thread only.
#pragma once

#include <memory>

#include "platform/desktop_shell.h"

namespace pyrrox::platform::gtk {

Result<std::unique_ptr<StatusWindow>> make_gtk_status_window(const StatusWindowSpec& spec,
                                                             std::shared_ptr<StatusWindowEvents> events);

}  // namespace pyrrox::platform::gtk
