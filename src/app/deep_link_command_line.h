// What a command line that carries a deep link may be. The registered open
// command is "<exe>" "%1": the link's text lands there unchecked, and a quote
// inside it ends the argument, so `pyrrox://x" --network-recovery clear "`
// reaches this executable as the link, two switches and an empty argument.
// A link therefore always makes a GUI start: a mode switch or a test switch
// beside it is refused, and an elevated relaunch passes on the link alone
// (when it is the start's only argument), never the rest of its command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pyrrox::app {

// Whether `argument` names a configured deep-link scheme ("pyrrox:", ASCII
// case ignored, after leading spaces and control characters), whether or not
// the rest parses, at any length: neither a malformed nor a long link may
// escape the rule.
bool is_deep_link_argument(std::string_view argument);

// Whether an argument after the program path is a deep link.
bool carries_deep_link(const std::vector<std::string>& command_line);

// With a deep link on the command line: the key (the text before its first
// "=") of the first argument after the program path that is a switch (begins
// with "--"). None without a link, or when no switch is there.
std::optional<std::string> switch_beside_deep_link(const std::vector<std::string>& command_line);

// The refusal of such a start, said on standard error with exit code 1:
// "a deep link cannot mix process modes: switch={key}".
std::string deep_link_mix_refusal(std::string_view key);

// What an elevated relaunch of a start with a deep link passes on: the link
// as the URL parser writes it back, when it is the only argument and the
// deep-link component would take it; nothing otherwise.
std::vector<std::string> deep_link_relaunch_arguments(const std::vector<std::string>& command_line);

}  // namespace pyrrox::app
