// What a reachability probe and a public IP probe say beyond the address:
// whether any target was reached, and whether a probe failed in a name
// lookup. Pure; none fails.
#pragma once

#include <optional>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_evaluation {

// None for a value that is no object or whose `targets` yields no item; else
// whether some item is an object whose `reachable` is the value true.
std::optional<bool> any_probe_target_reachable(const json::Value& probe);

// The value's compact JSON text, ASCII lower-cased, holds "dns error",
// "os error 11004" or "os error 11001" (the socket errors of a name lookup).
bool is_dns_resolution_error(const json::Value& value);

}  // namespace pyrrox::diagnostic_evaluation
