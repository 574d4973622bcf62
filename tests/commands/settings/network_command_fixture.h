// What the settings and network-check command tests share: the dispatcher on
// the recording shell with the GUI's managed states, on a temporary machine,
// and a startup recovery report that lets network requests out (so the
// startup network gate passes without running a recovery).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatcher/dispatcher.h"
#include "commands/shell/app_handle.h"
#include "foundation/worker_pool.h"
#include "runtime_state/runtime_view.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "support/fake_desktop_shell.h"
#include "support/manual_diagnostics_double.h"
#include "support/temp_machine.h"

namespace pyrrox::commands::settings::testing_support {

inline constexpr const char* kCommandPage = "pyrrox-app://localhost/index.html";

inline void allow_network_requests() {
    recovery_records::StartupRecoveryReport report;
    report.status = startup_recovery::StartupRecoveryStatus::Clean;
    report.network_requests_allowed = true;
    report.recovery_revision = 1;
    report.started_at = "2025-03-04T05:06:07+00:00";
    report.finished_at = "2025-03-04T05:06:08+00:00";
    recovery_records::write_startup_recovery_report(report);
}

class CommandDispatch : public ::testing::Test {
protected:
    CommandDispatch() {
        states.manage(shared, "SharedState");
        states.manage(process, "KernelProcessState");
        states.manage(std::make_shared<TrafficStatsState>(), "TrafficStatsState");
        shell.set_invoke_handler(app::dispatcher::invoke_handler(handle));
    }
    ~CommandDispatch() override {
        EXPECT_EQ(operation_gate::lock_diagnostics_operation_gate()->active_operations, 0u);
    }

    // "ok: <answer>" or "failed: <text>".
    std::string call(const std::string& command, nlohmann::json payload = nlohmann::json::object()) {
        auto answer = shell.invoke("main", command, std::move(payload), kCommandPage);
        if (!answer->wait()) return "no answer";
        return (answer->ok() ? "ok: " : "failed: ") + answer->body();
    }
    nlohmann::json ok_json(const std::string& command, nlohmann::json payload = nlohmann::json::object()) {
        const std::string answer = call(command, std::move(payload));
        EXPECT_TRUE(answer.starts_with("ok: ")) << command << ": " << answer;
        return answer.starts_with("ok: ") ? nlohmann::json::parse(answer.substr(4)) : nlohmann::json();
    }

    pyrrox::testing::TempMachine machine;
    pyrrox::testing::ManualDiagnosticsDoubleScope diagnostics;
    pyrrox::testing::FakeDesktopShell shell;
    std::shared_ptr<runtime_state::SharedState> shared = std::make_shared<runtime_state::SharedState>();
    std::shared_ptr<kernel_process::KernelProcessState> process = std::make_shared<kernel_process::KernelProcessState>();
    ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 2, 4, 0, std::chrono::milliseconds(1000)}};
    AppHandle handle{shell, states, tasks, blocking};
};

// The keys of an answer's object in the order they were written.
inline std::vector<std::string> keys_in_order(const std::string& object_text) {
    std::vector<std::string> keys;
    nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(object_text);
    for (const auto& [key, value] : parsed.items()) keys.push_back(key);
    return keys;
}

}  // namespace pyrrox::commands::settings::testing_support
