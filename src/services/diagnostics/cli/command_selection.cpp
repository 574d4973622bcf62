/*
 * Scans the arguments in order and stops at the first that matches either form of the switch.
 */
#include "services/diagnostics/cli/command_selection.h"

namespace pyrrox::diagnostic_cli {
namespace {

constexpr std::string_view kSwitch = "--diagnostic-cli";
constexpr std::string_view kSwitchWithValue = "--diagnostic-cli=";

}  // namespace

std::optional<std::string> select_diagnostic_command(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == kSwitch) {
            // For {"app", "--diagnostic-cli", "routes"} the match is at i = 1 and args[2] is the
            // command.
            if (i + 1 < args.size()) return args[i + 1];
            return std::nullopt;
        }
        if (arg.starts_with(kSwitchWithValue)) return arg.substr(kSwitchWithValue.size());
    }
    return std::nullopt;
}

}  // namespace pyrrox::diagnostic_cli
