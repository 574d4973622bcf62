#include "services/cache_clear/store/tray_cache_clear_choice.h"

#include "platform/message_box.h"

namespace pyrrox::cache_clear {

void run_tray_cache_clear_choice(platform::DesktopShell& shell, std::optional<std::uint64_t> owner,
                                 CacheClearSource source) {
    (void)source;
    (void)platform::message_box(&shell, owner, kCacheClearUnavailableNotice, kCacheClearNoticeCaption,
                                platform::kMbOk | platform::kMbIconInformation);
}

}  // namespace pyrrox::cache_clear
