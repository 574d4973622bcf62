// The in-progress report files a session writer keeps current: the text
// report and the JSON-lines event log in this process's report folder,
// rewritten whole when due. The last step of every session write.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/clock.h"
#include "services/recording/manual_diagnostics/event_log.h"
#include "services/recording/manual_diagnostics/session_records.h"

namespace pyrrox::manual_diagnostics::store {

inline constexpr std::uint64_t kMirrorEveryWrites = 20;
inline constexpr std::uint64_t kMirrorEveryMs = 5000;

// Process-wide: the session writes since the last complete mirror and its
// wall-clock time in ms (0: none yet). Only a complete mirror resets them.
struct ReportMirrorState {
    std::atomic<std::uint64_t> writes_since_mirror{0};
    std::atomic<std::uint64_t> last_mirror_ms{0};
};
ReportMirrorState& report_mirror_state();

// The report writers' normalisation of details, which stands above this
// family: installed once at process entry. Until it is, nothing is mirrored,
// so nothing unnormalised ever lands in the report folder.
void install_report_details_normalizer(DetailsNormalizer normalize_details);
// The installed normalisation; none before the install.
std::shared_ptr<const DetailsNormalizer> installed_report_details_normalizer();

// Counts the write, and when due (forced, the 20th write, 5000 ms since the
// last mirror, or none yet) and the session has a `reportPath`, writes the
// text report and then the event log, both named from `reportId` in this
// process's report folder: the stored `reportPath` never chooses where. A
// failure is not reported; the counters stay, so the next write retries.
// The caller holds the session locks.
void mirror_manual_diagnostic_reports(const ManualDiagnosticSession& session, bool force, const Clock& clock);

}  // namespace pyrrox::manual_diagnostics::store
