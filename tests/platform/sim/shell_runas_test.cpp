// The simulated shell's runas with a process handle kept: the consent the
// machine gives, the arguments as the Windows rules split them, and the exit
// code read through the handle.
#include <gtest/gtest.h>

#include "foundation/windows_command_line.h"
#include "platform/shell.h"
#include "support/temp_machine.h"

namespace pyrrox::platform {
namespace {

TEST(ShellRunasWithHandle, DeclinedWithoutConsentStartedWithIt) {
    testing::TempMachine machine;
    for (auto [member, prompt] : {std::pair{false, "accept"}, std::pair{true, "decline"}}) {
        machine.set("administratorsMember", member);
        machine.set("elevationPrompt", prompt);
        auto declined = shell_execute_ex_runas("/bin/sh", "-c \"exit 7\"");
        ASSERT_FALSE(declined);
        // ShellExecuteExW's cancelled operation, where ShellExecuteW answers 5.
        EXPECT_EQ(declined.failure().os_code, 1223);
        EXPECT_EQ(declined.error(), "The operation was canceled by the user. (os error 1223)");
    }

    machine.set("elevationPrompt", "accept");
    // Quoted by the Windows rules, "exit 7" reaches the child as one argument.
    auto started = shell_execute_ex_runas("/bin/sh", join_windows_arguments({"-c", "exit 7"}));
    ASSERT_TRUE(started) << started.error();
    auto code = started->wait();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 7u);

    auto launches = machine.store("shell")["launches"];
    ASSERT_EQ(launches.size(), 3u);
    EXPECT_EQ(launches[0]["outcome"], "declined");
    EXPECT_EQ(launches[0]["code"], 1223);
    EXPECT_EQ(launches[2]["outcome"], "started");
    EXPECT_EQ(launches[2]["arguments"], (nlohmann::json{"-c", "exit 7"}));
}

}  // namespace
}  // namespace pyrrox::platform
