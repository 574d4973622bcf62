// UUIDs as 16 raw bytes, read from the text forms people and tools write them
// in and written back in the one canonical form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pyrrox::uuid {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Accepts, with hexadecimal digits of either case:
//   xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx        (hyphenated)
//   xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx            (32 digits, no hyphens)
//   {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}      (hyphenated, in braces)
//   urn:uuid:xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx (prefix in any letter case)
// Anything else, including surrounding white space, is refused.
std::optional<Uuid> parse_uuid(std::string_view text);

// Lower-case hyphenated 8-4-4-4-12 form (36 characters).
std::string to_canonical_text(const Uuid& uuid);

// Lower-case 32 digits without hyphens.
std::string to_simple_text(const Uuid& uuid);

}  // namespace pyrrox::uuid
