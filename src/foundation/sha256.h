// SHA-256 digests as the system writes them: 64 lowercase hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

namespace pyrrox {

std::string sha256_hex(std::string_view bytes);

}  // namespace pyrrox
