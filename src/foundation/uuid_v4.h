// Random UUIDs (version 4) from the operating system's random source. A
// source that cannot give its bytes is a failure, never a fixed UUID.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "vocabulary/result.h"
#include "vocabulary/uuid.h"

namespace pyrrox::uuid {

// Gives `count` random bytes, or the source's failure.
using RandomSource = std::function<Result<std::string>(std::size_t count)>;

// The platform's random source.
RandomSource system_random_source();

// Sixteen bytes from `source` with the version bits 0100 and the variant bits 10.
Result<Uuid> random_v4(const RandomSource& source = system_random_source());

}  // namespace pyrrox::uuid
