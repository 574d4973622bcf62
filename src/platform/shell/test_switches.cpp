/*
 * Reads the test switches from a command line and passes each setting's value to the hook
 * registered under its name. Hooks have to be registered before apply_test_switches runs, since an
 * unknown name is refused. Both command-line functions treat the argument after a setting switch
 * as its value, whatever it looks like.
 */
#include "platform/test_switches.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace pyrrox::platform {
namespace {

constexpr std::string_view kAutomation = "--test-automation";
constexpr std::string_view kSetting = "--test-setting";

struct Hooks {
    std::mutex mutex;
    std::map<std::string, TestSettingHook, std::less<>> by_name;
};

// Built on first use, so registration also works from another file's static initialiser.
Hooks& hooks() {
    static Hooks instance;
    return instance;
}

}  // namespace

bool test_automation_built() {
#if PYRROX_TEST_AUTOMATION
    return true;
#else
    return false;
#endif
}

void register_test_setting(std::string name, TestSettingHook hook) {
    std::lock_guard lock(hooks().mutex);
    // A second registration under the same name replaces the first.
    hooks().by_name[std::move(name)] = std::move(hook);
}

Result<TestSwitches> apply_test_switches(const std::vector<std::string>& command_line) {
    TestSwitches switches;
    // (name, value), or a name without its "=" (refused below).
    std::vector<std::pair<std::string, std::optional<std::string>>> settings;
    // Starts at 1 to pass over the program name.
    for (std::size_t i = 1; i < command_line.size(); ++i) {
        const std::string& argument = command_line[i];
        if (argument == kAutomation) {
            switches.automation = true;
        } else if (argument == kSetting) {
            // A switch at the very end yields an empty text, which has no "=" and is refused
            // below.
            std::string text = i + 1 < command_line.size() ? command_line[++i] : std::string();
            const auto equals = text.find('=');
            if (equals == std::string::npos) {
                settings.emplace_back(std::move(text), std::nullopt);
            } else {
                // Splits at the first "=" only: "a=b=c" gives the name "a" and the value "b=c".
                settings.emplace_back(text.substr(0, equals), text.substr(equals + 1));
            }
        }
    }
    if ((switches.automation || !settings.empty()) && !test_automation_built()) {
        return fail("test automation is not available in this build");
    }

    // Every setting is resolved before any hook runs, so an unknown name or a missing automation
    // switch changes nothing. The hooks are copied and run after the lock is released, because one
    // that registered a setting would otherwise lock the same mutex twice.
    std::vector<std::pair<TestSettingHook, std::string>> accepted;
    {
        std::lock_guard lock(hooks().mutex);
        for (const auto& [name, value] : settings) {
            auto found = hooks().by_name.find(name);
            if (!switches.automation || !value || found == hooks().by_name.end()) {
                return fail("test setting refused: " + name);
            }
            accepted.emplace_back(found->second, *value);
        }
    }
    // accepted and settings have the same order and length here, so one index serves both.
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        if (auto taken = accepted[i].first(accepted[i].second); !taken) {
            return fail("test setting refused: " + settings[i].first + ": " + taken.error());
        }
    }
    return switches;
}

std::vector<std::string> without_test_switches(const std::vector<std::string>& arguments) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == kAutomation) continue;
        if (arguments[i] == kSetting) {
            ++i;  // its value goes with it
            continue;
        }
        kept.push_back(arguments[i]);
    }
    return kept;
}

}  // namespace pyrrox::platform
