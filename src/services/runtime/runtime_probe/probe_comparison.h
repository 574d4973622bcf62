// Whether two runtime identity readbacks, taken before and after a proxy
// measurement, belong to one stable connection. Only the two boundaries are
// judged, never each request in between, as the comparison's scope says.
#pragma once

#include "foundation/json/value.h"

namespace pyrrox::runtime_probe {

inline constexpr std::string_view kComparisonScope = "probe-interval-boundaries-not-per-request-trace";

// For "pid" and then "creationTime": the first readback's "httpPortOwner" has a
// positive integer there and the second's an equal one.
bool port_owner_identity_equal(const json::Value& before, const json::Value& after);

// The comparison object, keys in byte order: "after" and "before" (copies),
// "consistentBoundaryOwnership", "scope", "stablePortOwner", "stableSession".
// A readback that is not an object, or lacks keys, only fails the tests that
// need them.
json::Value compare_runtime_probes(const json::Value& before, const json::Value& after);

}  // namespace pyrrox::runtime_probe
