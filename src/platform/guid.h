// GUID, in its members, as Windows lays it out.
#pragma once

#include <array>
#include <cstdint>

namespace pyrrox::platform {

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    bool operator==(const Guid&) const = default;
};

}  // namespace pyrrox::platform
