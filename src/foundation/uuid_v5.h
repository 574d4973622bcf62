// Name-based UUIDs (version 5, SHA-1): the same namespace and name always give
// the same UUID.
#pragma once

#include <string_view>

#include "vocabulary/uuid.h"

namespace pyrrox::uuid {

Uuid name_based_v5(const Uuid& name_space, std::string_view name);

}  // namespace pyrrox::uuid
