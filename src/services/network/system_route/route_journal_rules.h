// Where route journals live, whether a loaded journal may be acted on, and the
// targets it covers.
#pragma once

#include <vector>

#include "platform/files.h"
#include "services/network/system_route/route_journal.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route {

struct RouteStatePaths {
    platform::Path current;  // %APPDATA%\pyrrox-desktop\sing-box\route-state.json
    platform::Path legacy;   // %APPDATA%\zarodeduv-desktop\xray\route-state.json (the former product line)
};

// Makes sure the folder of the current path exists; nothing is created for the legacy one.
Result<RouteStatePaths> route_state_path();

// Whether a journal is present at the current or the legacy path; false when
// the paths cannot be told.
bool route_state_file_exists();

Result<void> validate_route_journal(const RouteState& journal);

// The targets of a journal that passed validation: an ownership journal's in
// target order; a legacy journal's own list sorted, or, when it has none,
// derived from its legacy members in their fixed order.
std::vector<RouteClearTarget> route_clear_targets(const RouteState& journal);

}  // namespace pyrrox::system_route
