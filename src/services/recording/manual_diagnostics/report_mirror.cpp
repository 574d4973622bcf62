#include "services/recording/manual_diagnostics/report_mirror.h"

#include <memory>
#include <mutex>

#include "foundation/atomic_file.h"
#include "services/recording/manual_diagnostics/report_files.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "services/recording/manual_diagnostics/text_report.h"

namespace pyrrox::manual_diagnostics::store {
namespace {

struct InstalledNormalizer {
    std::mutex mutex;
    std::shared_ptr<const DetailsNormalizer> normalizer;
};

InstalledNormalizer& installed_normalizer() {
    static auto* installed = new InstalledNormalizer;
    return *installed;
}

bool mirror_due(const ReportMirrorState& state, bool force, std::uint64_t now_ms) {
    if (force || state.writes_since_mirror.load() >= kMirrorEveryWrites) return true;
    const std::uint64_t last = state.last_mirror_ms.load();
    if (last == 0) return true;
    // A clock before 1970 reads 0: never due by time then.
    return now_ms != 0 && now_ms >= last && now_ms - last >= kMirrorEveryMs;
}

}  // namespace

ReportMirrorState& report_mirror_state() {
    static auto* state = new ReportMirrorState;
    return *state;
}

void install_report_details_normalizer(DetailsNormalizer normalize_details) {
    auto& installed = installed_normalizer();
    std::lock_guard lock(installed.mutex);
    installed.normalizer = std::make_shared<const DetailsNormalizer>(std::move(normalize_details));
}

std::shared_ptr<const DetailsNormalizer> installed_report_details_normalizer() {
    auto& installed = installed_normalizer();
    std::lock_guard lock(installed.mutex);
    return installed.normalizer;
}

void mirror_manual_diagnostic_reports(const ManualDiagnosticSession& session, bool force, const Clock& clock) {
    auto& state = report_mirror_state();
    state.writes_since_mirror.fetch_add(1);
    if (!mirror_due(state, force, wall_clock_ms(clock))) return;
    if (!session.report_path) return;
    const auto normalizer = installed_report_details_normalizer();
    if (!normalizer || !*normalizer) return;
    auto folder = manual_diagnostic_report_directory();
    if (!folder) return;
    const std::string text = render_manual_diagnostics_report(session, std::nullopt, *normalizer);
    if (!write_file_atomically(*folder / in_progress_report_name(session.report_id), text)) return;
    const std::string log = build_manual_diagnostic_event_log(session, std::nullopt, *normalizer);
    if (!write_file_atomically(*folder / in_progress_event_log_name(session.report_id), log)) return;
    state.writes_since_mirror.store(0);
    state.last_mirror_ms.store(wall_clock_ms(clock));
}

}  // namespace pyrrox::manual_diagnostics::store
