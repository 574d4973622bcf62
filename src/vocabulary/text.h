// Small text helpers shared by every layer: ASCII case folding, trimming and
// decimal parsing with the exact rules the command-line grammars use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pyrrox::text {

std::string ascii_lower(std::string_view text);
bool equals_ascii_ci(std::string_view a, std::string_view b);
bool starts_with(std::string_view text, std::string_view prefix);

// Trims Unicode white space (the characters a runtime's "trim" removes) at both ends.
std::string_view trim(std::string_view text);

// Decimal digits with an optional single leading '+'. Empty text, a lone sign,
// '-', any other character or a value beyond the type's range is refused.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);

}  // namespace pyrrox::text
