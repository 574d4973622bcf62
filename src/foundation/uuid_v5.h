// Name-based UUIDs (version 5, SHA-1): the same namespace and name always give
// the same UUID.
#pragma once

#include <string_view>

#include "vocabulary/uuid.h"

namespace pyrrox::uuid {

// RFC 4122's name space for ISO object identifiers,
// 6ba7b812-9dad-11d1-80b4-00c04fd430c8.
inline constexpr Uuid kIsoOidNamespace{
    {0x6b, 0xa7, 0xb8, 0x12, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};

Uuid name_based_v5(const Uuid& name_space, std::string_view name);

}  // namespace pyrrox::uuid
