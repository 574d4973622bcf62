// The fixed projections of a runner input that the fallback report carries:
// a runtime snapshot's ten members, the throughput comparison record that
// keeps the probe's raw timing, and the node selection invariant's 18
// members. Each value is a whole copy (a number keeps its kind), null where
// the source lacks it; nothing is derived and none fails. Pure.
#pragma once

#include <string_view>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_assembly {

// The ten members of the snapshot under `member` ("beforeRuntime",
// "afterRuntime", "finalRuntime"): state, proxy settings, session, reasons,
// enforcement and proxy health.
json::Value summarize_runtime_snapshot(const json::Value& input, std::string_view member);

// The "tcp-throughput-comparison-v1" record of a report that failed to build:
// fixed texts, 27 members of `throughputProbe`, its baseline and the log evidence.
json::Value build_fallback_throughput_comparison(const json::Value& input);

// 18 members of `nodeSelectionInvariant`, keys compared byte for byte.
json::Value summarize_node_selection_invariant(const json::Value& input);

// The member `key` of `object` when both exist, as a copy; none otherwise.
// The log evidence rule: `singBoxDiagnosticLogs` when present (null too),
// only then `xrayDiagnosticLogs`; never the `kernel…` name.
json::Value fallback_log_evidence(const json::Value& input);

// A copy of each of `names` from `source` (null where it lacks one or is no object).
json::Value project_members(const json::Value& source, std::initializer_list<std::string_view> names);

}  // namespace pyrrox::diagnostic_assembly
