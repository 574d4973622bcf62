// MD5 digests, for identities other programs derive with it (never for security).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pyrrox {

std::array<std::uint8_t, 16> md5_digest(std::string_view bytes);

}  // namespace pyrrox
