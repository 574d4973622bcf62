// The simulated shell's runas with a process handle kept: the consent the
// machine gives, the arguments as the Windows rules split them, and the exit
// code read through the handle.
#include <gtest/gtest.h>

#include "vocabulary/windows_command_line.h"
#include "platform/shell.h"
#include "platform/sim/faults.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::platform {
namespace {

TEST(ShellRunasWithHandle, DeclinedWithoutConsentStartedWithIt) {
    testing::TempMachine machine;
    // Each pair leaves out one of the two conditions: an accepting prompt without membership, then
    // membership with a declining prompt. Both must end as the same cancelled operation.
    for (auto [member, prompt] : {std::pair{false, "accept"}, std::pair{true, "decline"}}) {
        machine.set("administratorsMember", member);
        machine.set("elevationPrompt", prompt);
        auto declined = shell_execute_ex_runas("/bin/sh", "-c \"exit 7\"");
        ASSERT_FALSE(declined);
        // ShellExecuteExW's cancelled operation, where ShellExecuteW answers 5.
        EXPECT_EQ(declined.failure().os_code, 1223);
        EXPECT_EQ(declined.error(), "The operation was canceled by the user. (os error 1223)");
    }

    // The last pass of the loop left administratorsMember true, so only the prompt has to change.
    machine.set("elevationPrompt", "accept");
    // Quoted by the Windows rules, "exit 7" reaches the child as one argument.
    auto started = shell_execute_ex_runas("/bin/sh", join_windows_arguments({"-c", "exit 7"}));
    ASSERT_TRUE(started) << started.error();
    auto code = started->wait();
    ASSERT_TRUE(code) << code.error();
    // Were the text split at the space, sh would run a plain "exit" with 7 as its $0 and end with
    // 0, so 7 also proves the quoting.
    EXPECT_EQ(*code, 7u);

    auto launches = machine.store("shell")["launches"];
    // Declined attempts are logged too: two from the loop, then the started one at index 2.
    ASSERT_EQ(launches.size(), 3u);
    EXPECT_EQ(launches[0]["outcome"], "declined");
    EXPECT_EQ(launches[0]["code"], 1223);
    EXPECT_EQ(launches[2]["outcome"], "started");
    // The log keeps the arguments after splitting, so the quotes are gone.
    EXPECT_EQ(launches[2]["arguments"], (nlohmann::json{"-c", "exit 7"}));
}

TEST(ShellOpen, RecordsEachTargetStartsNothingAndAnswersAFault) {
    testing::TempMachine machine;
    ASSERT_TRUE(shell_execute_open("https://example.org/a?b=c"));
    ASSERT_TRUE(shell_execute_open("mailto:help@example.org"));
    // This copy is compared again below with what the tool prints.
    auto opens = machine.store("shell")["opens"];
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0]["verb"], "open");
    EXPECT_EQ(opens[0]["target"], "https://example.org/a?b=c");
    EXPECT_TRUE(opens[0]["at"].is_number_integer());
    EXPECT_EQ(opens[1]["target"], "mailto:help@example.org");
    // Nothing was launched.
    EXPECT_TRUE(machine.store("shell").value("launches", nlohmann::json::array()).empty());

    sim::FaultSpec fault;
    fault.call = "ShellExecuteW";
    // ShellExecuteW signals success with a value above 32, so 31 counts as a failure.
    fault.status = 31;
    ASSERT_TRUE(sim::add_fault(fault));
    auto refused = shell_execute_open("https://example.org/");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "ShellExecuteW open failed code=31");
    // The refused open leaves no entry, so the count stays at two.
    EXPECT_EQ(machine.store("shell")["opens"].size(), 2u);

    // The tool is a separate process that finds this machine through the environment passed to it,
    // so matching output shows the records can be read outside the test process.
    auto shown = testing::run_process(testing::pyrrox_sim_executable(), {"shell", "show"}, machine.environment());
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    auto listed = nlohmann::json::parse(shown.out);
    EXPECT_EQ(listed["opens"], opens);
    EXPECT_EQ(listed["launches"], nlohmann::json::array());
}

}  // namespace
}  // namespace pyrrox::platform
