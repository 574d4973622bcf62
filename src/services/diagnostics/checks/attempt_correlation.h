// Each runtime attempt placed on the throughput probe's time line: whether
// some sample window overlaps it (both bounds inclusive, to the nanosecond),
// and the rates of the nearest windows wholly before and after it. The
// document "runtime-attempt-throughput-correlation-v1" is temporal evidence
// only and says so in its `note`. Pure; never fails: missing or malformed
// input shows in its counts, nulls and status.
#pragma once

#include "foundation/json/value.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_checks {

// Windows: the probe start moved by each `sampleWindows` entry's whole,
// non-negative `startOffsetMs` and `endOffsetMs` (end not below start),
// indexed over all entries; any other entry, or one whose instants leave the
// years 0000 to 9999, is invalid. Attempts: `collect_attempt_summaries` of the
// trace, each placed by its record and events. The status is "pass" only with
// a ready probe window, at least one window and no invalid one.
json::Value correlate_attempts_with_throughput(const diagnostic_model::RunnerInput& input);

}  // namespace pyrrox::diagnostic_checks
