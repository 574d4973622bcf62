// The tray icon on GTK 3: an AppIndicator with its menu, made and used on the
// main thread only.
#pragma once

#include <memory>

#include "platform/tray.h"
#include "vocabulary/result.h"

namespace pyrrox::platform::gtk {

class GtkTrayIcon {
public:
    virtual ~GtkTrayIcon() = default;
};

// Decodes the image and builds the menu first: either failing fails the call.
// Without a session bus (no tray host can exist) that is all: an icon object
// that shows nothing.
Result<std::unique_ptr<GtkTrayIcon>> make_gtk_tray(const TraySpec& spec, TrayHandlers handlers);

}  // namespace pyrrox::platform::gtk
