// The kernel signalled from outside while the built host runs it, on a
// simulated machine with the GUI stand-in, the stand-in kernel and v2ray:
// kill -TERM, kill -9, and kill -STOP then -CONT, while connected, in the
// stop's window (the host asking the kernel to end; a kernel stopped there
// cannot end and is terminated after the bound) and during a connect, in
// proxy and in TUN mode, with ordinary adapters and with adapters that outlive
// their owner. After each the user disconnects: the host leaves, and the
// machine holds nothing of the client's (no kernel, no adapter, no route, no
// DNS of the client's, the user's proxy as it was, no connection file).
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "services/network/system_proxy/lease_file.h"
#include "services/program_routing/rules/store.h"
#include "services/recovery/kernel_launch/requested_end.h"

#include "end_to_end_fixture.h"

// Named, not anonymous: the build compiles the folder's tests as one unit.
namespace pyrrox::runtime_host::kernel_fault_rows {

using namespace end_to_end;

enum class Signal { Term, Kill, StopThenCont };
enum class When { Connected, StopWindow, DuringConnect };

struct KernelFault {
    Signal signal;
    When when;
    bool tun;
    bool persistent_adapters;
};

// The next call of `call` on `key` waits `ms` before it acts: long enough for
// the signal to land while the host is there, short enough for it to go on.
platform::sim::FaultSpec held_for(const std::string& call, const std::string& key, std::uint32_t ms) {
    auto spec = testing::fault(call, platform::sim::FaultKind::Delay, 0, key);
    spec.ms = ms;
    return spec.next(1);
}

class EndToEndKernelFault : public EndToEnd, public ::testing::WithParamInterface<KernelFault> {
protected:
    // `stopped_for`: how long a stopped kernel stays stopped before it is continued.
    void signal_kernel(const kernel_process::ManagedCoreProcess& kernel, Signal signal,
                       std::chrono::milliseconds stopped_for) {
        const auto pid = static_cast<pid_t>(kernel.pid);
        switch (signal) {
            case Signal::Term: ::kill(pid, SIGTERM); break;
            case Signal::Kill: ::kill(pid, SIGKILL); break;
            case Signal::StopThenCont:
                ::kill(pid, SIGSTOP);
                // Stopped for a while, as a debugger or a suspended process
                // would hold it, while the host goes on around it.
                std::this_thread::sleep_for(stopped_for);
                ::kill(pid, SIGCONT);
                break;
        }
    }
};

TEST_P(EndToEndKernelFault, TheMachineComesBackAfterTheUserDisconnects) {
    const KernelFault f = GetParam();
    start(f.persistent_adapters);
    const std::string type = f.tun ? "tun" : "proxy";

    std::string held_call;
    if (f.when == When::DuringConnect) {
        // A call the connect makes only once its kernel runs.
        const fs::path held = f.tun ? program_routing::resolve_program_routing_dir().value() / "launch.json"
                                    : system_proxy::system_proxy_lease_path().value();
        held_call = "MoveFileExW";
        testing::inject_fault(held_for(held_call, held.string(), 4000));
    }
    ASSERT_EQ(command("connect " + type + " global " + link_), "ok");
    const std::uint64_t r = intent_revision();
    if (f.when == When::DuringConnect) {
        ASSERT_TRUE(testing::wait_until([&] { return testing::calls_seen(held_call) > 0 && !kernels().empty(); },
                                        kFlowLimit))
            << snapshot_text();
    } else {
        ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r)) << snapshot_text();
    }
    const auto running = kernels();
    ASSERT_EQ(running.size(), 1u);

    if (f.when == When::StopWindow) {
        // The stop's first call on the kernel is its request to end: the
        // signal lands while the host is in the stop.
        held_call = "GenerateConsoleCtrlEvent";
        testing::inject_fault(held_for(held_call, std::to_string(running[0].pid), 1500));
        ASSERT_EQ(command("disconnect"), "ok");
        ASSERT_TRUE(testing::wait_until([&] { return testing::calls_seen(held_call) > 0; }, kFlowLimit))
            << snapshot_text();
    }
    // In the stop, a kernel stopped past the host's bound for its own end
    // (it cannot end while stopped) is terminated; elsewhere it comes back.
    signal_kernel(running[0], f.signal,
                  f.when == When::StopWindow ? kernel_launch::kRequestedKernelEndWait + 3s : std::chrono::milliseconds(2000));

    if (f.when != When::StopWindow) {
        // The host notices what happened to its kernel in its own time (a
        // recovery, an error, or nothing for a kernel that came back); the
        // user then disconnects.
        (void)testing::wait_until(
            [&] {
                auto s = snapshot();
                if (!s || s->applied_intent_revision != r) return false;
                if (s->runtime_status == RuntimeStatus::Error || s->runtime_status == RuntimeStatus::Off) return true;
                const auto now = kernels();
                return s->runtime_status == RuntimeStatus::Connected && now.size() == 1 &&
                       (f.signal == Signal::StopThenCont || now[0].pid != running[0].pid);
            },
            kFlowLimit);
        ASSERT_EQ(command("disconnect"), "ok");
    }
    const std::uint64_t stop = intent_revision();
    ASSERT_TRUE(testing::wait_until(
        [&] {
            auto s = snapshot();
            return s && s->runtime_status == RuntimeStatus::Off && s->applied_intent_revision >= r;
        },
        kFlowLimit))
        << snapshot_text() << " (stop staged at revision " << stop << ")";
    ASSERT_TRUE(wait_hosts_gone());
    ASSERT_TRUE(platform::sim::clear_faults());
    EXPECT_TRUE(kernels().empty());
    auto left = residues();
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
}

std::vector<KernelFault> kernel_faults() {
    std::vector<KernelFault> list;
    for (Signal signal : {Signal::Term, Signal::Kill, Signal::StopThenCont}) {
        for (When when : {When::Connected, When::StopWindow, When::DuringConnect}) {
            // Proxy mode makes no adapter: its lifetime changes nothing there.
            list.push_back({signal, when, false, false});
            list.push_back({signal, when, true, false});
            list.push_back({signal, when, true, true});
        }
    }
    return list;
}

std::string kernel_fault_name(const ::testing::TestParamInfo<KernelFault>& info) {
    const KernelFault& f = info.param;
    std::string name;
    switch (f.signal) {
        case Signal::Term: name = "Term"; break;
        case Signal::Kill: name = "Kill"; break;
        case Signal::StopThenCont: name = "StopThenCont"; break;
    }
    switch (f.when) {
        case When::Connected: name += "Connected"; break;
        case When::StopWindow: name += "InTheStop"; break;
        case When::DuringConnect: name += "DuringConnect"; break;
    }
    name += f.tun ? "Tun" : "Proxy";
    return name + (f.persistent_adapters ? "PersistentAdapters" : "");
}

INSTANTIATE_TEST_SUITE_P(KernelFaults, EndToEndKernelFault, ::testing::ValuesIn(kernel_faults()), kernel_fault_name);

}  // namespace pyrrox::runtime_host::kernel_fault_rows
