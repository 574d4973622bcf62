#include "app/elevated_relaunch.h"

#include "app/deep_link_command_line.h"
#include "vocabulary/windows_command_line.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "platform/test_switches.h"

namespace pyrrox::app {

std::vector<std::string> forwarded_relaunch_arguments(const std::vector<std::string>& command_line) {
    // A link start passes on its link alone: the rest of its command line
    // came with the link's text, not from the user.
    if (carries_deep_link(command_line)) return deep_link_relaunch_arguments(command_line);
    std::vector<std::string> forwarded;
    // Test switches stay with the process they were given to.
    const std::vector<std::string> arguments = platform::without_test_switches(
        command_line.empty() ? std::vector<std::string>()
                             : std::vector<std::string>(command_line.begin() + 1, command_line.end()));
    for (const auto& given : arguments) {
        std::string argument = utf16::to_utf8(utf16::from_utf8(given));
        std::string key = text::ascii_lower(argument);
        if (key == "--runtime-host" || key == "--runtime-service" || key == "--diagnostic-cli" ||
            text::starts_with(key, "--diagnostic-cli=")) {
            continue;
        }
        forwarded.push_back(std::move(argument));
    }
    return forwarded;
}

std::vector<std::string> forwarded_relaunch_arguments() {
    auto command_line = platform::process_command_line();
    if (!command_line) return {};
    return forwarded_relaunch_arguments(*command_line);
}

namespace {

// This executable, by its final path when the system gives one.
Result<platform::Path> relaunch_target() {
    auto executable = platform::current_executable_path();
    if (!executable) return executable.failure();
    platform::Path target = *executable;
    if (auto canonical = platform::final_path(target); canonical) target = *canonical;
    return target;
}

}  // namespace

Result<void> relaunch_elevated() {
    auto target = relaunch_target();
    if (!target) return target.failure();
    // The new process must become the first instance, not hand itself to this
    // ending one: the key is given up before it starts, and taken back when
    // it did not start.
    platform::release_process_single_instance();
    std::intptr_t code = platform::shell_execute_runas(*target, join_windows_arguments(forwarded_relaunch_arguments()));
    if (code > 32) return success();
    platform::reclaim_process_single_instance();
    return fail("ShellExecuteW runas failed code=" + std::to_string(code), static_cast<int>(code));
}

}  // namespace pyrrox::app
