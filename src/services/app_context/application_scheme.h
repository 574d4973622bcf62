// The URL scheme through which the web view loads the application's own pages
// (registered secure and CORS-enabled by the desktop shell). It differs from
// the deep-link schemes "pyrrox" and "zarodeduv", which reach the running
// instance from outside.
#pragma once

#include <string_view>

namespace pyrrox::app_context {

inline constexpr std::string_view kApplicationScheme = "pyrrox-app";

}  // namespace pyrrox::app_context
