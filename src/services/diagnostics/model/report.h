// The report model every diagnostic builder shares: a check, a section of
// checks and the report of sections. Each record has one key table, in its
// declared order; from it come both readers (the object form in any key
// order, unknown keys skipped, and the array form) and both writers:
// serialize() is the compact text in declared order, to_value() the value
// form, whose objects list their keys in byte order.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/record.h"
#include "services/diagnostics/model/status.h"

namespace pyrrox::diagnostic_model {

struct DiagnosticCheckResult : json::RecordForms<DiagnosticCheckResult> {
    std::string name;  // kebab case: "tun-adapter-after-connect"
    DiagnosticStatus status = DiagnosticStatus::Pass;
    std::string message;  // one English sentence for the user
    json::Value details;  // the evidence, as a rule annotated (annotation.h)

    // Takes the details as they are; no validation.
    static DiagnosticCheckResult make(std::string name, DiagnosticStatus status, std::string message,
                                      json::Value details);

    bool operator==(const DiagnosticCheckResult&) const = default;
    static const json::RecordSchema<DiagnosticCheckResult>& schema();
};

struct DiagnosticSection : json::RecordForms<DiagnosticSection> {
    std::string key;    // kebab case: "environment"
    std::string title;  // for the user: "Environment"
    DiagnosticStatus status = DiagnosticStatus::Pass;
    std::uint64_t duration_ms = 0;
    std::vector<DiagnosticCheckResult> items;

    // The status rolled up over the items; the duration from `start` (the
    // steady reading taken when the builder began) to `clock`'s reading now.
    static DiagnosticSection make(std::string key, std::string title, std::chrono::steady_clock::time_point start,
                                  std::vector<DiagnosticCheckResult> items, const Clock& clock = system_clock());

    bool operator==(const DiagnosticSection&) const = default;
    static const json::RecordSchema<DiagnosticSection>& schema();
};

// Whole milliseconds from `start` to `now`, the remainder dropped: 0 when
// `start` is later, the largest u64 beyond it.
std::uint64_t whole_milliseconds_between(std::chrono::steady_clock::time_point start,
                                         std::chrono::steady_clock::time_point now);

struct DiagnosticReport : json::RecordForms<DiagnosticReport> {
    std::string report_id;
    std::string generated_at;  // RFC 3339
    std::string app_version;
    std::string platform;
    DiagnosticStatus summary_status = DiagnosticStatus::Pass;
    std::vector<DiagnosticSection> sections;
    std::string report_path;  // empty until the text report is written
    std::string redaction_policy;
    json::Value upload_ready_payload;

    bool operator==(const DiagnosticReport&) const = default;
    static const json::RecordSchema<DiagnosticReport>& schema();
};

// The statuses of a section's items, or of a report's sections, rolled up.
DiagnosticStatus roll_up_items(const std::vector<DiagnosticCheckResult>& items);
DiagnosticStatus roll_up_sections(const std::vector<DiagnosticSection>& sections);

}  // namespace pyrrox::diagnostic_model
