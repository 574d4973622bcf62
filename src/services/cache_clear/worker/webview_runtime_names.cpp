#include "services/cache_clear/worker/webview_runtime_names.h"

#include <array>

#include "vocabulary/text.h"

namespace pyrrox::cache_clear_worker {

bool is_webview_runtime_image(std::string_view image_name) {
    static constexpr std::array<std::string_view, 4> kNames{"msedgewebview2.exe", "WebKitWebProcess",
                                                            "WebKitNetworkProcess", "WebKitGPUProcess"};
    for (const std::string_view name : kNames) {
        if (text::equals_ascii_ci(image_name, name)) return true;
    }
    return false;
}

}  // namespace pyrrox::cache_clear_worker
