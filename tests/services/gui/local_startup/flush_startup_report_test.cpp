// The flush before a restart: it returns only once a write that began after
// it has ended, so the file holds what was recorded before the flush; a round
// that cannot write ends the wait too. The clock stands still here, so only
// the writer's round can end the wait; the sleeper yields for real.
#include "services/gui/local_startup/flush_startup_report.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "services/gui/local_startup/startup_report.h"
#include "support/fake_time.h"
#include "support/startup_report_quiet.h"

namespace pyrrox::local_startup {
namespace {

struct YieldingSleeper final : Sleeper {
    bool sleep_for(std::chrono::nanoseconds, std::stop_token = {}) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++sleeps;
        return true;
    }
    int sleeps = 0;
};

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FlushStartupReport, ItReturnsWithTheFileHoldingWhatWasRecordedBeforeIt) {
    pyrrox::testing::StartupReportMachine quiet;
    const auto path = quiet.machine.roaming_app_data() / "pyrrox-desktop" / "startup-report.json";
    const pyrrox::testing::FakeTime still;
    YieldingSleeper sleeper;
    for (int round = 0; round < 3; ++round) {
        record_startup_event("flush", "event_" + std::to_string(round), std::chrono::milliseconds(round));
        const std::string expected = encode_local_startup_status(snapshot_local_startup_status()).value() + "\n";
        flush_startup_report(still, sleeper);
        EXPECT_EQ(file_text(path), expected) << "round " << round;
    }
}

TEST(FlushStartupReport, ARoundThatCannotWriteEndsTheWaitAsWell) {
    pyrrox::testing::StartupReportMachine quiet;
    const auto path = quiet.machine.roaming_app_data() / "pyrrox-desktop" / "startup-report.json";
    std::filesystem::create_directories(path);
    const pyrrox::testing::FakeTime still;
    YieldingSleeper sleeper;
    flush_startup_report(still, sleeper);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(startup_report_writes(), 0u);
}

}  // namespace
}  // namespace pyrrox::local_startup
