// Which diagnostic command a command line asks for.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pyrrox::diagnostic_cli {

// The commands, in the order of "availableCommands".
inline constexpr std::array<std::string_view, 9> kDiagnosticCommands = {
    "runtime", "base-dns", "routes", "cleanup", "google", "proxy-domains", "proxy-selftest",
    "system-proxy-regression", "release-silence"};

// At the first argument that is "--diagnostic-cli" (the command is the next
// argument) or begins with "--diagnostic-cli=" (the rest); nothing when no
// argument matches or none follows. Exact and case-sensitive; an empty command
// is a name like any other.
std::optional<std::string> select_diagnostic_command(const std::vector<std::string>& args);

}  // namespace pyrrox::diagnostic_cli
