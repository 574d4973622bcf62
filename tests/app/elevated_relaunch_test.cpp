#include "app/elevated_relaunch.h"

#include <gtest/gtest.h>

#include "platform/sim/command_line.h"
#include "platform/sim/faults.h"
#include "platform/single_instance.h"
#include "support/temp_machine.h"

namespace pyrrox::app {
namespace {

using Args = std::vector<std::string>;

TEST(ForwardedRelaunchArguments, DropsOnlyTheInternalSwitchesWhateverTheirCase) {
    Args command_line{"C:\\Program Files\\Pyrrox\\pyrrox.exe", "--RUNTIME-HOST", "--runtime-service", "--Diagnostic-Cli",
                      "--diagnostic-cli=report", "--runtime-host-parent=1:2", "--no-startup-elevation", "deep://link"};
    EXPECT_EQ(forwarded_relaunch_arguments(command_line),
              (Args{"--runtime-host-parent=1:2", "--no-startup-elevation", "deep://link"}));
    EXPECT_TRUE(forwarded_relaunch_arguments(Args{"pyrrox"}).empty());
}

TEST(ForwardedRelaunchArguments, NeverPassesTheTestSwitchesOn) {
    EXPECT_EQ(forwarded_relaunch_arguments(Args{"pyrrox", "--test-automation", "--test-setting", "service.endpoint=x",
                                                "deep://link", "--test-setting"}),
              (Args{"deep://link"}));
}

// A link start's command line came with the link's text (the registered open
// command is "<exe>" "%1"): the relaunch passes on the link alone, written
// back by the URL parser, and only when it is the start's one argument.
TEST(ForwardedRelaunchArguments, ALinkStartPassesOnItsLinkAloneOrNothing) {
    const std::string long_link = "pyrrox://x/?" + std::string(8 * 1024, 'a');
    struct Case {
        Args arguments;
        Args forwarded;
    };
    const Case cases[] = {
        {{"pyrrox://x%22%20--network-recovery%20clear"}, {"pyrrox://x%22%20--network-recovery%20clear"}},
        {{"PYRROX://Invite?code=a b"}, {"pyrrox://Invite?code=a%20b"}},
        {{"zarodeduv://plans/"}, {"zarodeduv://plans/"}},
        {{"pyrrox://x", "--no-startup-elevation"}, {}},
        {{"pyrrox://x", "--network-recovery", "clear", ""}, {}},
        {{"--runtime-host-parent=1:2", "pyrrox://x"}, {}},
        {{"pyrrox://a", "pyrrox://b"}, {}},
        {{long_link}, {}},
    };
    for (const auto& c : cases) {
        Args command_line{"pyrrox"};
        command_line.insert(command_line.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(forwarded_relaunch_arguments(command_line), c.forwarded) << c.arguments.front().substr(0, 40);
    }
}

TEST(QuoteWindowsArgument, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::string argument, quoted;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain", "plain"},
        {"C:\\dir\\file", "C:\\dir\\file"},              // no quote follows: backslashes stay single
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"hello \"world\"", "\"hello \\\"world\\\"\""},  // inner quotes escaped
        {"C:\\a b\\", "\"C:\\a b\\\\\""},                // trailing backslash doubled before the closing quote
        {"x\\\" --runtime-host \"y", "\"x\\\\\\\" --runtime-host \\\"y\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
}

// Whatever the arguments, the elevated process must split the parameter text
// back into exactly the list that was forwarded: nothing shifts, nothing is
// smuggled in.
TEST(JoinWindowsArguments, RoundTripsThroughTheWindowsSplittingRules) {
    const std::vector<Args> lists = {
        {"C:\\a b\\", "--after"},
        {"x\\\" --runtime-host \"y"},
        {"", "a\\\\\"b", "\\", "\\\\ \\", "\"", "say \"hi\"\\"},
        {"trailing\\\\", "mid\\dle", "\t"},
    };
    for (const auto& list : lists) {
        EXPECT_EQ(platform::sim::split_windows_parameters(join_windows_arguments(list)), list)
            << join_windows_arguments(list);
    }
}

}  // namespace
}  // namespace pyrrox::app

namespace pyrrox::app {
namespace {

// The elevated copy must become the first instance: the running one gives its
// key up before the shell starts it, and takes it back when the user declines.
TEST(ElevatedRelaunchInstance, TheKeyIsGivenUpBeforeTheStartAndTakenBackWhenItFails) {
    testing::TempMachine machine;
    machine.set("elevationPrompt", "decline");
    auto claim = platform::claim_single_instance("cc.example.relaunch-test", {"/", {"pyrrox"}}, {});
    ASSERT_TRUE(claim);
    ASSERT_NE(claim->first, nullptr);
    platform::set_process_single_instance(claim->first.get());
    std::optional<bool> held_at_start;
    platform::sim::FaultSpec before;
    before.call = "ShellExecuteW";
    before.kind = platform::sim::FaultKind::ChangeBefore;
    ASSERT_TRUE(platform::sim::add_change_hook(before, [&] { held_at_start = claim->first->held(); }));

    auto relaunched = relaunch_elevated();
    ASSERT_FALSE(relaunched);
    EXPECT_EQ(relaunched.error(), "ShellExecuteW runas failed code=5");
    EXPECT_EQ(held_at_start, false);
    EXPECT_TRUE(claim->first->held());
}

}  // namespace
}  // namespace pyrrox::app
