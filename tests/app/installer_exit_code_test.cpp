/*
 * Checks how a failed installer maintenance run is turned into the process exit code, once from
 * the bare failure text and once from an Error, whose code alone decides.
 */
#include <gtest/gtest.h>

#include "app/process_entry.h"

namespace pyrrox::app {
namespace {

TEST(InstallerMaintenanceExitCode, MapsFailureTextsByTheTable) {
    struct Case {
        std::string failure;
        int code;
    };
    // Texts beginning with installer_maintenance_report_ give 42 even with nothing after it. The
    // match starts at the first character, so a leading x falls to 1, as do the other unlisted
    // texts and the empty one.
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

// The exit code follows the failure's code: the message is for the report.
TEST(InstallerMaintenanceExitCode, DecidesOnTheCodeNotTheMessage) {
    struct Case {
        Error failure;
        int code;
    };
    // In the second row the code says parent_lost and the message says timed_out: the result is
    // 43, not 44, so the message has no say.
    const Case cases[] = {
        {fail("installer_maintenance_report_write_failed", "the report could not be written"), 42},
        {fail("installer_maintenance_parent_lost", "installer_maintenance_timed_out"), 43},
        {fail(ErrorCode("installer_maintenance_timed_out", Errc::timeout), "gave up after 150 s"), 44},
        {fail_code("installer_maintenance_installation_unconfirmed"), 45},
        {fail("installer_maintenance_timed_out"), 1},  // the right text without its code
        {fail(Errc::timeout, "installer_maintenance_timed_out"), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(installer_maintenance_exit_code(c.failure), c.code) << c.failure.message;
}

}  // namespace
}  // namespace pyrrox::app
