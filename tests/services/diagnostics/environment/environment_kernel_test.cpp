// The environment section over the built resource folder: the stand-in
// kernel's own "version" against the manifest the build wrote, and the
// section without a resource folder.
#include <string>

#include <gtest/gtest.h>

#include "services/diagnostics/environment/environment_section.h"
#include "support/build_paths.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_environment {
namespace environment_kernel_test {

using diagnostic_model::DiagnosticStatus;

TEST(EnvironmentKernel, TheBuiltResourceFolderPassesTheKernelVersion) {
    pyrrox::testing::TempMachine machine;
    diagnostic_model::RunnerInput input;
    input.app_version = "2.4.0";
    input.platform = "windows";
    input.resource_dir = (pyrrox::testing::build_dir() / "binaries").string();
    const auto section = build_environment_section(input);
    ASSERT_EQ(section.items.size(), 9u);
    for (std::size_t i = 2; i < 7; ++i) {
        EXPECT_EQ(section.items[i].status, DiagnosticStatus::Pass) << section.items[i].name;
    }
    const auto& version = section.items[7];
    EXPECT_EQ(version.status, DiagnosticStatus::Pass) << version.details.dump();
    EXPECT_EQ(version.message, "sing-box runtime version matches bundled manifest (1.14.0)");
    EXPECT_EQ(version.details.at("singBoxPath"), pyrrox::testing::built_kernel_executable());

    // Without one only the test program's own folders are searched.
    input.resource_dir.reset();
    const auto without = build_environment_section(input);
    ASSERT_EQ(without.items.size(), 9u);
    EXPECT_EQ(without.items[7].name, "sing-box-version");
}

}  // namespace environment_kernel_test
}  // namespace pyrrox::diagnostic_environment
