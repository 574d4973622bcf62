/*
 * Grades the after-connect snapshot from the shared takeover inputs and reports when and from
 * which source each of the three snapshots came. The warnings and command errors it shows were
 * extracted earlier by `read_takeover_inputs`, so the later checks quote the same lists.
 */
#include "services/diagnostics/checks/snapshot_availability.h"

#include <string>

#include "services/diagnostics/evaluation/adapter_readers.h"
#include "services/diagnostics/evaluation/tun_route_readers.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/annotation.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

// Gives the collection time as text or JSON null, so the three time keys appear in the details
// even when a snapshot is absent.
json::Value collected_at(const json::Value& snapshot) {
    const std::string* text = diagnostic_lookups::string_member(snapshot, "collectedAt");
    return text == nullptr ? json::Value(nullptr) : json::Value(*text);
}

}  // namespace

// The result is Pass or Limited, not Fail: a missing snapshot limits what can be observed and
// proves nothing about the takeover itself.
DiagnosticCheckResult check_snapshot_availability(const TakeoverInputs& shared) {
    const auto& input = shared.input;
    const json::Value& after = shared.after();

    DiagnosticStatus status = DiagnosticStatus::Pass;
    std::string message = "Native system network snapshots were collected at runtime checkpoints";
    // Tested before the warnings, because a missing snapshot has none and would otherwise pass
    // this far as if it had been collected without trouble.
    if (!after.is_object()) {
        status = DiagnosticStatus::Limited;
        // Either sign is enough: one entry in the warnings list gives Limited even when the
        // snapshot reports no errors.
        message = "System network snapshots are missing; route takeover cannot be verified from native observations";
    } else if (!shared.after_warnings.empty() || diagnostic_evaluation::snapshot_has_errors(after)) {
        status = DiagnosticStatus::Limited;
        message =
            "System network snapshots were collected, but observation warnings or collection errors were reported";
    }

    using diagnostic_evaluation::snapshot_source_or_unknown;
    // The before and final snapshots appear here only as evidence; neither has touched the status
    // by this point.
    json::Value details = json::Value::object();
    details["beforeCollectedAt"] = collected_at(input.system_snapshot_before);
    details["afterCollectedAt"] = collected_at(after);
    details["finalCollectedAt"] = collected_at(input.system_snapshot_final);
    details["beforeSource"] = snapshot_source_or_unknown(input.system_snapshot_before);
    details["afterSource"] = snapshot_source_or_unknown(after);
    details["finalSource"] = snapshot_source_or_unknown(input.system_snapshot_final);
    details["afterWarnings"] = to_array(shared.after_warnings);
    details["afterCommandErrors"] = to_array(shared.after_command_errors);
    details["waitStatus"] = json::or_null(shared.wait_status);
    details["systemTakeoverWait"] = input.system_takeover_wait;
    // Confidence follows the source, not the status: a native snapshot with one warning is Limited
    // with "high", and a snapshot from another source without warnings is Pass with "medium".
    return DiagnosticCheckResult::make("snapshot-availability", status, std::move(message),
                                       diagnostic_model::annotate_check_details(
                                           std::move(details), "observability",
                                           is_native_after_snapshot(after) ? "high" : "medium", "nativeWindowsApi"));
}

}  // namespace pyrrox::diagnostic_checks
