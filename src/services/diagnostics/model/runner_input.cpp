/*
 * Turns a run's document into a typed record and back, and reads the redaction choice from its
 * options. One key table drives both directions, so a field added to the struct also needs a row
 * here, at the position it has in the array form. Reading consumes the document and moves the free
 * values into the record; writing either leaves the record intact (to_value) or moves them out of
 * one that is given up (into_value). Legacy keys must be folded beforehand: the table knows just
 * the current names, and a value under an old one would be skipped.
 */
#include "services/diagnostics/model/runner_input.h"

#include <utility>

#include "foundation/json/record_take.h"

namespace pyrrox::diagnostic_model {

using json::Absence;
using json::field;
using json::taken_field;
namespace kind = json::kind;

// Positions 0 to 45. Texts refuse null; `resourceDir` takes a string or null
// and, absent from an object, is none, but the array form must hold it; the
// free values take anything, null included, and move out of the document.
const json::RecordSchema<RunnerInput>& RunnerInput::schema() {
    using S = RunnerInput;
    // A row's place is its array index: `appVersion` is 0, `options` 5, `temporaryConnectionUsed`
    // 43 and `recoveryResult` 45. Inserting or moving a row shifts the later ones in the array
    // form and can change which missing field is named first; a new row also has to be counted in
    // kRunnerInputFieldCount.
    static const auto& s = *new json::RecordSchema<S>(
        "RunnerInput",
        {
            field<&S::app_version, kind::Text>("appVersion", Absence::Required),
            field<&S::platform, kind::Text>("platform", Absence::Required),
            field<&S::generated_at, kind::Text>("generatedAt", Absence::Required),
            field<&S::diagnostic_started_at, kind::Text>("diagnosticStartedAt", Absence::Default),
            field<&S::resource_dir, kind::OptText>("resourceDir", Absence::Absent),
            taken_field<&S::options>("options", Absence::Required),
            taken_field<&S::before_runtime>("beforeRuntime", Absence::Required),
            taken_field<&S::after_runtime>("afterRuntime", Absence::Required),
            taken_field<&S::final_runtime>("finalRuntime", Absence::Required),
            taken_field<&S::settings>("settings", Absence::Required),
            taken_field<&S::dns_debug_before>("dnsDebugBefore", Absence::Required),
            taken_field<&S::dns_debug_after>("dnsDebugAfter", Absence::Required),
            taken_field<&S::proxy_diagnostics_before>("proxyDiagnosticsBefore", Absence::Required),
            taken_field<&S::proxy_diagnostics_after>("proxyDiagnosticsAfter", Absence::Required),
            taken_field<&S::traffic_before>("trafficBefore", Absence::Required),
            taken_field<&S::traffic_after>("trafficAfter", Absence::Required),
            taken_field<&S::traffic_before_probe>("trafficBeforeProbe", Absence::Default),
            taken_field<&S::traffic_after_probe>("trafficAfterProbe", Absence::Default),
            taken_field<&S::throughput_probe>("throughputProbe", Absence::Default),
            taken_field<&S::node_selection_invariant>("nodeSelectionInvariant", Absence::Default),
            taken_field<&S::system_snapshot_before>("systemSnapshotBefore", Absence::Default),
            taken_field<&S::system_snapshot_after>("systemSnapshotAfter", Absence::Default),
            taken_field<&S::system_snapshot_final>("systemSnapshotFinal", Absence::Default),
            taken_field<&S::system_takeover_wait>("systemTakeoverWait", Absence::Default),
            taken_field<&S::residue_snapshot_before>("residueSnapshotBefore", Absence::Default),
            taken_field<&S::residue_snapshot_after>("residueSnapshotAfter", Absence::Default),
            taken_field<&S::residue_snapshot_final>("residueSnapshotFinal", Absence::Default),
            taken_field<&S::sing_box_config_summary_after>("singBoxConfigSummaryAfter", Absence::Default),
            taken_field<&S::public_ip_before>("publicIpBefore", Absence::Default),
            taken_field<&S::public_ip_after_direct>("publicIpAfterDirect", Absence::Default),
            taken_field<&S::public_ip_after_local_proxy>("publicIpAfterLocalProxy", Absence::Default),
            taken_field<&S::public_ip_final>("publicIpFinal", Absence::Default),
            taken_field<&S::public_ipv6_before>("publicIpv6Before", Absence::Default),
            taken_field<&S::public_ipv6_after_direct>("publicIpv6AfterDirect", Absence::Default),
            taken_field<&S::public_ipv6_final>("publicIpv6Final", Absence::Default),
            taken_field<&S::diagnostic_timeline>("diagnosticTimeline", Absence::Default),
            taken_field<&S::sing_box_diagnostic_logs>("singBoxDiagnosticLogs", Absence::Default),
            taken_field<&S::media_ab_test>("mediaAbTest", Absence::Default),
            taken_field<&S::runtime_attempt_trace>("runtimeAttemptTrace", Absence::Default),
            taken_field<&S::security_posture>("securityPosture", Absence::Default),
            taken_field<&S::session_diagnostics>("sessionDiagnostics", Absence::Default),
            taken_field<&S::cache_clear>("cacheClear", Absence::Default),
            taken_field<&S::process_launch_audit>("processLaunchAudit", Absence::Default),
            field<&S::temporary_connection_used, kind::Bool>("temporaryConnectionUsed", Absence::Required),
            taken_field<&S::connection_attempt_result>("connectionAttemptResult", Absence::Required),
            taken_field<&S::recovery_result>("recoveryResult", Absence::Required),
        });
    return s;
}

// Taken by value, so the caller chooses: std::move gives the document up, while an lvalue costs a
// full copy of it.
Result<RunnerInput> RunnerInput::deserialize(json::Value document) {
    auto record = json::record_take_value<RunnerInput>(std::move(document));
    // The reader's failure is turned into the error type Result holds, and no half-filled record
    // leaves.
    if (!record) return record.failure().to_error();
    return std::move(record).value();
}

std::string_view RunnerInput::expecting() { return schema().expecting(); }

json::Value RunnerInput::to_value() const {
    // No field of the table holds a 128-bit number, the one kind that fails.
    auto value = json::record_to_value(*this);
    // The null stands for a failure the table rules out; a new row of a kind that can fail would
    // make it reachable, and the error itself would be lost.
    return value ? std::move(value).value() : json::Value(nullptr);
}

// Callable just on an rvalue, as in `std::move(input).into_value()`; the free values are moved
// out, so read nothing from the record afterwards.
json::Value RunnerInput::into_value() && {
    auto value = json::record_give_value(std::move(*this));
    return value ? std::move(value).value() : json::Value(nullptr);
}

bool is_debug_redaction(const json::Value& options) {
    if (!options.is_object()) return false;
    const auto found = options.find("redaction");
    // The end test comes first, since `found` may not be dereferenced there; a `redaction` of
    // null, true or a number is not debug.
    if (found == options.end() || !found->is_string()) return false;
    constexpr std::string_view kDebug = "debug";
    const std::string& word = found->get_ref<const std::string&>();
    // Also keeps `kDebug[i]` below in range; "debug " with a trailing space has six bytes and is
    // refused.
    if (word.size() != kDebug.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // Folds A to Z alone, without the locale: 'D' is 68, and 68 - 65 + 97 = 100 is 'd'. The
        // constant must stay lower case, as just the input is folded.
        const char c = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
        if (c != kDebug[i]) return false;
    }
    return true;
}

}  // namespace pyrrox::diagnostic_model
