// The URL scheme through which the web view loads the application's own pages
// (registered secure and CORS-enabled by the desktop shell). It differs from
// the deep-link schemes "pyrrox" and "zarodeduv", which reach the running
// instance from outside.
#pragma once

#include <string_view>

namespace pyrrox::app_context {

inline constexpr std::string_view kApplicationScheme = "pyrrox-app";

// Whether a page (the main frame's address as the web view reports it) is of
// the application's own origin: an absolute URL of the application scheme.
// Every address of that scheme is answered from the embedded table alone, so
// the scheme names the origin whatever host or path follows; anything that
// does not parse, or another scheme (https, about:blank, data:), is foreign.
// The one origin test: the built-in commands' decision and the sender check
// of the application's own commands both ask it.
bool is_application_origin(std::string_view page_uri);

}  // namespace pyrrox::app_context
