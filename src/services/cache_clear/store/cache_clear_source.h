// Where a cache clear was asked for: the settings page, an error page, the
// security notice or the tray menu. The same names are the front end's
// `source` argument of `clear_cache_and_relaunch` and the operation's record.
#pragma once

#include <array>
#include <string_view>

#include "foundation/json/enumeration.h"

namespace pyrrox::cache_clear {

enum class CacheClearSource { Settings, Error, Security, Tray };

}  // namespace pyrrox::cache_clear

namespace pyrrox::json {

// Read from the name (case-sensitive) or from an object whose single key is
// the name with the value null; any other name fails listing the four.
template <>
struct EnumInfo<cache_clear::CacheClearSource> {
    static constexpr std::array<std::string_view, 4> names{"settings", "error", "security", "tray"};
};

}  // namespace pyrrox::json
