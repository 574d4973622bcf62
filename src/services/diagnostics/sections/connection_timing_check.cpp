#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "services/diagnostics/evaluation/rule_coverage.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/model/json_readers.h"
#include "services/diagnostics/sections/connection_timing.h"
#include "services/diagnostics/sections/runtime_takeover_checks.h"
#include "services/diagnostics/sections/section_json.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::read_unsigned_field;

namespace {

constexpr std::uint64_t kSetupWarnMs = 12'000;
constexpr std::uint64_t kSetupFailMs = 45'000;
// A day: a sum at or above it is no sample.
constexpr std::uint64_t kSampleCeilingMs = 86'400'000;

constexpr std::string_view kNoOwnedSample = "No session-owned connection timing sample was available";
constexpr std::string_view kSetupSlow = "Connection setup took longer than the expected 12s target";

std::optional<std::string> text_of(const json::Value& object, std::string_view key) {
    return diagnostic_model::first_string_field(object, {key});
}

bool is_settled_status(const std::optional<std::string>& status) {
    return status == "connected" || status == "degraded";
}

// What ties the after-connect runtime to this run, and what can be claimed of it.
struct TimingOwnership {
    bool attempted = false;
    bool owned_attempt = false;
    bool reused_session = false;
    bool verified = false;
};

TimingOwnership judge_ownership(const diagnostic_model::RunnerInput& input, const std::optional<std::string>& status) {
    const json::Value& after = input.after_runtime;
    const json::Value& before = input.before_runtime;
    const json::Value& timeline = input.diagnostic_timeline;
    const json::Value& invariant = input.node_selection_invariant;
    TimingOwnership o;
    o.attempted = read_unsigned_field(timeline, {"connectCommandMs"}) ||
                  read_unsigned_field(timeline, {"waitForConnectedMs"}) || input.temporary_connection_used ||
                  status == "failed" || status == "connected";

    const auto intent_revision = read_unsigned_field(after, {"intentRevision"});
    const auto applied_revision = read_unsigned_field(after, {"appliedIntentRevision"});
    const bool settled = diagnostic_model::read_bool_field(after, {"sessionActive"}) == true &&
                         is_settled_status(text_of(after, "runtimeStatus")) && intent_revision && applied_revision &&
                         *intent_revision == *applied_revision;

    auto owned_revision = read_unsigned_field(invariant, {"diagnosticOwnedIntentRevision"});
    if (!owned_revision) owned_revision = read_unsigned_field(input.connection_attempt_result, {"diagnosticOwnedIntentRevision"});
    const auto connection_started = diagnostic_evaluation::string_at_path(after, {"connectionStartedAt"});
    const auto started_after_run = elapsed_ms_between(input.diagnostic_started_at, connection_started);
    o.owned_attempt = status == "connected" && owned_revision && intent_revision && *owned_revision == *intent_revision &&
                      same_non_empty_text(text_of(invariant, "selectedNodeIdDuring"), text_of(after, "activeNodeId")) &&
                      started_after_run && *started_after_run >= 0;

    o.reused_session = status && !o.attempted && *status == "reused-existing-session" &&
                       diagnostic_model::read_bool_field(before, {"sessionActive"}) == true &&
                       is_settled_status(text_of(before, "runtimeStatus")) &&
                       runtime_identity_unchanged(kRuntimeIdentityKeys, input);
    o.verified = settled && (o.owned_attempt || o.reused_session);
    return o;
}

}  // namespace

DiagnosticCheckResult build_connection_timing_check(const diagnostic_model::RunnerInput& input) {
    const json::Value& after = input.after_runtime;
    const json::Value& timeline = input.diagnostic_timeline;
    const auto captured_at = diagnostic_evaluation::string_at_path(after, {"sessionBaseline", "capturedAt"});
    const auto connection_started = text_of(after, "connectionStartedAt");
    const auto baseline_to_connected = elapsed_ms_between(captured_at, connection_started);
    const auto connect_command = read_unsigned_field(timeline, {"connectCommandMs"});
    const auto wait_for_connected = read_unsigned_field(timeline, {"waitForConnectedMs"});
    const auto status = text_of(input.connection_attempt_result, "status");
    const bool attempt_failed = status == "failed";
    const TimingOwnership ownership = judge_ownership(input, status);

    std::optional<std::uint64_t> sample;
    if (connect_command && wait_for_connected && *wait_for_connected <= std::numeric_limits<std::uint64_t>::max() - *connect_command) {
        const std::uint64_t sum = *connect_command + *wait_for_connected;
        // A reused session never yields a sample: only the owned attempt does.
        if (sum < kSampleCeilingMs && ownership.verified && ownership.owned_attempt) sample = sum;
    }

    DiagnosticStatus verdict = DiagnosticStatus::Skipped;
    std::string_view message = "No connection was attempted; diagnostic collection time is not connection setup time";
    if (attempt_failed) {
        verdict = DiagnosticStatus::Fail;
        message = "The diagnostic connection attempt failed; no successful setup timing is claimed";
    } else if (sample && *sample >= kSetupFailMs) {
        verdict = DiagnosticStatus::Fail;
        message = kSetupSlow;
    } else if (sample && *sample >= kSetupWarnMs) {
        verdict = DiagnosticStatus::Warn;
        message = kSetupSlow;
    } else if (sample) {
        verdict = DiagnosticStatus::Pass;
        message = "Connection setup timing is within the expected range";
    } else if (ownership.attempted || status == "reused-existing-session") {
        verdict = DiagnosticStatus::Limited;
        message = kNoOwnedSample;
    }

    json::Value details = json::Value::object();
    details["baselineToConnectedMs"] = value_or_null(baseline_to_connected);
    details["observedConnectionMs"] = value_or_null(sample);
    details["requestToConnectedMs"] = value_or_null(sample);
    details["sampleOwnershipVerified"] = ownership.verified;
    details["timingBasis"] = sample                    ? "owned-request-command-plus-wait"
                             : ownership.reused_session ? "historical-phase-only"
                                                        : "unavailable";
    details["connectionAttempted"] = ownership.attempted;
    details["connectionAttemptResult"] = input.connection_attempt_result;
    details["preConnectionDiagnosticsMs"] = value_or_null(read_unsigned_field(timeline, {"preConnectionDiagnosticsMs"}));
    details["connectCommandMs"] = value_or_null(connect_command);
    details["waitForConnectedMs"] = value_or_null(wait_for_connected);
    details["totalUntilAfterSnapshotMs"] = value_or_null(read_unsigned_field(timeline, {"totalUntilAfterSnapshotMs"}));
    details["timeline"] = timeline;
    details["waitForConnectedTrace"] = copy_at_path(timeline, {"waitForConnectedTrace"});
    details["waitForOffTrace"] = copy_at_path(timeline, {"waitForOffTrace"});
    details["sessionBaselineCapturedAt"] = value_or_null(captured_at);
    details["connectionStartedAt"] = value_or_null(connection_started);
    const bool runtime_evidence = sample || attempt_failed;
    return DiagnosticCheckResult::make(
        "connection-timing", verdict, std::string(message),
        diagnostic_model::annotate_check_details(std::move(details), runtime_evidence ? "runtime" : "observability",
                                                 runtime_evidence ? "high" : "medium",
                                                 "runtimeSession+diagnosticTimeline"));
}

}  // namespace pyrrox::diagnostic_sections
