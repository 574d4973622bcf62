// The image names of a web view's runtime processes: WebView2's
// "msedgewebview2.exe" (for the Win32 layer and staged test processes) and
// WebKitGTK's helpers, compared without regard to ASCII letter case.
#pragma once

#include <string_view>

namespace pyrrox::cache_clear_worker {

bool is_webview_runtime_image(std::string_view image_name);

}  // namespace pyrrox::cache_clear_worker
