/*
 * Decides whether a bridge window's frame may load a URL, by comparing its scheme with the
 * application's and allowing subframes a few inline kinds of document.
 */
#include "platform/navigation_policy.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace pyrrox::platform {
namespace {

// The URL's scheme in lower case, or empty when it has none.
std::string scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme(url.substr(0, colon));
    // The cast matters because isalpha is undefined for negative char values. A path such as
    // "/a:b" ends here; "a/b:c" fails in the loop at its slash.
    if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return {};
    for (char& c : scheme) {
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte) && c != '+' && c != '-' && c != '.') return {};
        c = static_cast<char>(std::tolower(byte));
    }
    return scheme;
}

std::string lower(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

}  // namespace

bool bridge_navigation_allowed(std::string_view url, std::string_view application_scheme, NavigationFrame frame) {
    const std::string scheme = scheme_of(url);
    if (scheme.empty() || application_scheme.empty()) return false;
    if (scheme == lower(application_scheme)) return true;
    if (frame == NavigationFrame::top) return false;
    if (scheme == "data" || scheme == "blob") return true;
    // The whole URL must match, so "about:blank" is refused even in a subframe.
    return lower(url) == "about:srcdoc";
}

}  // namespace pyrrox::platform
