// What the section tests over real connection runs share: the simulated
// machine's command line, a WinHTTP that reports no proxy, and a section's
// items by name and as text for a failing expectation.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/status.h"
#include "services/network/windows_native/native_snapshot.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_checks::connection_testing {

inline void sim(const pyrrox::testing::TempMachine& machine, const std::vector<std::string>& args) {
    auto result = pyrrox::testing::run_process(pyrrox::testing::pyrrox_sim_executable(), args, machine.environment());
    ASSERT_EQ(result.exit_code, 0) << args[0] << " " << args[1] << ": " << result.err;
}

// WinHTTP as a machine without any proxy answers it.
inline windows_native::SnapshotSources quiet_proxy_sources() {
    windows_native::SnapshotSources sources;
    sources.proxy.current_user_ie = [] {
        return Result<windows_native::IeProxySettings>(windows_native::IeProxySettings{});
    };
    sources.proxy.default_winhttp = [] {
        return Result<windows_native::DefaultProxySettings>(windows_native::DefaultProxySettings{1, "", ""});
    };
    return sources;
}

inline const diagnostic_model::DiagnosticCheckResult& item_of(const diagnostic_model::DiagnosticSection& section,
                                                              const std::string& name) {
    for (const auto& item : section.items) {
        if (item.name == name) return item;
    }
    static const diagnostic_model::DiagnosticCheckResult none;
    ADD_FAILURE() << "no item " << name;
    return none;
}

inline std::string describe(const diagnostic_model::DiagnosticSection& section) {
    std::string text;
    for (const auto& item : section.items) {
        text += item.name + ": " + std::string(diagnostic_model::json_text(item.status)) + " " + item.message + "\n";
    }
    return text;
}

}  // namespace pyrrox::diagnostic_checks::connection_testing
