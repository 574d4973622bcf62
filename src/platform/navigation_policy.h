// What may load in a window with the command bridge. Its top frame shows the
// application's own pages only (the application scheme): a navigation anywhere
// else (http, https, file, data, javascript, about:blank, another scheme) is
// refused, so an outside page never stands in the trusted-looking window with
// the bridge's shim and the start-up scripts. A link the page means to open
// goes through the external-URL commands instead.
//
// WebKitGTK asks about a navigation before it tells which frame it is for; the
// top frame is known only when its response comes. So each load is decided
// twice: as a navigation of a frame not known, where the application scheme
// and the local schemes a frame of an application page may hold (about:srcdoc,
// data:, blob:) pass, left to the page's content security policy; and as the
// top frame's response, where only the application scheme passes. Outside
// schemes are refused at the first ask, in every frame. about:blank is refused
// at the first ask too: it loads without a response to ask about, so letting
// it pass there would let the top frame go blank, and no application page
// navigates a frame to it (a new frame's first empty document is no navigation).
#pragma once

#include <string_view>

namespace pyrrox::platform {

enum class NavigationFrame {
    unknown,  // a navigation, top frame or subframe
    top,      // the top frame's document
};

// Whether a bridge window lets `url` load; the scheme compares in any case.
bool bridge_navigation_allowed(std::string_view url, std::string_view application_scheme, NavigationFrame frame);

}  // namespace pyrrox::platform
