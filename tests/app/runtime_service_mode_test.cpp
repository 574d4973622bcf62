/*
 * Runs two functions through tables of cases, one choosing a service name from command-line
 * arguments and the other answering service control codes, without starting a service.
 */
#include "app/runtime_service_mode.h"

#include <gtest/gtest.h>

#include "platform/service_control.h"

namespace pyrrox::app {
namespace {

using Args = std::vector<std::string>;

TEST(ResolveRuntimeServiceName, FollowsTheSwitchThenTheKnownNamesThenTheDefault) {
    struct Case {
        Args args;
        std::string name;
    };
    // A blank value is passed over, so the second row takes "Custom" from the later switch, and "
    // Spaced " loses its outer spaces.
    const Case cases[] = {
        {{"--runtime-service"}, "ZarodeDUVRuntime"},
        {{"--runtime-service-name", "  ", "--runtime-service-name=Custom"}, "Custom"},
        {{"--runtime-service-name", " Spaced "}, "Spaced"},
        {{"--runtime-service-name=", "pyrroxruntime"}, "PyrroxRuntime"},
        {{"ZARODEDUVRUNTIME", "pyrroxRuntime"}, "ZarodeDUVRuntime"},  // the first known name in the list wins
        {{"pyrroxruntime", "--runtime-service-name"}, "PyrroxRuntime"},  // a trailing switch is ignored
        {{"--Runtime-Service-Name", "Other"}, "ZarodeDUVRuntime"},       // the switch is case-sensitive
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_runtime_service_name(c.args), c.name) << ::testing::PrintToString(c.args);
}

TEST(RuntimeServiceControlHandler, AcceptsStopInterrogateShutdownOnly) {
    struct Case {
        std::uint32_t control, answer;
    };
    // Stop (1), interrogate (4) and shutdown (5) are answered with 0, the others with 120, the
    // Windows code for a call that isn't implemented.
    const Case cases[] = {{1, 0},   {4, 0},    {5, 0},    {2, 120},  {3, 120},  {6, 120},
                          {7, 120}, {0xB, 120}, {0xD, 120}, {0xF, 120}, {0x10, 120}, {0xFFFF, 120}};
    for (const auto& c : cases) {
        EXPECT_EQ(runtime_service_control_handler(c.control, 0, nullptr, nullptr), c.answer) << c.control;
    }
}

}  // namespace
}  // namespace pyrrox::app
