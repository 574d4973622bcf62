// The kernel stop on temporary machines: a running stand-in kernel on the
// fixed local ports ended with its registry entry closed; a child whose
// termination the machine refuses with access denied, once ended already and
// once still running (bounded wait); a broken state lock; and without a child,
// the port wait with the removal of an earlier process's kernel and the route
// journal's clearing.
#include "services/runtime/runtime_host/kernel_stop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/perf/capture.h"
#include "foundation/perf/outstanding_resources.h"
#include "kernel/kernel_harness.h"
#include "platform/sim/faults.h"
#include "platform/sim/network_state.h"
#include "platform/sim/process_journal.h"
#include "services/network/ipv6_egress/observation_window.h"
#include "services/program_routing/source/slot.h"
#include "services/recovery/kernel_launch/current_kernel.h"
#include "services/kernel/kernel_process/readiness/kernel_test_support.h"
#include "services/kernel/kernel_process/private_config.h"
#include "support/fake_time.h"
#include "support/served_rule_source.h"
#include "support/local_servers.h"
#include "support/background_process.h"
#include "support/processes.h"
#include "support/running_copy.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"
#include "support/build_paths.h"

namespace pyrrox::runtime_host {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;
using namespace std::chrono_literals;
using system_route::RouteClearFailure;
using system_route::RouteClearResult;

bool port_accepts(std::uint16_t port) {
    const int fd = testing::connect_loopback(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The machine refuses `call` on `pid`, every time, with access denied.
void refuse(const char* call, std::uint32_t pid) {
    sim::FaultSpec spec;
    spec.call = call;
    spec.status = platform::kErrorAccessDenied;
    spec.key = std::to_string(pid);
    spec.always();
    ASSERT_TRUE(sim::add_fault(spec));
}

// The machine refuses to pass the request to end by itself to `pid`.
void refuse_end_request(std::uint32_t pid) { refuse("GenerateConsoleCtrlEvent", pid); }

// The machine refuses to end `pid` in either way.
void refuse_termination(std::uint32_t pid) {
    refuse_end_request(pid);
    refuse("TerminateProcess", pid);
}

class KernelStop : public ::testing::Test {
protected:
    void SetUp() override {
        context_.clock = &time_;
        context_.sleeper = &time_;
        context_.installation_dir = install();
        context_.route_journal_exists = [this] { return journal_; };
        context_.clear_routes = [this]() -> Result<RouteClearResult> {
            ++route_calls_;
            return route_outcome_;
        };
    }

    fs::path install() const { return machine_.root() / "drive_c" / "Pyrrox"; }

    // Stores `child` as the managed kernel, registered as the launch does it.
    std::uint64_t store(platform::ChildProcess child) {
        const std::uint64_t id = kernel_launch::register_kernel_child(child.identity().pid, "sing-box.exe");
        kernel_launch::set_current_kernel_registration(id);
        EXPECT_TRUE(kernel_process::store_kernel_child(state_, std::move(child)));
        return id;
    }
    bool holds_child() { return kernel_process::take_kernel_child(state_).value().has_value(); }

    testing::TempMachine machine_;
    testing::FakeTime time_;
    kernel_process::KernelProcessState state_;
    KernelStopContext context_;
    bool journal_ = false;
    int route_calls_ = 0;
    Result<RouteClearResult> route_outcome_ = RouteClearResult{};
};

TEST_F(KernelStop, StandInKernelEndsItsPortsCloseAndItsEntryGoes) {
    testing::TempDir dir;
    const testing::Document direct = testing::Document::array({{{"type", "direct"}, {"tag", "direct"}}});
    platform::LaunchRequest request;
    request.executable = testing::built_kernel_executable();
    request.arguments = {
        "run", "-c",
        testing::write_document(
            dir, testing::listener_document(dir, 22108, 22109, direct, testing::Document::array(), "direct", "error"))};
    request.standard_output = platform::StdioTarget::file(dir.path() / "kernel.out");
    request.standard_error = platform::StdioTarget::file(dir.path() / "kernel.err");
    auto kernel = platform::ChildProcess::start(request);
    ASSERT_TRUE(kernel) << kernel.error();
    const platform::ProcessIdentity identity = kernel->identity();
    const std::uint64_t before = perf::child_outstanding();
    const std::uint64_t id = store(std::move(kernel).value());
    ASSERT_EQ(perf::child_outstanding(), before + 1);
    ASSERT_TRUE(testing::wait_until([] { return port_accepts(22108) && port_accepts(22109); }, 10s));
    time_.advance(1h);  // past any window an earlier test opened

    auto stopped = stop_kernel_process(state_, context_);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(port_accepts(22108));
    EXPECT_FALSE(port_accepts(22109));
    EXPECT_FALSE(platform::ProcessHandle::open(identity)) << "the kernel has ended and was collected";
    // Asked to end, the kernel ended by itself: never terminated.
    EXPECT_EQ(sim::terminated_with(identity), std::nullopt);
    EXPECT_EQ(perf::child_outstanding(), before);
    EXPECT_FALSE(perf::find_outstanding_resource(id));
    EXPECT_FALSE(kernel_launch::current_kernel_registration());
    EXPECT_TRUE(ipv6_egress::is_network_observation_suppressed(time_));
    EXPECT_FALSE(holds_child());
    EXPECT_EQ(route_calls_, 0) << "no journal, no route call";
}

// The own TUN adapters on the machine, with what is routed through their gateways.
std::vector<std::string> own_tun_left() {
    nlohmann::json network = sim::read_network().value();
    std::vector<std::string> left;
    for (const auto& adapter : network["adapters"]) {
        if (adapter.value("alias", "").starts_with("Pyrrox TUN")) left.push_back("adapter " + adapter["alias"].get<std::string>());
    }
    for (const auto& route : network["routes"]) {
        const std::string hop = route.value("nextHop", "");
        if (hop == "172.19.0.2" || hop == "fdfe:dcba:9876::2") left.push_back("route " + route.dump());
    }
    return left;
}

// With adapters that outlive their maker, every way the stand-in kernel ends
// in a stop is followed by the removal of the adapter its launch named: it
// ends by itself (it removes the adapter itself), it ignores the request and
// is terminated after the bound, it is killed while the stop waits for it, or
// it was killed before the stop found it dead.
TEST_F(KernelStop, EveryEndOfAKernelTakesItsAdapterAlong) {
    enum class End { ByItself, TerminatedAfterTheBound, KilledWhileWaitedFor, FoundDead };
    for (End end : {End::ByItself, End::TerminatedAfterTheBound, End::KilledWhileWaitedFor, End::FoundDead}) {
        SCOPED_TRACE(static_cast<int>(end));
        ASSERT_TRUE(sim::clear_faults());
        ASSERT_TRUE(sim::change_network([](nlohmann::json& network) {
            network["tunAdapterLifetime"] = "persistent";
            return true;
        }));
        testing::TempDir dir;
        const std::uint16_t socks = testing::free_port();
        platform::LaunchRequest request;
        request.executable = testing::built_kernel_executable();
        request.arguments = {"run", "-c",
                             testing::write_document(dir, testing::direct_tun_document(dir, socks, "Pyrrox TUN", {}))};
        request.environment = machine_.elevated_environment();
        request.standard_output = platform::StdioTarget::file(dir.path() / "kernel.out");
        request.standard_error = platform::StdioTarget::file(dir.path() / "kernel.err");
        auto kernel = platform::ChildProcess::start(request);
        ASSERT_TRUE(kernel) << kernel.error();
        const platform::ProcessIdentity identity = kernel->identity();
        ASSERT_TRUE(testing::wait_until([&] { return port_accepts(socks) && !own_tun_left().empty(); }, 10s));
        store(std::move(kernel).value());

        context_.launched_adapter = [] { return std::optional<std::string>("Pyrrox TUN"); };
        context_.requested_end_wait = 2s;
        context_.inventory = [identity](const std::optional<platform::Path>&) {
            std::vector<kernel_process::ManagedCoreProcess> running;
            if (platform::process_still_running(identity)) running.push_back({identity.pid, "", identity.creation_time});
            return Result<std::vector<kernel_process::ManagedCoreProcess>>(running);
        };
        const auto kill_now = [pid = identity.pid] { testing::end_uncollected(pid); };
        if (end == End::TerminatedAfterTheBound) refuse_end_request(identity.pid);
        if (end == End::KilledWhileWaitedFor) {
            sim::FaultSpec asked;
            asked.call = "GenerateConsoleCtrlEvent";
            asked.kind = sim::FaultKind::ChangeBefore;
            asked.key = std::to_string(identity.pid);
            ASSERT_TRUE(sim::add_change_hook(asked.nth(1), kill_now));
        }
        if (end == End::FoundDead) kill_now();
        // What a kill leaves on such a machine, until the stop takes it away.
        if (end == End::FoundDead) {
            ASSERT_FALSE(own_tun_left().empty());
        }

        auto stopped = stop_kernel_process(state_, context_);
        ASSERT_TRUE(stopped) << stopped.error();
        EXPECT_FALSE(platform::process_still_running(identity));
        auto left = own_tun_left();
        EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left.front()) << " and " << left.size() << " in all";
    }
    ASSERT_TRUE(sim::clear_faults());
}

// The rule-source server the kernel fetched its program rules from goes with
// the kernel, at its stop: not before (the kernel fetches every second while
// it runs) and not never (its port would stay held after the connection).
TEST_F(KernelStop, TheRuleSourceServerGoesWithTheKernel) {
    const std::string instance = "3f9d7c1a-5b2e-4c8d-9a6f-1e0b2c3d4e5f";
    const std::uint16_t port = testing::serve_rule_source(machine_.root(), instance);
    ASSERT_NE(port, 0);
    store(kernel_process::test::start_shell("exec /bin/sleep 30"));
    ASSERT_TRUE(program_rule_source::rule_source_serves(instance).value());

    auto stopped = stop_kernel_process(state_, context_);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(program_rule_source::rule_source_serves(instance).value());
    EXPECT_FALSE(program_rule_source::rule_source_slot().lock().value()->has_value());
    EXPECT_FALSE(port_accepts(port)) << "the server still listens after its kernel ended";
}

// An ended child's refused termination is a success without any wait, with
// or without a registration; without one the child count is lowered directly,
// never below what it was.
TEST_F(KernelStop, EndedChildRefusedWithAccessDeniedIsStopped) {
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "registered" : "never registered");
        auto child = kernel_process::test::start_shell("exit 0");
        ASSERT_TRUE(child.wait());
        refuse_termination(child.identity().pid);
        const std::uint64_t before = perf::child_outstanding();
        std::optional<std::uint64_t> id;
        if (registered) {
            id = store(std::move(child));
        } else {
            ASSERT_TRUE(kernel_process::store_kernel_child(state_, std::move(child)));
        }

        auto stopped = stop_kernel_process(state_, context_);
        ASSERT_TRUE(stopped) << stopped.error();
        EXPECT_EQ(perf::child_outstanding(), before > 0 && !registered ? before - 1 : before);
        if (id) {
            EXPECT_FALSE(perf::find_outstanding_resource(*id));
        }
        EXPECT_TRUE(time_.sleeps().empty());
        EXPECT_FALSE(holds_child());
        ASSERT_TRUE(sim::clear_faults());
    }
}

// The mend: a running child that refuses to end is waited for only as long as
// the bound; then the stop fails, holds no child, leaves the entry
// terminating and neither waits for the ports nor touches the routes.
TEST_F(KernelStop, RunningChildThatRefusesToEndFailsAfterTheBound) {
    auto child = kernel_process::test::start_shell("exec /bin/sleep 30");
    const platform::ProcessIdentity identity = child.identity();
    refuse_termination(identity.pid);
    const std::uint64_t id = store(std::move(child));
    journal_ = true;
    context_.refused_exit_wait = 200ms;

    const auto started = std::chrono::steady_clock::now();
    auto stopped = stop_kernel_process(state_, context_);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(),
              "sing-box process did not exit after termination pid=" + std::to_string(identity.pid) + " waited_ms=200");
    EXPECT_FALSE(holds_child());
    auto entry = perf::find_outstanding_resource(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->state, perf::ResourceState::Terminating);
    EXPECT_FALSE(kernel_launch::current_kernel_registration());
    EXPECT_TRUE(time_.sleeps().empty());
    EXPECT_EQ(route_calls_, 0);

    auto still = platform::ProcessHandle::open(identity);
    ASSERT_TRUE(still) << "the refused child still runs";
    ASSERT_TRUE(sim::clear_faults());
    EXPECT_TRUE(still->terminate());
    perf::update_tracked_resource_state(id, perf::ResourceState::Terminated);
}

// Whether the process ignores SIGTERM (its SigIgn mask in /proc).
bool ignores_termination_request(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigIgn:", 0) != 0) continue;
        const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
        return (ignored >> (SIGTERM - 1)) & 1u;
    }
    return false;
}

// A child that does not end when asked is terminated once the bound has passed.
TEST_F(KernelStop, AChildThatIgnoresTheRequestIsTerminatedAfterTheBound) {
    auto child = kernel_process::test::start_shell("trap '' TERM; exec /bin/sleep 30");
    const platform::ProcessIdentity identity = child.identity();
    // Asked before the shell ran its trap, it would end by the request itself.
    ASSERT_TRUE(testing::wait_until([&] { return ignores_termination_request(identity.pid); }, 10s));
    store(std::move(child));
    context_.requested_end_wait = 200ms;
    auto stopped = stop_kernel_process(state_, context_);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(sim::terminated_with(identity), 1u);
    EXPECT_FALSE(platform::ProcessHandle::open(identity));
}

TEST_F(KernelStop, OtherTerminationFailureIsReturnedAtOnce) {
    auto child = kernel_process::test::start_shell("exec /bin/sleep 30");
    const platform::ProcessIdentity identity = child.identity();
    refuse_end_request(identity.pid);
    sim::FaultSpec spec;
    spec.call = "TerminateProcess";
    spec.status = platform::kErrorInvalidParameter;
    spec.key = std::to_string(identity.pid);
    ASSERT_TRUE(sim::add_fault(spec));
    const std::uint64_t id = store(std::move(child));
    journal_ = true;

    auto stopped = stop_kernel_process(state_, context_);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), platform::win32_error(platform::kErrorInvalidParameter).message);
    EXPECT_FALSE(holds_child());
    EXPECT_EQ(perf::find_outstanding_resource(id).value().state, perf::ResourceState::Terminating);
    EXPECT_EQ(route_calls_, 0);

    ASSERT_TRUE(sim::clear_faults());
    EXPECT_TRUE(platform::ProcessHandle::open(identity).value().terminate());
    perf::update_tracked_resource_state(id, perf::ResourceState::Terminated);
}

TEST_F(KernelStop, BrokenStateLockKeepsTheChild) {
    auto child = kernel_process::test::start_shell("exec /bin/sleep 30");
    const platform::ProcessIdentity identity = child.identity();
    ASSERT_TRUE(kernel_process::store_kernel_child(state_, std::move(child)));
    kernel_process::test::poison(state_);
    journal_ = true;

    auto stopped = stop_kernel_process(state_, context_);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "failed to lock sing-box process state");
    EXPECT_EQ(route_calls_, 0);
    auto still = platform::ProcessHandle::open(identity);
    ASSERT_TRUE(still) << "the held child was not touched";
    EXPECT_TRUE(still->terminate());
}

// Without a child: something still listens on a kernel port, so an earlier
// process's kernel (its launch recorded it) is removed and the ports get a
// second wait; ports another program keeps open are not the stop's failure,
// and a copy of the kernel's image someone started by hand is left running.
TEST_F(KernelStop, WithoutChildRemovesAnOrphanedKernelAndStillClearsTheJournal) {
    testing::RunningCopy orphan(install() / "binaries" / "sing-box.exe");
    ASSERT_TRUE(kernel_process::write_kernel_launch_record(orphan.pid(), orphan.creation_time()));
    testing::RunningCopy by_hand(install() / "binaries" / "sing-box.exe");
    testing::FixedPortListener other(22109);
    journal_ = true;

    auto stopped = stop_kernel_process(state_, context_);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(orphan.running());
    EXPECT_TRUE(by_hand.running());
    EXPECT_EQ(route_calls_, 1);
    // At least the first wait ran out before the orphan clean-up.
    std::chrono::nanoseconds waited{0};
    for (auto s : time_.sleeps()) waited += s;
    EXPECT_GE(waited, 800ms);
}

TEST_F(KernelStop, RouteJournalDecidesTheOutcome) {
    struct Case {
        const char* name;
        bool journal;
        Result<RouteClearResult> outcome;
        std::optional<std::string> error;
        int calls;
    };
    RouteClearResult failures;
    failures.failures = {RouteClearFailure{"ipv4-default", "gone wrong"}, RouteClearFailure{"tun", "busy"}};
    RouteClearResult remaining;
    remaining.remaining = {"ipv4-default"};
    const Case cases[] = {
        {"no journal", false, fail("never asked"), std::nullopt, 0},
        {"cleared", true, RouteClearResult{}, std::nullopt, 1},
        {"clearing fails", true, fail("route journal unreadable"), "route journal unreadable", 5},
        {"failures", true, failures, "route cleanup incomplete: ipv4-default: gone wrong; tun: busy", 5},
        {"remaining only", true, remaining, "route cleanup incomplete: ", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal_ = c.journal;
        route_outcome_ = c.outcome;
        route_calls_ = 0;
        auto stopped = stop_kernel_process(state_, context_);
        if (c.error) {
            ASSERT_FALSE(stopped);
            EXPECT_EQ(stopped.error(), *c.error);
        } else {
            EXPECT_TRUE(stopped) << stopped.error();
        }
        EXPECT_EQ(route_calls_, c.calls);
    }
}

}  // namespace
}  // namespace pyrrox::runtime_host
