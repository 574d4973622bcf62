/*
 * Keeps one process-wide record of the latest run behind a mutex. Admission resets it, progress
 * events are added while the run is under way, and the end stores either a trimmed report or an
 * error text. Readers get a copy, so they need no lock afterwards. The trimming works by
 * allow-list: a report part that is not copied by name does not reach the record.
 */
#include "services/diagnostics/one_click/run_record.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "services/diagnostics/runner/run_stop.h"

namespace pyrrox::one_click {
namespace {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticReport;
using diagnostic_model::DiagnosticSection;

constexpr std::string_view kFallbackCheck = "report-build-fallback";

// The mutex guards both members. `run.progress` and `steps` run in parallel, the same index
// meaning the same event, so an insertion, removal or reset must touch both.
struct Record {
    std::mutex mutex;
    RecordedRun run;
    // The step of each kept event, beside it.
    std::vector<std::string> steps;
};

// Never freed, so a thread still sending progress while the process exits finds a live mutex.
Record& record() {
    static Record* const kept = new Record;
    return *kept;
}

// The members of `value` named in `keys`, where present; null when it is no object.
json::Value only(const json::Value& value, std::initializer_list<std::string_view> keys) {
    if (!value.is_object()) return nullptr;
    json::Value kept = json::Value::object();
    for (auto key : keys) {
        if (auto found = value.find(key); found != value.end()) kept[std::string(key)] = *found;
    }
    return kept;
}

}  // namespace

std::string trimmed_report_text(const DiagnosticReport& report) {
    DiagnosticReport trimmed;
    trimmed.report_id = report.report_id;
    trimmed.generated_at = report.generated_at;
    trimmed.app_version = report.app_version;
    trimmed.platform = report.platform;
    trimmed.summary_status = report.summary_status;
    trimmed.report_path = report.report_path;
    trimmed.redaction_policy = report.redaction_policy;
    trimmed.upload_ready_payload = only(report.upload_ready_payload, {"fallback", "reason", "withheld"});
    for (const DiagnosticSection& section : report.sections) {
        // What stopped the run, which the screen names under its steps.
        if (section.key == diagnostic_runner::kRunStopSectionKey) {
            DiagnosticSection kept = section;
            // The items keep their names, statuses and messages; only the details go.
            for (DiagnosticCheckResult& item : kept.items) item.details = nullptr;
            trimmed.sections.push_back(std::move(kept));
            continue;
        }
        // Of an ordinary section only the fallback check survives. A section without that check is
        // left out of the trimmed report altogether.
        auto check = std::find_if(section.items.begin(), section.items.end(),
                                  [](const DiagnosticCheckResult& item) { return item.name == kFallbackCheck; });
        if (check == section.items.end()) continue;
        DiagnosticSection kept;
        kept.key = section.key;
        kept.title = section.title;
        kept.status = section.status;
        kept.duration_ms = section.duration_ms;
        kept.items.push_back(DiagnosticCheckResult::make(check->name, check->status, check->message,
                                                         only(check->details, {"cause", "checks", "withheld"})));
        trimmed.sections.push_back(std::move(kept));
    }
    return trimmed.serialize();
}

void note_run_admitted() {
    auto& kept = record();
    std::lock_guard lock(kept.mutex);
    // Starting from a fresh value also drops the previous run's report and error, which would
    // otherwise show beside the new run.
    kept.run = RecordedRun{};
    kept.run.none = false;
    kept.run.running = true;
    kept.steps.clear();
}

void note_run_progress(std::string_view step, std::string payload) {
    auto& kept = record();
    std::lock_guard lock(kept.mutex);
    // An event that arrives before an admission or after the end is dropped, so a finished record
    // stays as it ended.
    if (!kept.run.running) return;
    if (kept.run.progress.size() >= kRecordedProgressLimit) {
        // The oldest event whose step spoke again later; else the oldest.
        std::size_t drop = 0;
        // With steps a, b, b the scan finds nothing later for a, then a later b for index 1, and
        // drops that one; a's only event stays. If the steps are all different, `drop` stays 0 and
        // the oldest event goes. The scan is quadratic, but over at most `kRecordedProgressLimit`
        // entries.
        for (std::size_t at = 0; at < kept.steps.size(); ++at) {
            if (std::find(kept.steps.begin() + static_cast<std::ptrdiff_t>(at) + 1, kept.steps.end(),
                          kept.steps[at]) != kept.steps.end()) {
                drop = at;
                break;
            }
        }
        kept.run.progress.erase(kept.run.progress.begin() + static_cast<std::ptrdiff_t>(drop));
        kept.steps.erase(kept.steps.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    kept.run.progress.push_back(std::move(payload));
    kept.steps.emplace_back(step);
}

void note_run_ended(const Result<DiagnosticReport>& answer) {
    // Both texts are built before the lock is taken, so serializing a large report does not hold
    // up a reader or a progress event.
    std::optional<std::string> report;
    std::optional<std::string> error;
    if (answer) {
        report = trimmed_report_text(*answer);
    } else {
        error = answer.error();
    }
    auto& kept = record();
    std::lock_guard lock(kept.mutex);
    // The progress list is left in place, so a page that loads after the end can still show the
    // steps.
    kept.run.running = false;
    kept.run.report = std::move(report);
    kept.run.error = std::move(error);
}

RecordedRun recorded_run() {
    auto& kept = record();
    std::lock_guard lock(kept.mutex);
    return kept.run;
}

void reset_recorded_run_for_tests() {
    auto& kept = record();
    std::lock_guard lock(kept.mutex);
    kept.run = RecordedRun{};
    kept.steps.clear();
}

}  // namespace pyrrox::one_click
