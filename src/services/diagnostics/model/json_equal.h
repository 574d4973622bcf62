// The one equality of free diagnostic JSON values, by kind (5 is not 5.0):
// the foundation's, named here for the diagnostic callers.
#pragma once

#include "foundation/json/kind_equal.h"

namespace pyrrox::diagnostic_model {

using ::pyrrox::json::json_equal;

}  // namespace pyrrox::diagnostic_model
