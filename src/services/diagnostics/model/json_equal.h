// The one equality of free diagnostic JSON values. Numbers are of three kinds:
// an integer at or above 0 (held signed or unsigned), a negative integer and a
// float; values of two kinds never compare equal, so 5 and 5.0 differ (the
// library's own == holds them equal, and no diagnostic comparison uses it).
#pragma once

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_model {

// Same kind and value: texts byte for byte, arrays element by element in
// order, objects with the same keys and equal values. Total at any depth.
bool json_equal(const json::Value& a, const json::Value& b);

}  // namespace pyrrox::diagnostic_model
