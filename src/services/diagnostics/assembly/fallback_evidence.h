// The evidence a fallback report carries: a fixed projection of the runner
// input as it was handed in (the connection attempt, the recovery, the
// timeline, the kernel log evidence, the attempt trace, the probe's raw
// figures, three runtime summaries, the configuration summary's status and
// rule checks, and the two derived records), passed once through the report
// normaliser so it is redacted by the same rules as a runner report. Pure.
#pragma once

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_assembly {

// The 14 members, always present; never fails, whatever `input` is.
json::Value build_fallback_evidence(const json::Value& input);

// The attempt's six copies, `errorPresent` and `hostStartErrorPresent` (a
// member that exists and is not null), and `traceStatus` at "/trace/status".
json::Value fallback_connection_attempt(const json::Value& input);

}  // namespace pyrrox::diagnostic_assembly
