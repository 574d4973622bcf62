// What a native system snapshot says of its own completeness and of its
// adapters: errors, missing default routes, the app's TUN adapter, loopback
// adapters and the active physical adapters. Pure; none fails.
#pragma once

#include <span>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_evaluation {

// An object whose "error" is text (the empty one too) or whose
// "commandErrors" has an item.
bool snapshot_has_errors(const json::Value& snapshot);
// "defaultRoutes" (and "defaultRoutesV6") without an item; an object counts as one.
bool lacks_ipv4_default_routes(const json::Value& snapshot);
bool lacks_ipv6_default_routes(const json::Value& snapshot);

// "isPyrroxTun" true, else the first text among "Name", "name",
// "interfaceAlias" is an app TUN name.
bool is_app_tun_adapter(const json::Value& adapter);

// By its types first: an interface type (the first of "ifType", "IfType",
// "InterfaceType" holding a non-negative integer) of 24, or an access type
// (of "accessType", "AccessType") of 1. Only without either does the first
// text among the names and descriptions decide, folded: it begins with
// "loopback pseudo-interface" or "software loopback interface".
bool is_loopback_adapter(const json::Value& adapter);

// The items of "activePhysicalAdapters" when there is one, unfiltered; else
// the "networkAdapters" whose status is "up" in any case, not "isPyrroxTun",
// not "isVirtual", and whose "accessType" (that key alone) is not 1. Copies.
std::vector<json::Value> collect_active_physical_adapters(const json::Value& snapshot);
// The same adapters borrowed, for the evaluators that only read them.
std::vector<const json::Value*> active_physical_adapter_entries(const json::Value& snapshot);

}  // namespace pyrrox::diagnostic_evaluation
