// Reading the numbers of procfs files (/proc/<pid>/stat, /proc/stat).
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace pyrrox::platform::procfs {

inline constexpr std::uint64_t kFileTimeUnitsPerSecond = 10'000'000;
inline constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

// Clock ticks (the unit of procfs times) as 100 ns units, saturating.
inline std::uint64_t ticks_to_file_time_units(std::uint64_t ticks) {
    static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    const auto hz = static_cast<unsigned __int128>(ticks_per_second > 0 ? ticks_per_second : 100);
    unsigned __int128 units = static_cast<unsigned __int128>(ticks) * kFileTimeUnitsPerSecond / hz;
    return units > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(units);
}

// The blank-separated fields of the first line of `text`.
inline std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        std::size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n') ++end;
        if (end > at) fields.push_back(text.substr(at, end - at));
        if (end < text.size() && text[end] == '\n') break;
        at = end;
    }
    return fields;
}

inline bool parse_u64(std::string_view text, std::uint64_t& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// The fields of a /proc/<pid>/stat text from field 3 (state) on. The command name
// (field 2) is in parentheses and may hold blanks or ')': the fields that follow
// start after the last ')'. Empty when the text has no ')'.
inline std::vector<std::string_view> stat_fields_after_name(std::string_view content) {
    std::size_t close = content.rfind(')');
    if (close == std::string_view::npos) return {};
    return split_fields(content.substr(close + 1));
}

}  // namespace pyrrox::platform::procfs
