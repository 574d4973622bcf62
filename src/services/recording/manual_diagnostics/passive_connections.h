// Passive samples of an open validation test case: the kernel's connection
// list, as the traffic observer read it, reduced to target labels, outbound
// tags and digests that compare only within one recording, and recorded as a
// "validation.connections" event of that case. No host, connection id or rule
// text is kept in the clear.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/recording/manual_diagnostics/session_records.h"
#include "vocabulary/result.h"

namespace pyrrox::manual_diagnostics::store {

// The most connections one sample examines.
inline constexpr std::size_t kSampledConnections = 32;

// How many samples the session holds for the case of `case_details`.
std::size_t count_validation_samples(const std::vector<ManualDiagnosticEvent>& events, const json::Value& case_details);

// The evidence of one kernel list: without a list the limited form
// (`reason` "connections-field-unavailable"); else the observed form over
// its first 32 connections, each with its label (the host's, after trailing
// dots and ASCII capitals are taken off; "other-redacted" without one), its
// first known outbound tag, the SHA-256 of "<runId>:<id>" and of
// "<runId>:<rule>", and its byte counts. A member of any other type gives
// null. Never fails.
json::Value classify_validation_connections(const std::optional<json::Value>& connections, std::string_view run_id,
                                            const Clock& clock = system_clock());

// Records one sample for the case `case_id` of the recording `binding`
// names: true when recorded. False, nothing written: a malformed binding,
// another recording, no open case or another one, a case already holding 128
// samples. Failures: "manual_diagnostic_recorder_unavailable",
// "failed to lock manual diagnostics process transaction", and the lock
// file's, the read's and the write's as they are (the cache unchanged). The
// sample is stable when the two readings around the kernel request agree and
// the later one is the case's begin identity.
Result<bool> record_passive_validation_connections(const ManualDiagnosticBinding& binding,
                                                   const std::optional<json::Value>& connections,
                                                   const json::Value& evidence_before,
                                                   const json::Value& evidence_after, const json::Value& case_id,
                                                   const Clock& clock = system_clock(),
                                                   Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::manual_diagnostics::store
