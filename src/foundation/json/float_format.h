// Floats as every record, payload and failure text of the system writes them:
// the shortest digits that read back to the same double, positional for
// moderate exponents, exponent form otherwise.
#pragma once

#include <string>

namespace pyrrox::json {

// 120.0, 1.5, 1000000000000000.0 (1e15), 1e16, 0.0001, 0.00001, 1e-6,
// 1.8446744073709552e19; 0.0 and -0.0. Non-finite values have no JSON form:
// they are written "null".
std::string format_float(double value);

}  // namespace pyrrox::json
