// The questions the recovery section asks of a runtime snapshot, a pair of
// them, a snapshot's default routes and the requested TUN's observed
// configuration. Pure; none fails.
#pragma once

#include <string_view>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_checks {

// The member `key` of an object is the value false (absent is not false).
bool member_is_false(const json::Value& object, std::string_view key);

// An item of `defaultRoutes`, then of `defaultRoutesV6`, uses the snapshot's
// own app TUN (`route_uses_app_tun` with `collect_app_tun_interface_indexes`).
bool has_tun_default_route(const json::Value& snapshot);

// Both connected (`is_runtime_connected`) with `desiredRunning` true;
// `intentRevision`, `appliedIntentRevision`, `activeNodeId` and
// `connectionStartedAt` present and not null in `a`, present in `b` and equal
// by kind (`json_equal`: 7 is not 7.0); and within `a` the two revisions agree
// as non-negative integers (both readable and equal, or neither readable).
bool is_same_connected_session(const json::Value& a, const json::Value& b);

// `runtimeStatus` "off" ignoring ASCII case, `sessionActive` and
// `desiredRunning` both the value false.
bool is_runtime_intentionally_off(const json::Value& runtime);

// An object with `recoveryInactivePreserved` true, `interfaceActive` false,
// `currentPyrroxConfigMatchCount`, `otherOrUnknownCount`,
// `effectiveGatewayCount` and `hazardousRouteCount` each the integer 0 (0.0 is
// not), and `identityObservationError` and `recoveryObservationError` present
// and null.
bool is_inactive_tun_safely_preserved(const json::Value& configuration);

}  // namespace pyrrox::diagnostic_checks
