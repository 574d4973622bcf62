#include "foundation/path_list.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace pyrrox {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive(std::string_view component) {
    return component.size() == 2 && component[1] == ':' &&
           ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

// A rooted path starts with an empty component, so "/a" and "a" differ.
std::vector<std::string> components(const platform::Path& path) {
    const std::string text = path.string();
    std::vector<std::string> parts;
    if (!text.empty() && is_separator(text.front())) parts.emplace_back();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t stop = start;
        while (stop < text.size() && !is_separator(text[stop])) ++stop;
        std::string part = text.substr(start, stop - start);
        if (!part.empty() && part != ".") {
            if (parts.empty() && is_drive(part)) part[0] = static_cast<char>(part[0] & ~0x20);
            parts.push_back(std::move(part));
        }
        start = stop + 1;
    }
    return parts;
}

}  // namespace

bool same_path_components(const platform::Path& a, const platform::Path& b) { return components(a) == components(b); }

void push_path_unique(std::vector<platform::Path>& list, platform::Path path) {
    const auto wanted = components(path);
    if (std::any_of(list.begin(), list.end(), [&](const platform::Path& p) { return components(p) == wanted; })) return;
    list.push_back(std::move(path));
}

}  // namespace pyrrox
