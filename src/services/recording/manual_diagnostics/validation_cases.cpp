/*
 * Opens and closes a user's test window by adding a begin or an end event to the stored session,
 * one window at a time. The outer call takes the recorder lock and a session transaction; inside
 * it the session is read, the request is checked and turned into event details, and the event is
 * appended and written before the cache is replaced. No flag says that a case is open: the newest
 * begin or end event decides. An end event judges the window from the begin event's details and
 * the samples that carry the same caseId.
 */
#include "services/recording/manual_diagnostics/validation_cases.h"

#include <utility>

#include "foundation/json/kind_equal.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "services/recording/manual_diagnostics/validation_target_labels.h"
#include "services/recording/redaction/json_secret_redaction.h"
#include "vocabulary/uuid.h"

namespace pyrrox::manual_diagnostics::store {
namespace {

constexpr std::string_view kSampleScope = "one user-controlled window; no target request is started by this marker";
constexpr std::string_view kCaseCaveat =
    "Passive snapshots can miss short requests and include existing/background connections; observation counts are "
    "not request counts or a website pass.";

// Only a JSON true passes; a missing member, the text "true" and the number 1 do not.
bool is_true(const json::Value& object, std::string_view key) {
    const json::Value member = json::member_or_null(object, key);
    return member.is_boolean() && member.get<bool>();
}

// A text member, or `fallback` when it is absent or not a text.
std::string text_or(const json::Value& object, std::string_view key, std::string_view fallback) {
    const json::Value member = json::member_or_null(object, key);
    return member.is_string() ? member.get<std::string>() : std::string(fallback);
}

// Each check returns before anything is changed, and the id is drawn last, so a refused request
// uses no randomness. The order of the checks decides which message the user sees when several
// apply.
Result<json::Value> begin_details(const CaseEventInput& input, const ManualDiagnosticSession& session,
                                  const uuid::RandomSource& random) {
    if (find_active_validation_case(session.events)) return fail("A test case is already active");
    // The hash is required because it is dereferenced below and the end event compares its own
    // against it.
    if (!is_true(input.identity, "ready") || !input.config_sha256) {
        return fail("Runtime is not ready or its config is unavailable; wait for the selected mode to connect");
    }
    // Counts the cases begun in this session, finished ones included, so ending a case does not
    // free a place.
    if (count_validation_cases(session.events) >= kMaxValidationCases) {
        return fail("Test case limit reached; finish this report and start another");
    }
    const json::Value label = json::member_or_null(input.details, "targetLabel");
    // A label that is missing or not a text becomes the redacted one, while a text has to be a
    // known label or the request fails.
    const std::string target = label.is_string() ? label.get<std::string>() : std::string(kOtherRedactedLabel);
    if (!is_validation_target_label(target)) return fail("Unsupported test target label");
    const std::string expected = text_or(input.details, "expectedOutbound", "unspecified");
    if (expected != "direct" && expected != "selected-proxy" && expected != "unspecified") {
        return fail("Unsupported expected outbound");
    }
    auto id = uuid::random_v4(random);
    if (!id) return id.failure();
    // end_details reads caseId, configSha256, expectedOutbound, identity and targetLabel back from
    // the stored event, so a changed name has to change there too.
    return json::Value{{"caseId", uuid::to_simple_text(*id)},
                       {"configSha256", *input.config_sha256},
                       {"expectedOutbound", expected},
                       {"identity", input.identity},
                       {"runId", session.report_id},
                       {"sampleScope", kSampleScope},
                       {"targetLabel", target}};
}

struct ObservationCounts {
    std::uint64_t matching = 0;
    std::uint64_t mismatching = 0;
    std::uint64_t unknown = 0;
};

// The case's labelled observations against its expected outbound; an
// "other-redacted" case counts none.
ObservationCounts count_observations(const std::vector<const ManualDiagnosticEvent*>& samples,
                                     const std::string& label, const std::string& expected) {
    ObservationCounts counts;
    // All counts stay zero, so such a case can only be assessed as "Limited".
    if (label == kOtherRedactedLabel) return counts;
    for (const ManualDiagnosticEvent* sample : samples) {
        const json::Value entries = json::member_or_null(json::member_or_null(sample->details, "evidence"), "samples");
        if (!entries.is_array()) continue;
        for (const json::Value& entry : entries) {
            if (!entry.is_object()) continue;
            const json::Value entry_label = json::member_or_null(entry, "targetLabel");
            // Entries for another target are skipped entirely; they do not count as unknown.
            if (!entry_label.is_string() || entry_label.get<std::string>() != label) continue;
            const json::Value observed = json::member_or_null(entry, "observedOutbound");
            // Without an observed text or an expectation there is nothing to compare. With
            // "direct" expected, entries of "direct", "selected-proxy" and null give one matching,
            // one mismatching and one unknown.
            if (!observed.is_string() || expected == "unspecified") {
                ++counts.unknown;
            } else if (observed.get<std::string>() == expected) {
                ++counts.matching;
            } else {
                ++counts.mismatching;
            }
        }
    }
    return counts;
}

Result<json::Value> end_details(const CaseEventInput& input, const ManualDiagnosticSession& session) {
    // Points into session.events, as the samples below do, so neither may be used once the caller
    // appends the end event, which can move the vector's storage.
    const ManualDiagnosticEvent* open = find_active_validation_case(session.events);
    if (!open) return fail("No active test case");
    const json::Value& begun = open->details;
    // An end request has to name the case that is open now, so a stale page cannot close a case
    // begun after it was loaded.
    if (!json::json_equal(json::member_or_null(input.details, "caseId"), json::member_or_null(begun, "caseId"))) {
        return fail("Stale test case; refresh diagnostic state");
    }
    const auto samples = validation_case_samples(session.events, begun);
    // The stored identity passed the event redaction; the one taken now is
    // compared in that same form, so a secret inside it cannot tell them apart.
    const bool same_identity =
        json::json_equal(json::member_or_null(begun, "identity"), diagnostic_redaction::redact_json_secrets(input.identity));
    const json::Value begun_config = json::member_or_null(begun, "configSha256");
    // Stable means that the identity and the config hash equal those at the begin and that the
    // runtime is ready now. The hash is tested for presence before it is dereferenced.
    bool stable = same_identity && is_true(input.identity, "ready") && begun_config.is_string() &&
                  input.config_sha256 && begun_config.get<std::string>() == *input.config_sha256;
    // One sample without a true "identityStable" spoils the window. With no samples the comparison
    // of begin and end alone decides.
    for (const ManualDiagnosticEvent* sample : samples) stable = stable && is_true(sample->details, "identityStable");
    const std::string expected = text_or(begun, "expectedOutbound", "unspecified");
    const std::string label = text_or(begun, "targetLabel", kOtherRedactedLabel);
    const ObservationCounts counts = count_observations(samples, label, expected);
    // An interfered window proves nothing; one mismatch outweighs any matches.
    std::string assessment = "Limited";
    // In a stable window five matches and one mismatch give "mismatch-observed", and unknown
    // observations alone leave "Limited". An unstable window also stays "Limited", though its
    // counts are still reported.
    if (stable && counts.mismatching > 0) {
        assessment = "mismatch-observed";
    } else if (stable && counts.matching > 0) {
        assessment = "expected-outbound-observed";
    }
    // Unlike a begin, an end is accepted while the runtime is not ready or its config is
    // unavailable. The case then closes as "interfered", with a null hash if there is none.
    json::Value result{{"caveat", kCaseCaveat},
                       {"configSha256After", input.config_sha256 ? json::Value(*input.config_sha256) : json::Value()},
                       {"identityAfter", input.identity},
                       {"matchingObservations", counts.matching},
                       {"mismatchingObservations", counts.mismatching},
                       {"routingAssessment", assessment},
                       {"sampleCap", kValidationSampleCap},
                       {"snapshotCount", static_cast<std::uint64_t>(samples.size())},
                       {"status", stable ? "stable-window" : "interfered"},
                       {"unknownObservations", counts.unknown}};
    return json::Value{
        {"caseId", json::member_or_null(begun, "caseId")}, {"result", std::move(result)}, {"runId", session.report_id}};
}

}  // namespace

// Searches from the newest event, and the first marker met decides; samples in between are
// ignored. The pointer refers into `events` and does not survive a change to that vector.
const ManualDiagnosticEvent* find_active_validation_case(const std::vector<ManualDiagnosticEvent>& events) {
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
        if (event->key == kCaseEndKey) return nullptr;
        if (event->key == kCaseBeginKey) return &*event;
    }
    return nullptr;
}

std::size_t count_validation_cases(const std::vector<ManualDiagnosticEvent>& events) {
    std::size_t count = 0;
    for (const auto& event : events) count += event.key == kCaseBeginKey ? 1 : 0;
    return count;
}

// Matches by caseId alone, in recorded order. The results point into `events`, which must outlive
// them unchanged.
std::vector<const ManualDiagnosticEvent*> validation_case_samples(const std::vector<ManualDiagnosticEvent>& events,
                                                                  const json::Value& case_details) {
    const json::Value case_id = json::member_or_null(case_details, "caseId");
    std::vector<const ManualDiagnosticEvent*> samples;
    for (const auto& event : events) {
        if (event.key == kCaseSampleKey && json::json_equal(json::member_or_null(event.details, "caseId"), case_id)) {
            samples.push_back(&event);
        }
    }
    return samples;
}

// Works on the stored session, not on `cache`, which is only replaced at the end. Needs the lock
// and the transaction that record_validation_case holds around it, because it reads, changes and
// writes back.
Result<ManualDiagnosticsState> record_validation_case_event(const CaseEventInput& input,
                                                            std::optional<ManualDiagnosticSession>& cache,
                                                            const Clock& clock, const uuid::RandomSource& random) {
    auto read = read_manual_diagnostic_session();
    if (!read) return read.failure();
    if (!*read) return fail("Start manual diagnostics first");
    ManualDiagnosticSession session = std::move(**read);
    const json::Value run_id = json::member_or_null(input.details, "runId");
    // The request must name the run that is stored now, so one meant for an earlier report is
    // refused before any case check.
    if (!input.details.is_object() || !run_id.is_string() || run_id.get<std::string>() != session.report_id) {
        return fail("Stale diagnostic run; refresh diagnostic state");
    }
    auto details = input.begin ? begin_details(input, session, random) : end_details(input, session);
    if (!details) return details.failure();
    ManualDiagnosticEvent event = input.begin
                                      ? build_manual_diagnostic_event(kCaseBeginKey, "User test window started", *details, clock)
                                      : build_manual_diagnostic_event(kCaseEndKey, "User test window ended", *details, clock);
    push_manual_diagnostic_event(session, std::move(event));
    // Written before the cache is touched: if the write fails, the cache keeps the session it had
    // and the new event is dropped with the local copy.
    if (auto written = write_manual_diagnostic_session(session, true, clock); !written) return written.failure();
    // Built before the next line moves `session` into the cache.
    ManualDiagnosticsState state = build_manual_diagnostics_state(session);
    cache = std::move(session);
    return state;
}

Result<ManualDiagnosticsState> record_validation_case(const CaseEventInput& input, const Clock& clock,
                                                      Sleeper& sleeper) {
    auto& state = process_session_state();
    // Held until the function returns, so state.cache is replaced under the lock and the
    // transaction runs inside it.
    auto recorder = state.recorder.lock();
    if (!recorder) return fail("manual recorder unavailable");
    auto recorded = with_session_transaction(sleeper, [&]() -> Result<ManualDiagnosticsState> {
        return record_validation_case_event(input, state.cache, clock);
    });
    // Set only after the event is recorded; a failure leaves the flag as it was.
    if (recorded) state.active.store(true);
    return recorded;
}

}  // namespace pyrrox::manual_diagnostics::store
