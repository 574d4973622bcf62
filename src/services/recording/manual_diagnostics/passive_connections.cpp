#include "services/recording/manual_diagnostics/passive_connections.h"

#include <array>
#include <string>
#include <utility>

#include "foundation/json/kind_equal.h"
#include "foundation/sha256.h"
#include "foundation/timestamp.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "services/recording/manual_diagnostics/validation_cases.h"
#include "services/recording/manual_diagnostics/validation_target_labels.h"
#include "services/recording/redaction/json_secret_redaction.h"

namespace pyrrox::manual_diagnostics::store {
namespace {

constexpr std::array<std::string_view, 6> kKnownOutbounds = {"direct",      "blocked",      "direct-lan",
                                                             "direct-dns",  "blocked-quic", "selected-proxy"};
constexpr std::string_view kSnapshotScope =
    "passive-window-snapshot; may include pre-existing/background connections; not request-complete or per-request "
    "TTFB";

json::Value observed_outbound(const json::Value& connection) {
    const json::Value chains = json::member_or_null(connection, "chains");
    if (!chains.is_array()) return nullptr;
    for (const json::Value& tag : chains) {
        if (!tag.is_string()) continue;
        for (std::string_view known : kKnownOutbounds) {
            if (tag.get_ref<const std::string&>() == known) return std::string(known);
        }
    }
    return nullptr;
}

std::string_view connection_label(const json::Value& connection) {
    const json::Value host = json::member_or_null(json::member_or_null(connection, "metadata"), "host");
    if (!host.is_string()) return kOtherRedactedLabel;
    std::string normal = host.get<std::string>();
    while (!normal.empty() && normal.back() == '.') normal.pop_back();
    for (char& c : normal) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return host_label_of(normal).value_or(kOtherRedactedLabel);
}

json::Value fingerprint(const json::Value& connection, std::string_view member, std::string_view run_id) {
    const json::Value text = json::member_or_null(connection, member);
    if (!text.is_string()) return nullptr;
    std::string joined(run_id);
    joined += ':';
    joined += text.get_ref<const std::string&>();
    return sha256_hex(joined);
}

json::Value byte_count(const json::Value& connection, std::string_view member) {
    const json::Value count = json::member_or_null(connection, member);
    if (count.is_number_unsigned()) return count;
    if (count.is_number_integer() && count.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(count.get<std::int64_t>());
    }
    return nullptr;
}

json::Value connection_sample(const json::Value& connection, std::string_view run_id) {
    return json::Value{{"connectionFingerprint", fingerprint(connection, "id", run_id)},
                       {"downloadBytes", byte_count(connection, "download")},
                       {"evidenceSource", "clash-api-connections.chains"},
                       {"observedOutbound", observed_outbound(connection)},
                       {"ruleFingerprint", fingerprint(connection, "rule", run_id)},
                       {"rulePayloadCaptured", false},
                       {"targetLabel", connection_label(connection)},
                       {"ttfbMs", nullptr},
                       {"uploadBytes", byte_count(connection, "upload")}};
}

bool is_fit_binding(const ManualDiagnosticBinding& binding) {
    return is_valid_report_id(binding.report_id) && binding.started_at.size() <= 64 &&
           timestamp::parse_rfc3339(binding.started_at).has_value();
}

Result<bool> record_under_locks(ProcessSessionState& state, const ManualDiagnosticBinding& binding,
                                const std::optional<json::Value>& connections, const json::Value& evidence_before,
                                const json::Value& evidence_after, const json::Value& case_id, const Clock& clock) {
    auto read = read_manual_diagnostic_session();
    if (!read) return read.failure();
    if (!*read) return false;
    ManualDiagnosticSession session = std::move(**read);
    if (session.report_id != binding.report_id || session.started_at != binding.started_at) return false;
    const ManualDiagnosticEvent* open = find_active_validation_case(session.events);
    if (!open) return false;
    const json::Value open_case_id = json::member_or_null(open->details, "caseId");
    if (!json::json_equal(open_case_id, case_id)) return false;
    if (count_validation_samples(session.events, open->details) >= kValidationSampleCap) return false;
    // The begin identity was stored redacted: the later reading is compared in
    // that same form.
    const bool stable =
        json::json_equal(evidence_before, evidence_after) &&
        json::json_equal(diagnostic_redaction::redact_json_secrets(evidence_after),
                         json::member_or_null(open->details, "identity"));
    json::Value details{{"caseId", open_case_id},
                        {"collectionSource", "background-read-only-api"},
                        {"evidence", classify_validation_connections(connections, session.report_id, clock)},
                        {"identity", evidence_after},
                        {"identityStable", stable},
                        {"runId", session.report_id}};
    push_manual_diagnostic_event(
        session, build_manual_diagnostic_event(kCaseSampleKey, "Passive kernel connection observation", details, clock));
    if (auto written = write_manual_diagnostic_session(session, false, clock); !written) return written.failure();
    state.cache = std::move(session);
    return true;
}

}  // namespace

std::size_t count_validation_samples(const std::vector<ManualDiagnosticEvent>& events, const json::Value& case_details) {
    return validation_case_samples(events, case_details).size();
}

json::Value classify_validation_connections(const std::optional<json::Value>& connections, std::string_view run_id,
                                            const Clock& clock) {
    if (!connections || !connections->is_array()) {
        return json::Value{
            {"reason", "connections-field-unavailable"}, {"samples", json::Value::array()}, {"status", "Limited"}};
    }
    const std::size_t count = connections->size();
    json::Value samples = json::Value::array();
    for (std::size_t i = 0; i < count && i < kSampledConnections; ++i) {
        samples.push_back(connection_sample((*connections)[i], run_id));
    }
    return json::Value{{"connectionCount", static_cast<std::uint64_t>(count)},
                       {"omittedCount", static_cast<std::uint64_t>(count > kSampledConnections ? count - kSampledConnections : 0)},
                       {"sampledAt", timestamp::format_record_time(clock.wall_now())},
                       {"samples", std::move(samples)},
                       {"scope", kSnapshotScope},
                       {"shortConnectionsMayBeMissed", true},
                       {"status", "observed"}};
}

Result<bool> record_passive_validation_connections(const ManualDiagnosticBinding& binding,
                                                   const std::optional<json::Value>& connections,
                                                   const json::Value& evidence_before,
                                                   const json::Value& evidence_after, const json::Value& case_id,
                                                   const Clock& clock, Sleeper& sleeper) {
    if (!is_fit_binding(binding)) return false;
    auto& state = process_session_state();
    auto recorder = state.recorder.lock();
    if (!recorder) return fail("manual_diagnostic_recorder_unavailable");
    auto recorded = with_session_transaction(sleeper, [&]() -> Result<bool> {
        return record_under_locks(state, binding, connections, evidence_before, evidence_after, case_id, clock);
    });
    if (recorded && *recorded) state.active.store(true);
    return recorded;
}

}  // namespace pyrrox::manual_diagnostics::store
