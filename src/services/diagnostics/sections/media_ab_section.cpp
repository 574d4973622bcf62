/*
 * Grades one recorded A/B result as a single check. The status word, the reason word and two
 * comparison flags are read separately, each with a fallback. The status word and the slower flag
 * pick the status, a fixed table turns the reason into the message, and the flags choose the
 * annotation. The reason has no influence on the status, so a new reason word needs only a table
 * row.
 */
#include "services/diagnostics/sections/media_ab_section.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/lookups/status_words.h"
#include "services/diagnostics/model/annotation.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

constexpr std::string_view kAbInterpretation =
    "This compares two local-proxy HTTP paths only; it does not emulate the YouTube player or prove media CDN "
    "bitrate.";

// Both views refer to string literals, so a row owns nothing and stays valid for the whole run.
struct AbReasonMessage {
    std::string_view reason;
    std::string_view message;
};

constexpr AbReasonMessage kAbReasonMessages[] = {
    {"disabled_by_option", "The bounded media A/B probes were disabled by diagnostic options"},
    {"youtube_entry_slower",
     "The YouTube entry probe was materially slower than the generic TCP control probe on the same runtime identity"},
    {"no_material_entry_gap",
     "The bounded YouTube entry and generic TCP control probes did not show a material response-header delay gap"},
    {"runtime_not_connected", "The runtime was not connected, so the bounded media A/B probes were skipped"},
    {"not_comparable_runtime_changed",
     "The A/B probes were not comparable because node or runtime identity changed between variants"},
};
constexpr std::string_view kAbNotEnoughEvidence =
    "The bounded media A/B probes did not provide enough evidence for comparison";

// Scans the table for an exact match. An unlisted reason, including the "missing" used when none
// was recorded, gives the general not-enough-evidence text. The returned view points to a literal,
// not into the argument, so it outlives `reason`.
std::string_view ab_reason_message(std::string_view reason) {
    for (const AbReasonMessage& entry : kAbReasonMessages) {
        if (entry.reason == reason) return entry.message;
    }
    return kAbNotEnoughEvidence;
}

}  // namespace

diagnostic_model::DiagnosticSection build_media_ab_section(const diagnostic_model::RunnerInput& input,
                                                           const Clock& clock) {
    const auto start = clock.steady_now();
    const json::Value& ab_test = input.media_ab_test;
    const std::string* status_text = diagnostic_lookups::string_member(ab_test, "status");
    const std::string* reason_text = diagnostic_lookups::string_member(ab_test, "reason");
    // An absent status becomes the word "limited" and goes through the same mapping as a recorded
    // one.
    const std::string status_word = status_text != nullptr ? *status_text : "limited";
    const std::string reason = reason_text != nullptr ? *reason_text : "missing";
    const json::Value* comparison = diagnostic_lookups::find_member(ab_test, "comparison");
    // Has to stay a named local declared before `compared`, which binds to it when there is no
    // comparison. Both flags then read as false.
    const json::Value none;
    const json::Value& compared = comparison != nullptr ? *comparison : none;
    const bool same_identity = diagnostic_lookups::member_is_true(compared, "sameRuntimeIdentity");
    const bool entry_slower = diagnostic_lookups::member_is_true(compared, "youtubeEntrySlower");

    // Only "ok" together with a slower entry forces Warn. An "ok" without it, or a slower entry
    // under another status word, gets what the shared word mapping returns.
    const DiagnosticStatus status = status_word == "ok" && entry_slower
                                        ? DiagnosticStatus::Warn
                                        : diagnostic_lookups::map_check_result_status(status_word);
    // The flags are written as they were read, so a missing comparison shows as false here;
    // "abTest" still carries the recorded result in full.
    json::Value details = {
        {"abTest", ab_test},
        {"sameRuntimeIdentity", same_identity},
        {"youtubeEntrySlower", entry_slower},
        {"interpretation", kAbInterpretation},
    };
    std::vector<DiagnosticCheckResult> items;
    // Category and confidence follow the flags, not the status. A slower entry gives "performance"
    // and "medium", an unchanged identity without slowness gives "observability" and "medium", and
    // neither flag gives "observability" and "low".
    items.push_back(DiagnosticCheckResult::make(
        "youtube-entry-ab-test", status, std::string(ab_reason_message(reason)),
        diagnostic_model::annotate_check_details(std::move(details), entry_slower ? "performance" : "observability",
                                                 same_identity || entry_slower ? "medium" : "low",
                                                 "boundedLocalProxyEndpointAB")));
    return diagnostic_model::DiagnosticSection::make(kMediaAbSectionKey, kMediaAbSectionTitle, start, std::move(items),
                                                     clock);
}

}  // namespace pyrrox::diagnostic_sections
