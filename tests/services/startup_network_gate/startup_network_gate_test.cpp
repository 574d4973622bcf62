// The startup network gate over doubles of the local start-up gate, the
// current report and a recovery run.
#include "services/startup_network_gate/startup_network_gate.h"

#include <gtest/gtest.h>

namespace pyrrox::startup_network_gate {
namespace {

using recovery_records::StartupRecoveryReport;
using startup_recovery::StartupRecoveryStatus;

// Calls require_startup_network_gate once for each row of a table and compares both its answer and
// the number of recovery runs it started. A row holds what the three service callbacks hand back:
// the local readiness, the stored report and the report of a run. The helper fills in just a
// status and a permission, and the one report that needs a reason and errors gets them afterwards.
StartupRecoveryReport gate_report(StartupRecoveryStatus status, bool allowed) {
    StartupRecoveryReport report;
    report.status = status;
    report.network_requests_allowed = allowed;
    return report;
}

struct GateCase {
    std::string name;
    Result<void> local_ready;
    StartupRecoveryReport stored;
    StartupRecoveryReport run;
    std::string expected;  // "pass" or the failure text
    // Expected calls of run_recovery. With 0 the gate has to decide before any run, so a right
    // answer that cost a needless run still fails.
    int runs;
};

TEST(StartupNetworkGate, DecidesByLocalStartUpThenTheReportThenARunOfItsOwn) {
    // The quotes, the closing backslash and the line break test the escaping: the gate's text must
    // show the reason and errors quoted, with the break written as a backslash and an n.
    auto denied = gate_report(StartupRecoveryStatus::Residue, false);
    denied.baseline_failure_reason = "route \"default\" missing\\";
    denied.errors = {"wfp: filter \"a\" left", "line\nbreak"};
    auto limited = gate_report(StartupRecoveryStatus::Limited, false);
    // The permission counts only with a status that is terminal. A stored NotStarted report that
    // allows still leads to a run, and a run that ends in NotStarted with permission is refused.
    const std::vector<GateCase> cases = {
        {"local start-up not ready", fail("local_startup_not_ready"),
         gate_report(StartupRecoveryStatus::Clean, true), {}, "local_startup_not_ready", 0},
        {"a report that allows", success(), gate_report(StartupRecoveryStatus::Clean, true), {}, "pass", 0},
        {"a limited report that allows", success(), gate_report(StartupRecoveryStatus::Limited, true), {}, "pass", 0},
        {"not started, the run allows", success(), gate_report(StartupRecoveryStatus::NotStarted, true),
         gate_report(StartupRecoveryStatus::Clean, true), "pass", 1},
        {"denied, the run allows", success(), limited, gate_report(StartupRecoveryStatus::Clean, true), "pass", 1},
        {"the run reaches no terminal state", success(), limited,
         gate_report(StartupRecoveryStatus::NotStarted, true), "startup recovery did not reach a terminal state", 1},
        {"denied with a reason and two errors", success(), limited, denied,
         "startup recovery network gate denied status=Residue reason=Some(\"route \\\"default\\\" missing\\\\\") "
         "errors=[\"wfp: filter \\\"a\\\" left\", \"line\\nbreak\"]",
         1},
        {"denied without a reason or errors", success(), limited, limited,
         "startup recovery network gate denied status=Limited reason=None errors=[]", 1},
    };
    for (const auto& c : cases) {
        int runs = 0;
        StartupNetworkGateServices services;
        services.check_local_startup_ready = [&] { return c.local_ready; };
        services.load_report = [&] { return c.stored; };
        services.run_recovery = [&](kernel_process::KernelProcessState&) {
            ++runs;
            return c.run;
        };
        kernel_process::KernelProcessState kernel;
        auto gate = require_startup_network_gate(kernel, services);
        EXPECT_EQ(gate ? std::string("pass") : gate.error(), c.expected) << c.name;
        EXPECT_EQ(runs, c.runs) << c.name;
    }
}

}  // namespace
}  // namespace pyrrox::startup_network_gate
