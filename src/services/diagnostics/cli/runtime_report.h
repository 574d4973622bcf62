// The data of "runtime": the settings, the whole runtime state, the kernel's
// listener health, the traffic snapshot, the proxy diagnostics, the system
// snapshot and the kernel configuration's path.
#pragma once

#include <functional>
#include <string>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "runtime_state/runtime_view.h"
#include "services/common/settings/settings_records.h"
#include "services/diagnostics/cli/state_dumps.h"
#include "services/runtime/traffic_stats/traffic_sampler.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_cli {

// The neighbours the report reads; `real()` is this process's own.
struct RuntimeReportSources {
    std::function<Result<settings::SettingsSnapshot>()> load_app_settings;
    // The health a fresh kernel process state reads (a kernel another process
    // runs counts when it owns both listeners).
    std::function<Result<runtime_state::ProxyHealth>()> read_proxy_health;
    std::function<Result<traffic_stats::TrafficSnapshot>()> read_traffic_snapshot;
    std::function<Result<platform::Path>()> kernel_data_dir;

    static RuntimeReportSources real();
};

inline constexpr const char* kSettingsNotLoadedMessage = "settings could not be loaded";

// `proxy_diagnostics` and `system_snapshot` are the values the run collected.
// Settings that fail to load are null, with the failure as `settingsLoadError`.
json::Value collect_runtime_cli_report(const DumpedState& dumped, const std::string& generated_at,
                                       const RuntimeReportSources& sources, json::Value proxy_diagnostics,
                                       json::Value system_snapshot);

}  // namespace pyrrox::diagnostic_cli
