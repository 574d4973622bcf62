#include "vocabulary/windows_command_line.h"

namespace pyrrox {

// Backslashes are literal except before a double quote, so a run of them is
// doubled where a quote follows (an inner quote, or the closing one); inner
// quotes are escaped. Arguments without space, tab or quote go as they are.
std::string quote_windows_argument(std::string_view argument) {
    if (argument.empty()) return "\"\"";
    if (argument.find_first_of(" \t\"") == std::string_view::npos) return std::string(argument);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string join_windows_arguments(const std::vector<std::string>& arguments) {
    std::string out;
    for (const auto& argument : arguments) {
        if (!out.empty()) out += ' ';
        out += quote_windows_argument(argument);
    }
    return out;
}

}  // namespace pyrrox
