/*
 * Gathers what identifies the node and the machine a run saw, then makes a copy of the built
 * sections with those identities taken out. One collector reads the typed runner input and the
 * other a raw JSON document, and both fill the same kind of identity. The identity must be
 * complete before the copy starts, since every item is checked against the whole of it. Within the
 * copy the general redaction comes first and the identity removal works on its result.
 */
#include "services/diagnostics/runner/report_redaction.h"

#include <utility>

#include "services/diagnostics/evidence/value_normalizer.h"
#include "services/diagnostics/lookups/node_lookups.h"
#include "services/recording/redaction/diagnostic_value_redaction.h"

namespace pyrrox::diagnostic_runner {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticSection;

std::string_view redaction_policy(bool debug) { return debug ? kDebugRedactionPolicy : kDefaultRedactionPolicy; }

diagnostic_redaction::NodeIdentity run_node_identity(const diagnostic_model::RunnerInput& input) {
    diagnostic_redaction::NodeIdentity identity;
    // The active node can differ between snapshots, so identities are added up from all three
    // instead of stopping at the first node found.
    for (const json::Value* snapshot : {&input.before_runtime, &input.after_runtime, &input.final_runtime}) {
        if (auto node = diagnostic_lookups::find_active_node(*snapshot)) {
            identity.add(diagnostic_redaction::node_identity_of(*node));
        }
        // Read even when the snapshot has no active node, so a pinned address is still collected
        // from a runtime that lists none.
        if (snapshot->is_object()) identity.add_connect_state(json::member_or_null(*snapshot, "nodeConnectState"));
    }
    // The machine's own addresses, wherever the run saw its network: the
    // runtime's base networks and signatures, the system snapshots' rows,
    // the attempt trace and the records of the session and the recovery.
    for (const json::Value* part :
         {&input.before_runtime, &input.after_runtime, &input.final_runtime, &input.dns_debug_before,
          &input.dns_debug_after, &input.system_snapshot_before, &input.system_snapshot_after,
          &input.system_snapshot_final, &input.system_takeover_wait, &input.residue_snapshot_before,
          &input.residue_snapshot_after, &input.residue_snapshot_final, &input.runtime_attempt_trace,
          &input.session_diagnostics, &input.connection_attempt_result, &input.recovery_result,
          &input.node_selection_invariant, &input.diagnostic_timeline}) {
        identity.add_local_network(*part);
    }
    return identity;
}

diagnostic_redaction::NodeIdentity document_node_identity(const json::Value& document) {
    diagnostic_redaction::NodeIdentity identity;
    // Anything but an object gives an empty identity, so the caller needs no check of its own.
    if (!document.is_object()) return identity;
    for (const char* member : {"beforeRuntime", "afterRuntime", "finalRuntime"}) {
        const json::Value snapshot = json::member_or_null(document, member);
        if (auto node = diagnostic_lookups::find_active_node(snapshot)) {
            identity.add(diagnostic_redaction::node_identity_of(*node));
        }
        if (snapshot.is_object()) identity.add_connect_state(json::member_or_null(snapshot, "nodeConnectState"));
    }
    // The document is handed over whole here, where the typed input has its parts listed one by
    // one.
    identity.add_local_network(document);
    return identity;
}

std::vector<DiagnosticSection> redacted_sections(std::vector<DiagnosticSection> sections, bool debug,
                                                 const diagnostic_redaction::NodeIdentity& identity) {
    namespace redaction = diagnostic_redaction;
    std::vector<DiagnosticSection> copy;
    copy.reserve(sections.size());
    for (DiagnosticSection& section : sections) {
        DiagnosticSection redacted;
        redacted.key = std::move(section.key);
        redacted.title = std::move(section.title);
        redacted.status = section.status;
        redacted.duration_ms = section.duration_ms;
        redacted.items.reserve(section.items.size());
        for (const DiagnosticCheckResult& item : section.items) {
            // The normaliser returns a new value and leaves the item as it was; the identity
            // removal then edits that new value in place.
            json::Value details = diagnostic_evidence::normalize_diagnostic_value(item.details, "details", debug);
            redaction::redact_node_identities_in(details, identity, debug);
            // The name is redacted as a value under a key and the message as running text, so the
            // two take different calls. No other argument reads the details, so moving them in the
            // same call does not depend on the order of evaluation.
            redacted.items.push_back(DiagnosticCheckResult::make(
                redaction::redact_node_identities(redaction::redact_diagnostic_value(item.name, "name", debug),
                                                  identity, debug),
                item.status,
                redaction::redact_node_identities(redaction::redact_free_text(item.message, debug), identity, debug),
                std::move(details)));
        }
        copy.push_back(std::move(redacted));
    }
    return copy;
}

}  // namespace pyrrox::diagnostic_runner
