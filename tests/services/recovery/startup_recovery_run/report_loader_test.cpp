// The report loader: this process's report until another process has written
// a newer one to the shared file, and never anything from the file before this
// process has a report of its own. Each test runs in its own process, so the
// slot starts as the not-started report.
#include "services/recovery/startup_recovery_run/report_loader.h"

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/temp_machine.h"

namespace pyrrox::startup_recovery_run {
namespace {

using recovery_records::StartupRecoveryReport;
using startup_recovery::StartupRecoveryStatus;

StartupRecoveryReport report_at(std::uint64_t revision, const std::string& finished_at,
                                StartupRecoveryStatus status = StartupRecoveryStatus::Clean) {
    StartupRecoveryReport report;
    report.status = status;
    report.network_requests_allowed = true;
    report.recovery_revision = revision;
    report.started_at = "2025-03-04T05:06:07+00:00";
    report.finished_at = finished_at;
    return report;
}

// The text with its one "~" turned into the byte 0xFF, which no UTF-8 text holds.
std::string with_byte_ff(std::string text) {
    text[text.find('~')] = '\xff';
    return text;
}

void store_file(const std::string& text) {
    std::ofstream(recovery_records::startup_recovery_report_path().value(), std::ios::binary) << text;
}

TEST(StartupRecoveryReportLoader, BeforeAnyRunTheFileIsNotRead) {
    testing::TempMachine machine;
    store_file(report_at(9, "2025-03-04T05:06:08+00:00").file_text());
    auto loaded = load_startup_recovery_report();
    EXPECT_EQ(loaded.status, StartupRecoveryStatus::NotStarted);
    EXPECT_EQ(loaded.serialize(), StartupRecoveryReport::not_started().serialize());
}

TEST(StartupRecoveryReportLoader, TheNewerOfSlotAndFileWins) {
    const std::string at = "2025-03-04T05:06:08.5+00:00";
    struct Case {
        std::string name;
        std::string file;
        bool file_wins;
    };
    const std::string padded = report_at(3, at).file_text() + std::string(32, ' ') + "\r\n\t";
    const std::vector<Case> cases = {
        {"a higher revision from another process", report_at(4, "2025-03-04T05:06:00+00:00").file_text(), true},
        {"a lower revision", report_at(2, "2025-03-04T05:06:09+00:00").file_text(), false},
        {"same revision, earlier finishedAt", report_at(3, "2025-03-04T05:06:08.4+00:00").file_text(), false},
        {"same revision, later finishedAt", report_at(3, "2025-03-04T05:06:08.6+00:00").file_text(), true},
        // The common part equal, the longer text is greater.
        {"same revision, finishedAt extending the slot's", report_at(3, at + "0").file_text(), true},
        {"the slot's own report", report_at(3, at).file_text(), false},
        {"white space after the document", "\n" + report_at(5, at).serialize() + " \r\n\t", true},
        {"a stray character after the document", report_at(5, at).file_text() + "x", false},
        {"two documents", report_at(5, at).serialize() + report_at(5, at).serialize(), false},
        {"not a report", R"({"status":"clean"})", false},
        {"invalid UTF-8 in a text", with_byte_ff(report_at(5, "2025-03-04T05:06:08~+00:00").serialize()), false},
        {"no file", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        recovery_records::write_startup_recovery_report(report_at(3, at));
        if (c.file.empty()) {
            std::filesystem::remove(recovery_records::startup_recovery_report_path().value());
        } else {
            store_file(c.file);
        }
        auto loaded = load_startup_recovery_report();
        if (c.file_wins) {
            EXPECT_EQ(loaded.serialize(), StartupRecoveryReport::deserialize(c.file).value().serialize());
        } else {
            EXPECT_EQ(loaded.serialize(), report_at(3, at).serialize());
        }
        // The slot is never changed by a load.
        EXPECT_EQ(recovery_records::current_startup_recovery_report().value().recovery_revision, 3u);
    }
}

TEST(StartupRecoveryReportLoader, AFileOverSixteenMebibytesCountsAsUnreadable) {
    testing::TempMachine machine;
    recovery_records::write_startup_recovery_report(report_at(3, "2025-03-04T05:06:08+00:00"));
    // A newer report padded with white space, which the reader would accept below the cap.
    const std::string newer = report_at(4, "2025-03-04T05:06:09+00:00").serialize();
    store_file(newer + std::string(kReportFileMaxBytes - newer.size(), ' '));
    EXPECT_EQ(load_startup_recovery_report().recovery_revision, 4u);
    store_file(newer + std::string(kReportFileMaxBytes - newer.size() + 1, ' '));
    EXPECT_EQ(load_startup_recovery_report().recovery_revision, 3u);
}

TEST(StartupRecoveryReportLoader, ABrokenSlotGivesTheNotStartedReport) {
    testing::TempMachine machine;
    recovery_records::write_startup_recovery_report(report_at(3, "2025-03-04T05:06:08+00:00"));
    try {
        recovery_records::startup_recovery_report_slot().write(
            [](StartupRecoveryReport&) { throw std::runtime_error("writer failed"); });
    } catch (const std::runtime_error&) {
    }
    auto loaded = load_startup_recovery_report();
    EXPECT_EQ(loaded.status, StartupRecoveryStatus::NotStarted);
    EXPECT_EQ(loaded.recovery_revision, 0u);
}

}  // namespace
}  // namespace pyrrox::startup_recovery_run
