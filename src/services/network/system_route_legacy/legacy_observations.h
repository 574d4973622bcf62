// Read-only summaries, for reports, of what earlier builds left behind: the
// legacy route plan in the route journal and the legacy route preservation
// archive. They never change anything and never decide whether recovery may
// proceed; every problem is a text inside the summary.
#pragma once

#include "foundation/json/value.h"

namespace pyrrox::system_route_legacy {

json::Value observe_legacy_route_plan();
json::Value observe_legacy_route_preservations();
// The plan summary with the preservation summary under "legacyPreservation".
json::Value build_legacy_preservation_section();

}  // namespace pyrrox::system_route_legacy
