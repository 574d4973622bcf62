// Counts that stop at the largest value instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace pyrrox {

constexpr void add_saturating(std::uint64_t& total, std::uint64_t more = 1) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    total = more > kMax - total ? kMax : total + more;
}

}  // namespace pyrrox
