// The startup network gate over doubles of the local start-up gate, the
// current report and a recovery run.
#include "services/recovery/startup_network_gate/startup_network_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pyrrox::startup_network_gate {
namespace {

using recovery_records::StartupRecoveryReport;
using startup_recovery::StartupRecoveryStatus;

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
    int runs;
    int loads = 1;
};

TEST(StartupNetworkGate, DecidesByLocalStartUpThenTheReportThenARunOfItsOwn) {
    auto denied = gate_report(StartupRecoveryStatus::Residue, false);
    denied.baseline_failure_reason = "route \"default\" missing\\";
    denied.errors = {"wfp: filter \"a\" left", "line\nbreak"};
    auto limited = gate_report(StartupRecoveryStatus::Limited, false);
    const std::vector<GateCase> cases = {
        {"local start-up not ready", fail("local_startup_not_ready"),
         gate_report(StartupRecoveryStatus::Clean, true), {}, "local_startup_not_ready", 0, 0},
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
        int loads = 0;
        StartupNetworkGateServices services;
        services.check_local_startup_ready = [&] { return c.local_ready; };
        services.load_report = [&] {
            ++loads;
            return c.stored;
        };
        services.run_recovery = [&](kernel_process::KernelProcessState&) {
            ++runs;
            return c.run;
        };
        kernel_process::KernelProcessState kernel;
        auto gate = require_startup_network_gate(kernel, services);
        EXPECT_EQ(gate ? std::string("pass") : gate.error(), c.expected) << c.name;
        EXPECT_EQ(runs, c.runs) << c.name;
        EXPECT_EQ(loads, c.loads) << c.name;
    }
}

// Eight requests on a machine whose recovery denies the network: the first
// starts a run, the seven that arrive while it is under way decide on its
// report; a call after it ended starts the next run.
TEST(StartupNetworkGate, CallersDuringARunShareItsReport) {
    auto denied = gate_report(StartupRecoveryStatus::Limited, false);
    denied.errors = {"dns \"x\""};
    GateRecoveryRuns runs_record;
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    int runs = 0;
    StartupNetworkGateServices services;
    services.runs = &runs_record;
    services.check_local_startup_ready = [] { return success(); };
    services.load_report = [&] { return denied; };
    services.run_recovery = [&](kernel_process::KernelProcessState&) {
        std::unique_lock lock(mutex);
        ++runs;
        changed.wait(lock, [&] { return release; });
        return denied;
    };
    kernel_process::KernelProcessState kernel;
    const std::string expected = "startup recovery network gate denied status=Limited reason=None errors=[\"dns \\\"x\\\"\"]";
    std::vector<std::string> answers(8);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        callers.emplace_back([&, i] {
            auto gate = require_startup_network_gate(kernel, services);
            answers[i] = gate ? "pass" : gate.error();
        });
    }
    // The run stays under way until the other seven wait for it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (runs_record.waiting() < 7 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(runs_record.waiting(), 7u);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(runs, 1);
    for (const auto& answer : answers) EXPECT_EQ(answer, expected);

    auto later = require_startup_network_gate(kernel, services);
    EXPECT_EQ(later ? std::string("pass") : later.error(), expected);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(runs_record.waiting(), 0u);
}

// A run that throws leaves no report to share: its waiters run their own.
TEST(StartupNetworkGate, ARunThatThrowsLeavesItsWaitersToRunTheirOwn) {
    GateRecoveryRuns runs_record;
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    int runs = 0;
    auto first = std::thread([&] {
        EXPECT_THROW(runs_record.run_or_join([&]() -> GateRecoveryRuns::Report {
            std::unique_lock lock(mutex);
            ++runs;
            changed.wait(lock, [&] { return release; });
            throw std::runtime_error("recovery failed");
        }),
                     std::runtime_error);
    });
    while (true) {
        std::lock_guard lock(mutex);
        if (runs == 1) break;
    }
    GateRecoveryRuns::Report own;
    auto second = std::thread([&] {
        own = runs_record.run_or_join([&] {
            std::lock_guard lock(mutex);
            ++runs;
            return gate_report(StartupRecoveryStatus::Clean, true);
        });
    });
    while (runs_record.waiting() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    first.join();
    second.join();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(own.status, StartupRecoveryStatus::Clean);
}

}  // namespace
}  // namespace pyrrox::startup_network_gate
