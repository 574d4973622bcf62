// The test-only switches: honoured only where compiled in, a setting only beside
// --test-automation and only for a name a service registered; a restart or a
// relaunch passes none of them on.
#include <gtest/gtest.h>

#include "platform/test_switches.h"

namespace pyrrox::testing {
namespace {

using platform::apply_test_switches;

// The handlers registered here serve all the calls below, and `taken` gathers each value the
// endpoint handler receives, so its contents show whether a command line applied anything.
TEST(TestSwitches, AreHonouredOnlyWhereBuiltAndOnlyForRegisteredSettings) {
    std::vector<std::string> taken;
    platform::register_test_setting("probe.endpoint", [&](std::string_view value) -> Result<void> {
        taken.emplace_back(value);
        return success();
    });
    // A handler that can refuse: its error text is expected after the setting's name, as in
    // "probe.strict: expected on".
    platform::register_test_setting("probe.strict", [](std::string_view value) -> Result<void> {
        if (value != "on") return fail("expected on");
        return success();
    });

    // An unknown switch is no error, whether or not automation is built in, so this comes before
    // the build check.
    auto none = apply_test_switches({"pyrrox", "--other"});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->automation);

    // The value holds an equals sign of its own: only the first one ends the name, and "/a=b" must
    // arrive whole.
    const std::vector<std::string> with_setting = {"pyrrox", "--test-automation", "--test-setting",
                                                   "probe.endpoint=https://127.0.0.1:4443/a=b"};
    // Without automation built in, the switch itself is the error and no handler runs. The return
    // is needed because the cases below expect other messages.
    if (!platform::test_automation_built()) {
        EXPECT_EQ(apply_test_switches({"pyrrox", "--test-automation"}).error(),
                  "test automation is not available in this build");
        EXPECT_EQ(apply_test_switches(with_setting).error(), "test automation is not available in this build");
        EXPECT_TRUE(taken.empty());
        return;
    }
    auto automated = apply_test_switches({"pyrrox", "--test-automation"});
    ASSERT_TRUE(automated);
    EXPECT_TRUE(automated->automation);

    ASSERT_TRUE(apply_test_switches(with_setting));
    EXPECT_EQ(taken, (std::vector<std::string>{"https://127.0.0.1:4443/a=b"}));

    struct Case {
        std::vector<std::string> command_line;
        std::string failure;
    };
    // The message names the text before the equals sign, the whole argument when there is none,
    // and nothing when the argument is missing. The first case fails although its name is
    // registered, because --test-automation is absent.
    const std::vector<Case> refused = {
        {{"pyrrox", "--test-setting", "probe.endpoint=x"}, "test setting refused: probe.endpoint"},
        {{"pyrrox", "--test-automation", "--test-setting", "unknown.name=x"}, "test setting refused: unknown.name"},
        {{"pyrrox", "--test-automation", "--test-setting", "probe.endpoint"}, "test setting refused: probe.endpoint"},
        {{"pyrrox", "--test-automation", "--test-setting"}, "test setting refused: "},
        {{"pyrrox", "--test-automation", "--test-setting", "probe.strict=off"},
         "test setting refused: probe.strict: expected on"},
        // Checked before any is applied: the good one is not taken either.
        {{"pyrrox", "--test-automation", "--test-setting", "probe.endpoint=y", "--test-setting", "nope=1"},
         "test setting refused: nope"},
    };
    for (const auto& c : refused) {
        auto outcome = apply_test_switches(c.command_line);
        ASSERT_FALSE(outcome) << c.failure;
        EXPECT_EQ(outcome.error(), c.failure);
    }
    // Still the single value from the accepted command line: neither "x" nor "y" got through.
    EXPECT_EQ(taken.size(), 1u);
}

TEST(TestSwitches, ARestartPassesNoneOn) {
    // Each --test-setting takes the argument after it along, so "a=b" goes too, while "--x=1"
    // stays. The last one has nothing after it and is dropped alone.
    EXPECT_EQ(platform::without_test_switches({"--test-automation", "--minimized", "--test-setting", "a=b", "--x=1",
                                               "--test-setting"}),
              (std::vector<std::string>{"--minimized", "--x=1"}));
    EXPECT_EQ(platform::without_test_switches({"pyrrox://open"}), (std::vector<std::string>{"pyrrox://open"}));
}

}  // namespace
}  // namespace pyrrox::testing
