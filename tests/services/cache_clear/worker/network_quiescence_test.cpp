// The network quiescence on the temporary machine: the decision for each kind
// of runtime left behind (hosts and kernels are real running copies, the
// residue the machine's own stores), and the bounded wait for the recovery
// coordinator held by another process, on the injected clock.
#include "services/cache_clear/worker/network_quiescence.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/atomic_file.h"
#include "platform/file_security.h"
#include "platform/sim/machine_changes.h"
#include "services/network/system_proxy/lease_file.h"
#include "services/network/system_route/route_journal.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "support/fake_time.h"
#include "support/processes.h"
#include "support/running_copy.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_worker {
namespace {

using cache_clear::CacheClearDecision;
using cache_clear::Snapshot;
using std::chrono::milliseconds;
using std::chrono::seconds;

// This program plays "pyrrox.exe" in a folder of the test's; its kernel lies
// in the resource folder beside it.
struct InspectedMachine {
    testing::TempMachine machine;
    testing::TempDir dir;
    testing::FakeTime time;
    // Members are destroyed in reverse order, so the running copies go before the folder that
    // holds their executables and before the machine they were started on. Keep this vector last.
    std::vector<std::unique_ptr<testing::RunningCopy>> processes;

    platform::Path program() const { return dir.path() / "pyrrox.exe"; }
    platform::Path resources() const { return dir.path() / "app"; }
    // The cases write their intent and route journal here, and the lock test its lock file. The
    // path has to stay the one the inspection derives from the machine's roaming folder, or the
    // residue would go unseen and the cases would end Clean.
    platform::Path state_dir() const { return machine.roaming_app_data() / "pyrrox-desktop" / "sing-box"; }

    // The fake time is both clock and sleeper, so a sleep moves the clock that the deadline is
    // measured on and a wait of seconds costs no real time. The lambda and the pointers refer to
    // this object, so the returned ops must not outlive it.
    QuiescenceOps ops() {
        QuiescenceOps ops;
        ops.own_executable = [this] { return Result<std::string>(platform::windows_path_text(program())); };
        ops.clock = &time;
        ops.sleeper = &time;
        return ops;
    }
    // A process of this program with these arguments.
    void run_program(std::vector<std::string> arguments) {
        // The shell takes what follows the command string as its positional parameters, so
        // "--runtime-host" shows up in the process's command line without the shell acting on it.
        // The trailing "exit 0" keeps sleep from being the last command, which some shells would
        // run in their own place, losing the command line the inspection looks at.
        arguments.insert(arguments.begin(), {"-c", "sleep 3600; exit 0"});
        // The first process brings the shell in under the program's name; later ones name that
        // copy as their source.
        const platform::Path source = processes.empty() ? platform::Path("/bin/sh") : program();
        processes.push_back(std::make_unique<testing::RunningCopy>(program(), source, arguments));
    }
    void run_kernel() {
        processes.push_back(std::make_unique<testing::RunningCopy>(resources() / "binaries" / "sing-box.exe"));
    }
    // The budget counts from the fake clock's present, so a budget of zero is a deadline that has
    // already come.
    Result<Snapshot> inspect(milliseconds budget = seconds(5)) {
        return quiesce_network_for_cache_clear(resources(), time.steady_now() + budget, ops());
    }
};

TEST(NetworkQuiescence, TheDecisionFollowsWhatTheRuntimeLeftBehind) {
    // A row with a failure text is compared by that text alone; its decision, host and flag are
    // not looked at.
    struct Case {
        const char* name;
        std::function<void(InspectedMachine&)> leave;
        std::string failure;  // empty: a snapshot
        CacheClearDecision decision = CacheClearDecision::Clean;
        bool host = false;
        std::function<bool(const Snapshot&)> flag = [](const Snapshot&) { return true; };
    };
    // A host alone is waited for, but a kernel beside it turns the decision into Recover, with the
    // host still reported. Two hosts or an unknown port owner give an error instead of a decision.
    // The row with "--runtime-host-parent=4:5" and "--runtime-host-x" ends Clean, so an argument
    // that merely starts with the host's flag does not make a host.
    const Case cases[] = {
        {"nothing", [](InspectedMachine&) {}, "", CacheClearDecision::Clean},
        {"a runtime host", [](InspectedMachine& m) { m.run_program({"--runtime-host"}); }, "",
         CacheClearDecision::WaitExistingHost, true},
        {"two runtime hosts",
         [](InspectedMachine& m) {
             m.run_program({"--runtime-host"});
             // The flag stands second here, after "x", and the process must still count as a host.
             m.run_program({"x", "--runtime-host"});
         },
         "cache_clear_multiple_runtime_hosts"},
        {"a process with only the host's parent",
         [](InspectedMachine& m) { m.run_program({"--runtime-host-parent=4:5", "--runtime-host-x"}); }, "",
         CacheClearDecision::Clean},
        {"a kernel, beside a host",
         [](InspectedMachine& m) {
             // The host has to be started before the kernel, because the loop below compares the
             // reported host with the first process.
             m.run_program({"--runtime-host"});
             m.run_kernel();
         },
         "", CacheClearDecision::Recover, true, [](const Snapshot& s) { return s.managed_process; }},
        {"a wanted runtime",
         [](InspectedMachine& m) {
             auto paths = runtime_state_store::runtime_state_paths_in(m.state_dir());
             // A failed ASSERT leaves just this lambda, not the test, so the loop would still go
             // on to inspect the machine.
             ASSERT_TRUE(runtime_state_store::create_runtime_state_dir(paths));
             runtime_state::RuntimeIntentV2 intent;
             intent.revision = 6;
             intent.desired_running = true;
             ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths.intent, intent));
         },
         "", CacheClearDecision::Recover, false,
         [](const Snapshot& s) { return s.active_intent && s.revision == 6 && !s.routes; }},
        {"a route journal",
         [](InspectedMachine& m) {
             system_route::RouteState journal;
             // No route is added to the machine: the journal by itself must set the routes flag.
             journal.targets = {system_route::RouteClearTarget::direct_ipv4("198.51.100.9", 12, "192.168.1.1")};
             journal.applied_at = "2026-12-01T10:00:00+00:00";
             ASSERT_TRUE(write_file_atomically(m.state_dir() / "route-state.json",
                                               system_route::route_state_text(journal)));
         },
         "", CacheClearDecision::Recover, false, [](const Snapshot& s) { return s.routes && !s.tun; }},
        {"a TUN adapter left configured",
         [](InspectedMachine&) {
             // The index 40 in both calls ties the address to this adapter.
             testing::add_adapter(testing::tun_adapter("Pyrrox TUN", 40));
             testing::add_unicast_address(40, "172.19.0.1", 30);
         },
         "", CacheClearDecision::Recover, false, [](const Snapshot& s) { return s.tun && !s.wfp; }},
        {"a filtering-platform provider",
         [](InspectedMachine&) {
             ASSERT_TRUE(platform::sim::apply_machine_change(
                 {"wfp", "add-provider", "8EA6D68D-96C8-4D47-9614-7DFAC67DCF55"}));
         },
         "", CacheClearDecision::Recover, false, [](const Snapshot& s) { return s.wfp && !s.proxy; }},
        {"a system proxy lease",
         [](InspectedMachine&) {
             // The lease is the sole thing written, so the proxy flag has to come from it and not
             // from proxy settings in force.
             system_proxy::SystemProxyLease lease;
             lease.owner_id = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
             lease.managed_server = "127.0.0.1:22109";
             lease.managed_override = "localhost;127.*;<local>";
             lease.created_at = "2026-12-01T10:00:00+00:00";
             ASSERT_TRUE(system_proxy::write_system_proxy_lease(lease));
         },
         "", CacheClearDecision::Recover, false, [](const Snapshot& s) { return s.proxy && !s.managed_process; }},
        {"a stranger on the kernel's HTTP port",
         [](InspectedMachine&) { testing::set_tcp_owner_rows({{22109, "127.0.0.1", 4242}}); },
         "cache_clear_port_owner_unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new machine, so nothing left by one row can change the decision of the
        // next. It must exist before leave runs, since several rows write to the machine's stores
        // without using their parameter.
        InspectedMachine m;
        c.leave(m);
        auto snapshot = m.inspect();
        if (!c.failure.empty()) {
            // The error is read only when there is no snapshot; an unexpected success shows up as
            // "a snapshot" in the mismatch.
            EXPECT_EQ(snapshot ? std::string("a snapshot") : snapshot.error(), c.failure);
            continue;
        }
        ASSERT_TRUE(snapshot) << snapshot.error();
        EXPECT_EQ(snapshot->decision, c.decision);
        EXPECT_TRUE(c.flag(*snapshot));
        // This has to be an ASSERT, since the lines below dereference the host.
        ASSERT_EQ(snapshot->host.has_value(), c.host);
        if (c.host) {
            // Pid and creation time together identify the process, as a pid alone can be used
            // again after its process ends.
            EXPECT_EQ(snapshot->host->pid, m.processes.front()->pid());
            EXPECT_EQ(snapshot->host->creation_time, m.processes.front()->creation_time());
        }
    }
}

TEST(NetworkQuiescence, TheCoordinatorIsWaitedForAtMostTwoSeconds) {
    InspectedMachine m;
    ASSERT_TRUE(platform::create_directories(m.state_dir()));
    testing::PipedProcess holder(testing::helper_executable("lock_holder"),
                                 {(m.state_dir() / "startup-recovery-active.lock").string()}, m.machine.environment());
    // Reading "held" makes the test wait until the other process has the lock; without it the
    // first inspection could get there first.
    ASSERT_EQ(holder.read_line(), "held");
    struct Case {
        milliseconds budget;
        milliseconds waited;
    };
    // The wait is the smaller of the budget and two seconds: 500 ms stays 500 ms, while 5 s is cut
    // to 2 s.
    for (const Case c : {Case{milliseconds(500), milliseconds(500)}, Case{seconds(5), seconds(2)}}) {
        SCOPED_TRACE(c.budget.count());
        const auto start = m.time.elapsed();
        EXPECT_EQ(m.inspect(c.budget).error(), "cache_clear_resource_lock_timeout");
        const auto waited = m.time.elapsed() - start;
        EXPECT_GE(waited, c.waited);
        // The 20 ms leave room for a last sleep that passes the limit, so the second pass accepts
        // from 2000 up to but not including 2020 ms.
        EXPECT_LT(waited, c.waited + milliseconds(20));
        EXPECT_FALSE(startup_recovery::resource_lock_deadline()) << "the thread's deadline is restored";
    }
    // The lock is still held here, yet a spent deadline is reported as such and not as a lock
    // timeout.
    EXPECT_EQ(m.inspect(milliseconds(0)).error(), "cache_clear_deadline_exceeded");
    holder.finish();
    // The holder must have finished first. The state folder made for the lock is still there, and
    // that alone must not count as residue.
    auto free = quiesce_network_within_deadline(m.resources(), m.time.steady_now() + seconds(5), m.ops());
    ASSERT_TRUE(free) << free.error();
    EXPECT_EQ(free->decision, CacheClearDecision::Clean);
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
