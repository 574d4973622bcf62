// The runner input: the one document through which a one-click diagnostics
// run hands what it collected to the diagnostic runner. Six fields are typed;
// the other forty are free JSON values that the sections read leniently. The
// reader fixes only each field's presence and JSON type, through one key table
// in declared order (runner_input.cpp): the order of the array form and of the
// missing-field check.
//
// The document is built in process but read as untrusted: a wrong type, a
// missing field, a short or long array is refused with the reader's exact text
// ("invalid type: integer `5`, expected a string", "missing field
// `appVersion`", "invalid length 4, expected struct RunnerInput with 46
// elements") and no record; nothing is defaulted beyond the table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/record.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_model {

inline constexpr std::size_t kRunnerInputFieldCount = 46;

struct RunnerInput {
    std::string app_version;            // required
    std::string platform;               // required: "windows"
    std::string generated_at;           // required, RFC 3339
    std::string diagnostic_started_at;  // "" when absent
    std::optional<std::string> resource_dir;  // null or absent: none
    // Required (null counts as present).
    json::Value options;
    json::Value before_runtime;
    json::Value after_runtime;
    json::Value final_runtime;
    json::Value settings;
    json::Value dns_debug_before;
    json::Value dns_debug_after;
    json::Value proxy_diagnostics_before;
    json::Value proxy_diagnostics_after;
    json::Value traffic_before;
    json::Value traffic_after;
    // Null when absent.
    json::Value traffic_before_probe;
    json::Value traffic_after_probe;
    json::Value throughput_probe;
    json::Value node_selection_invariant;
    json::Value system_snapshot_before;
    json::Value system_snapshot_after;
    json::Value system_snapshot_final;
    json::Value system_takeover_wait;
    json::Value residue_snapshot_before;
    json::Value residue_snapshot_after;
    json::Value residue_snapshot_final;
    json::Value sing_box_config_summary_after;
    json::Value public_ip_before;
    json::Value public_ip_after_direct;
    json::Value public_ip_after_local_proxy;
    json::Value public_ip_final;
    json::Value public_ipv6_before;
    json::Value public_ipv6_after_direct;
    json::Value public_ipv6_final;
    json::Value diagnostic_timeline;
    json::Value sing_box_diagnostic_logs;
    json::Value media_ab_test;
    json::Value runtime_attempt_trace;
    json::Value security_posture;
    json::Value session_diagnostics;
    json::Value cache_clear;
    json::Value process_launch_audit;
    // Required.
    bool temporary_connection_used = false;
    json::Value connection_attempt_result;
    json::Value recovery_result;

    bool operator==(const RunnerInput&) const = default;

    // Consumes the document: an object member by member in its key order
    // (unknown keys such as `timedOut` skipped, the first bad member ending the
    // read, then the first missing required field in declared order), an array
    // element i into field i. The free values move out, never copied. Fold the
    // legacy keys first (legacy_keys.h).
    static Result<RunnerInput> deserialize(json::Value document);
    // "struct RunnerInput": the expectation for a document that is neither an
    // object nor an array.
    static std::string_view expecting();
    // The 46 members again (`resourceDir` null for none), for the upload payload.
    json::Value to_value() const;
    // The same from a record it consumes: the free values move, none is copied.
    json::Value into_value() &&;

    static const json::RecordSchema<RunnerInput>& schema();
};

// Whether a run's `options` ask for the debug redaction: an object whose
// `redaction` is a text of exactly five bytes equal to "debug" ignoring ASCII
// case; anything else is the default mode.
bool is_debug_redaction(const json::Value& options);

}  // namespace pyrrox::diagnostic_model
