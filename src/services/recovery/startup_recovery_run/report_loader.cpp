/*
 * Chooses between the report held in this process and the one in the shared file. The held copy is
 * the fallback at each step, so a missing, oversized or malformed file never costs the reader a
 * report.
 */
#include "services/recovery/startup_recovery_run/report_loader.h"

#include "foundation/record_file.h"
#include "vocabulary/utf16.h"

namespace pyrrox::startup_recovery_run {

namespace {

using recovery_records::StartupRecoveryReport;

// The revision outranks the time: a file at revision 8 beats a held 7 even if it finished earlier.
// Equal in both gives false.
bool is_newer(const StartupRecoveryReport& file, const StartupRecoveryReport& held) {
    if (file.recovery_revision != held.recovery_revision) return file.recovery_revision > held.recovery_revision;
    return file.finished_at > held.finished_at;  // byte-wise; a longer text after a common part is greater
}

}  // namespace

StartupRecoveryReport load_startup_recovery_report() {
    auto held = recovery_records::current_startup_recovery_report();
    if (!held) return StartupRecoveryReport::not_started();
    if (held->status == startup_recovery::StartupRecoveryStatus::NotStarted) return std::move(held).value();

    auto path = recovery_records::startup_recovery_report_path();
    if (!path) return std::move(held).value();
    auto bytes = record_file::read_file_capped(*path, kReportFileMaxBytes);
    // The order matters: the inner value may be looked at only once the read has succeeded.
    if (!bytes || !*bytes || !utf16::is_valid_utf8(**bytes)) return std::move(held).value();
    auto file = StartupRecoveryReport::deserialize(**bytes);
    if (!file || !is_newer(*file, *held)) return std::move(held).value();
    return std::move(file).value();
}

}  // namespace pyrrox::startup_recovery_run
