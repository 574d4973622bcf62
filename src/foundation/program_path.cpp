/*
 * Reduces a Windows path to one spelling by rewriting separators and prefixes, picking a root,
 * then resolving the rest component by component on a stack. Strict mode also passes the last
 * component through the file-name check, which callers can use on its own.
 */
#include "foundation/program_path.h"

#include <vector>

#include "vocabulary/program_rules_code.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox {

namespace code = program_rules_code;

namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return true;
        // U+0080 to U+009F are encoded as 0xC2 followed by the same byte value, so U+0085 is C2
        // 85. Other characters led by 0xC2, such as U+00A0, pass.
        if (byte == 0xc2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

Result<std::string> normalize_program_path(std::string_view input, bool strict) {
    std::string path(text::trim(input));
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    // The longer prefix is tested first; the shorter one also matches it and would leave
    // "UNC\srv\share", which has no valid root.
    if (text::starts_with(path, R"(\\?\UNC\)")) {
        path = R"(\\)" + path.substr(8);
    } else if (text::starts_with(path, R"(\\?\)")) {
        path.erase(0, 4);
    }
    auto invalid = [] { return fail_code(code::invalid_path); };
    if (path.empty() || path.size() > kMaxProgramPathBytes || !utf16::is_valid_utf8(path)) return invalid();
    // Runs after the prefixes are gone, because their "?" would be refused here.
    if (has_control_character(path) || path.find_first_of("*?\"<>|") != std::string::npos) return invalid();

    std::string root;
    std::size_t minimum = 0;
    // The backslash is required, so the drive-relative "C:app.exe" is refused.
    if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && path[2] == '\\') {
        root = path.substr(0, 3);
    } else if (text::starts_with(path, R"(\\)") && !text::starts_with(path, R"(\\.\)")) {
        root = R"(\\)";
        minimum = 2;  // server and share
    } else {
        return invalid();
    }

    std::vector<std::string_view> components;
    const std::string_view all(path);
    // After the last component start becomes size + 1, which ends the loop: for "C:\a" it goes
    // from 3 to 5.
    for (std::size_t start = root.size(); start <= all.size();) {
        std::size_t end = std::min(all.find('\\', start), all.size());
        std::string_view component = all.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            // For "\\srv\share\a\..\.." the first ".." removes "a"; the second finds only server
            // and share left and is refused.
            if (components.size() <= minimum) return invalid();
            components.pop_back();
            continue;
        }
        // Windows drops trailing dots and spaces from names, so keeping them would give one file
        // several spellings.
        if (component.find(':') != std::string_view::npos || component.back() == ' ' || component.back() == '.') {
            return invalid();
        }
        components.push_back(component);
    }
    // Strict mode needs a component beyond the root, which also guarantees that back() below has
    // an element.
    if (components.size() < minimum || (strict && components.size() <= minimum)) return invalid();
    if (strict) {
        if (auto name = validate_program_file_name(components.back()); !name) return name.failure();
    }
    std::string out = root;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) out += '\\';
        out += components[i];
    }
    return out;
}

Result<std::string> validate_program_file_name(std::string_view input) {
    std::string_view name = text::trim(input);
    // The length test comes first so that size() - 4 can't wrap around; five bytes is one
    // character plus ".exe".
    if (name.size() < 5 || name.size() > 255 || !utf16::is_valid_utf8(name) ||
        text::ascii_lower(name.substr(name.size() - 4)) != ".exe" || has_control_character(name) ||
        name.find_first_of("\\/:*?\"<>|") != std::string_view::npos) {
        return fail_code(code::invalid_filename);
    }
    return std::string(name);
}

}  // namespace pyrrox
