#include <gtest/gtest.h>

#include "app/process_entry.h"

namespace pyrrox::app {
namespace {

TEST(InstallerMaintenanceExitCode, MapsFailureTextsByTheTable) {
    struct Case {
        std::string failure;
        int code;
    };
    const Case cases[] = {
        {"installer_maintenance_report_write_failed", 42},
        {"installer_maintenance_report_", 42},
        {"installer_maintenance_initial_report_cleanup_failed", 42},
        {"installer_maintenance_parent_exited", 43},
        {"installer_maintenance_timed_out", 44},
        {"installer_maintenance_installation_unconfirmed", 45},
        {"installer_maintenance_timed_out_later", 1},  // exact texts only where the table says so
        {"xinstaller_maintenance_report_", 1},
        {"network recovery action is missing", 1},
        {"", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(installer_maintenance_exit_code(c.failure), c.code) << c.failure;
}

}  // namespace
}  // namespace pyrrox::app
