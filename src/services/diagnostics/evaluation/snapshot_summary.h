// The compact form of a native system snapshot the takeover section shows in
// its details, and whether the machine's proxy environment holds any proxy
// setting. Pure; neither fails.
#pragma once

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_evaluation {

// Always all twelve members: "source" (`snapshot_source_or_unknown`), the item
// counts of the eight adapter, route and local network lists under their own
// names, copies of the items of "snapshotWarnings" and "commandErrors" as
// arrays, and "proxyPresent". A value that is not an object gives "unknown",
// zeros, empty arrays and false.
json::Value summarize_native_snapshot(const json::Value& snapshot);

// One of the nine flags of "proxyEnvironment" ("winInet" "enabled",
// "serverPresent", "autoDetect", "autoConfigUrlPresent"; "winHttp" "enabled",
// "serverPresent"; "env" "httpProxyPresent", "httpsProxyPresent",
// "allProxyPresent") is the JSON value true.
bool has_proxy_environment_settings(const json::Value& snapshot);

}  // namespace pyrrox::diagnostic_evaluation
