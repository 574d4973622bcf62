// The command-line switches that only tests use: `--test-automation` (every
// web view automation-controlled, for WebDriver) and `--test-setting
// <name>=<value>` (a value handed to the hook a service registered for that
// name). Both are honoured only in builds with test automation compiled in
// (CMake option PYRROX_TEST_AUTOMATION, never in Release builds); a setting
// needs `--test-automation` beside it. No file or environment variable turns
// either on, and a restart or an elevated relaunch never passes them on.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::platform {

bool test_automation_built();

// A service's taker of one test setting; its failure refuses the start.
using TestSettingHook = std::function<Result<void>(std::string_view value)>;
// Registers (or replaces) the hook for `name`.
void register_test_setting(std::string name, TestSettingHook hook);

struct TestSwitches {
    bool automation = false;
};

// Reads the switches of `command_line` (program path first) and hands each
// setting to its hook, in order, after all were checked. Failures end the start:
// "test automation is not available in this build" (a switch in a build
// without automation), "test setting refused: {name}" (no hook for the name, a
// setting without `--test-automation`, or no "=" after the name), and
// "test setting refused: {name}: {hook's text}".
Result<TestSwitches> apply_test_switches(const std::vector<std::string>& command_line);

// `arguments` without the test switches (and every setting's value).
std::vector<std::string> without_test_switches(const std::vector<std::string>& arguments);

}  // namespace pyrrox::platform
