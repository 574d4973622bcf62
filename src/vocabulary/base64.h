// Base64 with the standard alphabet and "=" padding (RFC 4648). Decoding is
// strict: only the canonical encoding of some bytes is accepted.
#pragma once

#include <string>
#include <string_view>

#include "vocabulary/result.h"

namespace pyrrox::base64 {

std::string encode(std::string_view bytes);
// Refuses characters outside the alphabet, wrong padding and non-zero bits
// after the last whole byte, naming what is wrong and where.
Result<std::string> decode(std::string_view text);

}  // namespace pyrrox::base64
