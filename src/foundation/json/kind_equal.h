// The one equality of free JSON values that tells numbers by kind: an integer
// at or above 0 (held signed or unsigned), a negative integer and a float;
// values of two kinds never compare equal, so 5 and 5.0 differ (the library's
// own == holds them equal). Diagnostics and the validation evidence use it.
#pragma once

#include "foundation/json/value.h"

namespace pyrrox::json {

// Same kind and value: texts byte for byte, arrays element by element in
// order, objects with the same keys and equal values. Total at any depth.
bool json_equal(const Value& a, const Value& b);

}  // namespace pyrrox::json
