#include "support/allocated_display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace pyrrox::test {
namespace {

TEST(AllocatedDisplay, EachAllocationNamesADisplayKeepsTheGivenOneOrIsRefused) {
    struct Case {
        const char* allocation;
        std::optional<std::string> display;
        bool refused;
    };
    const Case cases[] = {
        {"id:10,slots:1", ":10", false},
        {"id:99", ":99", false},
        {"id:env,slots:1", std::nullopt, false},
        {"id:,slots:1", std::nullopt, true},
        {"id:10.0,slots:1", std::nullopt, true},
        {"id::10,slots:1", std::nullopt, true},
        {"id:10;xterm,slots:1", std::nullopt, true},
        {"id:123456,slots:1", std::nullopt, true},
        {"slots:1", std::nullopt, true},
        {"", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allocation);
        const DisplayChoice choice = display_of_allocation(c.allocation);
        EXPECT_EQ(choice.display, c.display);
        EXPECT_EQ(!choice.error.empty(), c.refused) << choice.error;
    }
}

TEST(AllocatedDisplay, TheAllocationSetsDisplayAndEnvKeepsIt) {
    const char* before = std::getenv("DISPLAY");
    const std::string kept = before ? before : "";
    const char* allocation = std::getenv("CTEST_RESOURCE_GROUP_0_DISPLAY");
    const std::string allocation_kept = allocation ? allocation : "";

    ::setenv("DISPLAY", ":3", 1);
    ::setenv("CTEST_RESOURCE_GROUP_0_DISPLAY", "id:42,slots:1", 1);
    EXPECT_EQ(take_allocated_display(), "");
    EXPECT_STREQ(std::getenv("DISPLAY"), ":42");

    ::setenv("CTEST_RESOURCE_GROUP_0_DISPLAY", "id:env,slots:1", 1);
    EXPECT_EQ(take_allocated_display(), "");
    EXPECT_STREQ(std::getenv("DISPLAY"), ":42");

    ::setenv("CTEST_RESOURCE_GROUP_0_DISPLAY", "id:x,slots:1", 1);
    EXPECT_NE(take_allocated_display(), "");
    EXPECT_STREQ(std::getenv("DISPLAY"), ":42");

    if (before) {
        ::setenv("DISPLAY", kept.c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
    if (allocation) {
        ::setenv("CTEST_RESOURCE_GROUP_0_DISPLAY", allocation_kept.c_str(), 1);
    } else {
        ::unsetenv("CTEST_RESOURCE_GROUP_0_DISPLAY");
    }
}

}  // namespace
}  // namespace pyrrox::test
