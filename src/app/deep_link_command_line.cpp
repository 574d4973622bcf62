#include "app/deep_link_command_line.h"

#include "app/deep_links.h"
#include "services/gui/app_context/app_context.h"

namespace pyrrox::app {
namespace {

std::vector<std::string> configured_schemes() {
    return {std::begin(app_context::kDeepLinkSchemes), std::end(app_context::kDeepLinkSchemes)};
}

}  // namespace

bool is_deep_link_argument(std::string_view argument) {
    // Decided by the scheme alone: a link whose rest does not parse is still a
    // link. What the URL parser drops is skipped here too (leading spaces and
    // control characters, tabs and line breaks anywhere), so that every text
    // it reads as one of the schemes is counted.
    std::size_t begin = 0;
    while (begin < argument.size() && static_cast<unsigned char>(argument[begin]) <= 0x20) ++begin;
    for (std::string_view scheme : app_context::kDeepLinkSchemes) {
        std::string expected = std::string(scheme) + ":";
        std::size_t matched = 0;
        for (std::size_t i = begin; i < argument.size() && matched < expected.size(); ++i) {
            char c = argument[i];
            if (c == '\t' || c == '\n' || c == '\r') continue;
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != expected[matched]) break;
            ++matched;
        }
        if (matched == expected.size()) return true;
    }
    return false;
}

bool carries_deep_link(const std::vector<std::string>& command_line) {
    for (std::size_t i = 1; i < command_line.size(); ++i) {
        if (is_deep_link_argument(command_line[i])) return true;
    }
    return false;
}

std::optional<std::string> switch_beside_deep_link(const std::vector<std::string>& command_line) {
    if (!carries_deep_link(command_line)) return std::nullopt;
    // Every switch, not a list of the known ones: a role added later, or a
    // part of one ("--cache-clear-operation=", "--runtime-host-parent="),
    // must not ride in on a link either.
    for (std::size_t i = 1; i < command_line.size(); ++i) {
        if (command_line[i].rfind("--", 0) == 0) return command_line[i].substr(0, command_line[i].find('='));
    }
    return std::nullopt;
}

std::string deep_link_mix_refusal(std::string_view key) {
    return "a deep link cannot mix process modes: switch=" + std::string(key);
}

std::vector<std::string> deep_link_relaunch_arguments(const std::vector<std::string>& command_line) {
    auto link = DeepLinkComponent(configured_schemes()).link_of(command_line);
    if (!link) return {};
    return {std::move(*link)};
}

}  // namespace pyrrox::app
