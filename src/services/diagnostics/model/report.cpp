/*
 * Builds checks and sections, rolls their statuses up and gives each record the key table its JSON
 * forms come from. Data goes upward: finished checks are moved into a section, which takes its
 * status from them and its duration from a steady clock reading, and a report holds the sections.
 * The report's summary status is a plain field, which the roll-up over sections can supply. The
 * key tables nest the same way, a section's naming the check record and a report's the section
 * record.
 */
#include "services/diagnostics/model/report.h"

#include <limits>

#include "foundation/json/enumeration.h"

namespace pyrrox::diagnostic_model {

using json::Absence;
using json::field;
namespace kind = json::kind;

DiagnosticCheckResult DiagnosticCheckResult::make(std::string name, DiagnosticStatus status, std::string message,
                                                  json::Value details) {
    DiagnosticCheckResult check;
    check.name = std::move(name);
    check.status = status;
    check.message = std::move(message);
    check.details = std::move(details);
    return check;
}

const json::RecordSchema<DiagnosticCheckResult>& DiagnosticCheckResult::schema() {
    using S = DiagnosticCheckResult;
    // Built on the first call and never deleted, so the reference stays valid for code that still
    // runs during static destruction. The initialisation of a local static is thread-safe.
    static const auto& s = *new json::RecordSchema<S>(
        "DiagnosticCheckResult", {
                                     field<&S::name, kind::Text>("name", Absence::Required),
                                     field<&S::status, kind::Enum<DiagnosticStatus>>("status", Absence::Required),
                                     field<&S::message, kind::Text>("message", Absence::Required),
                                     field<&S::details, kind::JsonValue>("details", Absence::Required),
                                 });
    return s;
}

std::uint64_t whole_milliseconds_between(std::chrono::steady_clock::time_point start,
                                         std::chrono::steady_clock::time_point now) {
    using Nanos = std::chrono::duration<__int128, std::nano>;
    // Widened to 128 bits before subtracting: two 64-bit readings of opposite sign can lie further
    // apart than a signed 64-bit number holds.
    const auto from = std::chrono::duration_cast<Nanos>(start.time_since_epoch()).count();
    const auto to = std::chrono::duration_cast<Nanos>(now.time_since_epoch()).count();
    // Also keeps the difference positive, so the cast to unsigned below can't wrap.
    if (to <= from) return 0;
    // Integer division drops the rest: 1,999,999 ns gives 1, 999,999 ns gives 0.
    const __int128 ms = (to - from) / 1'000'000;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    return ms > static_cast<__int128>(kMax) ? kMax : static_cast<std::uint64_t>(ms);
}

// Copies just the statuses, in item order, for the shared rule in roll_up; no items gives Pass.
DiagnosticStatus roll_up_items(const std::vector<DiagnosticCheckResult>& items) {
    std::vector<DiagnosticStatus> statuses;
    statuses.reserve(items.size());
    for (const auto& item : items) statuses.push_back(item.status);
    return roll_up(statuses);
}

DiagnosticStatus roll_up_sections(const std::vector<DiagnosticSection>& sections) {
    std::vector<DiagnosticStatus> statuses;
    statuses.reserve(sections.size());
    for (const auto& section : sections) statuses.push_back(section.status);
    return roll_up(statuses);
}

DiagnosticSection DiagnosticSection::make(std::string key, std::string title,
                                          std::chrono::steady_clock::time_point start,
                                          std::vector<DiagnosticCheckResult> items, const Clock& clock) {
    DiagnosticSection section;
    section.key = std::move(key);
    section.title = std::move(title);
    // Must come before `items` is moved away below: an emptied list would roll up to Pass whatever
    // the checks say.
    section.status = roll_up_items(items);
    // Read here, after the caller has built the items, so the time spent on them counts when
    // `start` was taken before.
    section.duration_ms = whole_milliseconds_between(start, clock.steady_now());
    section.items = std::move(items);
    return section;
}

const json::RecordSchema<DiagnosticSection>& DiagnosticSection::schema() {
    using S = DiagnosticSection;
    static const auto& s = *new json::RecordSchema<S>(
        "DiagnosticSection",
        {
            field<&S::key, kind::Text>("key", Absence::Required),
            field<&S::title, kind::Text>("title", Absence::Required),
            field<&S::status, kind::Enum<DiagnosticStatus>>("status", Absence::Required),
            field<&S::duration_ms, kind::U64>("durationMs", Absence::Required),
            field<&S::items, kind::List<kind::Record<DiagnosticCheckResult>>>("items", Absence::Required),
        });
    return s;
}

const json::RecordSchema<DiagnosticReport>& DiagnosticReport::schema() {
    using S = DiagnosticReport;
    static const auto& s = *new json::RecordSchema<S>(
        "DiagnosticReport",
        {
            field<&S::report_id, kind::Text>("reportId", Absence::Required),
            field<&S::generated_at, kind::Text>("generatedAt", Absence::Required),
            field<&S::app_version, kind::Text>("appVersion", Absence::Required),
            field<&S::platform, kind::Text>("platform", Absence::Required),
            field<&S::summary_status, kind::Enum<DiagnosticStatus>>("summaryStatus", Absence::Required),
            field<&S::sections, kind::List<kind::Record<DiagnosticSection>>>("sections", Absence::Required),
            field<&S::report_path, kind::Text>("reportPath", Absence::Required),
            field<&S::redaction_policy, kind::Text>("redactionPolicy", Absence::Required),
            field<&S::upload_ready_payload, kind::JsonValue>("uploadReadyPayload", Absence::Required),
        });
    return s;
}

}  // namespace pyrrox::diagnostic_model
