// The JSON value model: null, boolean, numbers kept as unsigned 64-bit, signed
// 64-bit or double, text, arrays, and objects whose keys are unique and kept
// sorted by byte order.
#pragma once

#include <nlohmann/json.hpp>

namespace pyrrox::json {

using Value = nlohmann::json;

}  // namespace pyrrox::json
