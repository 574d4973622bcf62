// The diagnostic system snapshot of one phase of a diagnostic run: what the
// machine looks like from the client's side (managed kernel processes and the
// owners of the kernel's ports, filter sets, system proxy, route state, TUN
// alias and adapters, the native topology and the startup-recovery outcome),
// as one JSON object. It only observes; every failed observation is a line of
// "collectionErrors" and a fallback value, never a failure of the call.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "platform/files.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_assembly {

// What the snapshot takes besides the machine; empty members are the
// system clock and the report's own value form.
struct SystemSnapshotSeams {
    const Clock* clock = nullptr;
    std::function<Result<json::Value>(const recovery_records::StartupRecoveryReport&)> serialize_recovery_report;
};

// `native_snapshot` is used (copied) when it is an object; otherwise one is
// captured under `label`. `resource_dir` is where the kernel's "binaries"
// folder lies (the installation's when absent).
json::Value collect_diagnostic_system_snapshot(const std::string& label,
                                               const std::optional<platform::Path>& resource_dir,
                                               const json::Value& native_snapshot,
                                               const SystemSnapshotSeams& seams = {});

}  // namespace pyrrox::diagnostic_assembly
