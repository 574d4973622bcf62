// The kernel's status read: the stored child and its reaping, the owners of the
// two proxy ports from the simulated machine's TCP owner table, the table's
// growth and truncation rules, and the connect fallback they lead to.
#include "services/kernel/kernel_process/kernel_process_state.h"

#include <csignal>
#include <cstdlib>
#include <latch>
#include <regex>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/sim/faults.h"
#include "platform/sim/network_state.h"
#include "services/kernel/kernel_process/readiness/kernel_test_support.h"
#include "services/kernel/kernel_process/port_owners.h"
#include "services/kernel/kernel_process/private_config.h"
#include "services/kernel/kernel_process/tcp_owner_table.h"
#include "support/fake_time.h"
#include "support/local_servers.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::kernel_process {
namespace {

namespace sim = platform::sim;
using platform::net::kTcpStateEstab;
using platform::net::kTcpStateListen;
using Pids = std::vector<std::uint32_t>;

// One row to show in the table. The state defaults to listening, so a case names the fifth value
// just when it wants a row that must not count as a listener.
struct TableRow {
    std::uint16_t port;
    std::string address;
    std::uint32_t pid;
    std::uint32_t state = kTcpStateListen;
};

// Rows the simulated owner table shows beside the machine's real sockets.
void set_table_rows(const std::vector<TableRow>& rows) {
    // The whole "tcp" array is replaced, not added to, so rows set by an earlier case or step are
    // gone after the next call and an empty list leaves no invented rows at all.
    auto r = sim::change_network([&](nlohmann::json& n) {
        n["tcp"] = nlohmann::json::array();
        for (const TableRow& row : rows) {
            n["tcp"].push_back({{"state", row.state}, {"localAddress", row.address}, {"localPort", row.port},
                                {"pid", row.pid}});
        }
        return true;
    });
    // A failed ASSERT leaves this helper alone, not the test that called it: the failure is
    // recorded and the test goes on with the old rows.
    ASSERT_TRUE(r) << r.error();
}

// Makes the table call misbehave. Without nth the fault hits call after call, which is how the
// cases of an ever-growing table run out of attempts; with nth only the call of that number,
// counted from 1, is hit and the later ones work again.
void add_table_fault(sim::FaultKind kind, std::uint32_t status, std::optional<std::uint32_t> size,
                     std::optional<std::uint64_t> nth) {
    sim::FaultSpec spec;
    spec.call = "GetExtendedTcpTable";
    spec.kind = kind;
    spec.status = status;
    spec.size = size;
    if (nth) spec.nth(*nth);
    auto added = sim::add_fault(spec);
    ASSERT_TRUE(added) << added.error();
}

// The count comes from the first fault in the list, so it means something just while a fault is
// installed, and it is the right one only if older faults were cleared first. With no fault, or a
// list that can't be read, the answer is 0.
std::uint64_t table_calls() {
    auto faults = sim::list_faults();
    return faults && !faults->empty() ? (*faults)[0].value("seen", 0u) : 0u;
}

using test::poison;

// The exec makes sleep take over the shell's process, so the child's pid is that of sleep itself:
// its image is named "sleep", and a signal to the pid ends it without leaving a grandchild behind.
platform::ChildProcess start_sleeper(const char* script = "exec /bin/sleep 30") { return test::start_shell(script); }

// googletest builds a new fixture for each test, so no stored child or broken lock carries over.
// The machine is declared first and therefore outlives the clock and the process state.
class KernelStatus : public ::testing::Test {
protected:
    testing::TempMachine machine_;
    testing::FakeTime time_;
    KernelProcessState state_;
};

TEST_F(KernelStatus, OwnersOfTheTwoPortsFromTheTable) {
    struct Case {
        const char* name;
        std::vector<TableRow> rows;
        // The pid handed to the probe as our own child. It is a plain number here: no process has
        // to exist under it.
        std::optional<std::uint32_t> managed;
        // Ready is stricter than listening. With a managed pid, a port is ready when that pid is
        // among its owners; without one, both are ready only if a single pid owns the two ports.
        // So 4101 on SOCKS and 4102 on HTTP listen on both ports, yet neither is ready.
        bool socks_ready, http_ready;
        std::optional<std::uint32_t> matched;
        Pids socks, http;
    };
    // With 4200 managed and 4201 holding HTTP, SOCKS alone is ready and no owner is matched. When
    // 4201 and 4200 share SOCKS and 4200 also has HTTP, the match is 4200 and the stranger stays
    // in the owner list. The established row of 4303 is in no owner list, though its port is
    // 22108.
    const std::vector<Case> cases = {
        {"nothing listens", {}, std::nullopt, false, false, std::nullopt, {}, {}},
        {"one foreign process owns both",
         {{22108, "127.0.0.1", 4100}, {22109, "127.0.0.1", 4100}}, std::nullopt, true, true, 4100, {4100}, {4100}},
        {"each port its own owner",
         {{22108, "127.0.0.1", 4101}, {22109, "127.0.0.1", 4102}}, std::nullopt, false, false, std::nullopt,
         {4101}, {4102}},
        {"the managed child lost the http port",
         {{22108, "127.0.0.1", 4200}, {22109, "127.0.0.1", 4201}}, 4200, true, false, std::nullopt, {4200}, {4201}},
        {"the managed child owns both beside a stranger",
         {{22108, "127.0.0.1", 4201}, {22108, "127.0.0.1", 4200}, {22109, "127.0.0.1", 4200}}, 4200, true, true,
         4200, {4200, 4201}, {4200}},
        // Sorted by port, address text, pid: "0.0.0.0" before "127.0.0.1"; the
        // walk takes the first SOCKS owner that also owns HTTP.
        {"the first socks owner that owns http too",
         {{22108, "127.0.0.1", 4301}, {22108, "0.0.0.0", 4302}, {22109, "127.0.0.1", 4301},
          {22109, "0.0.0.0", 4302}, {22108, "127.0.0.1", 4303, kTcpStateEstab}},
         std::nullopt, true, true, 4302, {4302, 4301}, {4302, 4301}},
        {"one pid on two addresses is listed twice",
         {{22108, "127.0.0.1", 4400}, {22108, "0.0.0.0", 4400}}, std::nullopt, false, false, std::nullopt,
         {4400, 4400}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_table_rows(c.rows);
        PortReadiness r = probe_local_port_readiness(c.managed, kPortProbeTimeout, time_);
        EXPECT_EQ(r.socks_ready, c.socks_ready);
        EXPECT_EQ(r.http_ready, c.http_ready);
        const LocalListenerObservation& o = r.observation;
        EXPECT_EQ(o.source, "windows-tcp-listener-table");
        EXPECT_EQ(o.managed_process_pid, c.managed);
        EXPECT_EQ(o.matched_owner_pid, c.matched);
        EXPECT_EQ(o.socks_owner_pids, c.socks);
        EXPECT_EQ(o.http_owner_pids, c.http);
        // Any owner makes a port listening, whoever it is; this must hold even in the cases where
        // the port isn't ready.
        EXPECT_EQ(o.socks_listening, !c.socks.empty());
        EXPECT_EQ(o.http_listening, !c.http.empty());
        EXPECT_EQ(o.native_observation_error, std::nullopt);
        // Both counts are optional, so they have to be present before they are dereferenced below.
        ASSERT_TRUE(o.native_tcp_row_count && o.native_listener_count);
        // Only a lower bound can be checked, because the host's own sockets are counted too. The
        // established row is part of the count, so all the case's rows are expected in it.
        EXPECT_GE(*o.native_tcp_row_count, c.rows.size());
        EXPECT_LE(*o.native_listener_count, *o.native_tcp_row_count);
        EXPECT_EQ(o.runtime_verification, std::nullopt);
    }
}

TEST_F(KernelStatus, ListenersAreSortedHostOrderRowsOfTheWholeTable) {
    set_table_rows({{22109, "10.0.0.2", 9}, {22108, "127.0.0.1", 8}, {22108, "10.0.0.2", 9},
                    {22108, "10.0.0.2", 7}, {22108, "127.0.0.1", 6, kTcpStateEstab}});
    auto listeners = list_tcp_listeners();
    ASSERT_TRUE(listeners) << listeners.error();
    std::vector<TcpListenerRow> ours;
    // Listeners that really exist on the host are in the result as well, so only the two ports
    // under test are compared. Filtering keeps the relative order, which is what the comparison is
    // about.
    for (const auto& row : listeners->rows) {
        if (row.port == 22108 || row.port == 22109) ours.push_back(row);
    }
    EXPECT_EQ(ours, (std::vector<TcpListenerRow>{{"10.0.0.2", 7, 22108},
                                                 {"10.0.0.2", 9, 22108},
                                                 {"127.0.0.1", 8, 22108},
                                                 {"10.0.0.2", 9, 22109}}));
    EXPECT_GT(listeners->table_row_count, listeners->rows.size());  // the established row counts too
}

// Another program's listener on each binding the two owner tables can show:
// whether it is named, and whether the wait for the ports' release sees it
// there without a connect. A socket on both stacks is in the IPv6 table only.
TEST_F(KernelStatus, AnotherProgramIsFoundOnEitherStackByItsBinding) {
    // A live process is needed here, unlike the invented pids elsewhere, because the owner is
    // reported with the name of its image.
    platform::ChildProcess other = start_sleeper();
    const std::uint32_t pid = other.identity().pid;
    auto ours = platform::current_executable_path();
    ASSERT_TRUE(ours) << ours.error();
    struct Case {
        std::uint16_t port;
        const char* address;
        bool named;
        bool held;  // a connect to 127.0.0.1 on 22108 or 22109 would reach it
    };
    const Case cases[] = {
        {22109, "127.0.0.1", true, true},      {22108, "0.0.0.0", true, true},
        {22109, "::", true, true},             {22108, "::ffff:127.0.0.1", true, true},
        {22109, "::ffff:0.0.0.0", true, true}, {22110, "::", true, false},
        {22109, "127.0.0.2", true, false},     {22109, "::1", false, false},
        {22108, "10.0.0.2", false, false},     {22109, "fe80::1", false, false},
        {22111, "::", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " port " + std::to_string(c.port));
        set_table_rows({{c.port, c.address, pid}});
        const auto found = find_foreign_port_owners(*ours);
        if (c.named) {
            EXPECT_EQ(found, (std::vector<ForeignPortOwner>{{c.port, pid, "sleep"}}));
        } else {
            EXPECT_TRUE(found.empty()) << found.size();
        }
        // Asked on the same rows as the search above, so a change to one rule that wrongly leaks
        // into the other shows up in the row where they differ.
        auto held = loopback_listener_on({22108, 22109});
        ASSERT_TRUE(held) << held.error();
        EXPECT_EQ(*held, c.held);
    }

    // A process of the kernel's own image that no launch of ours started (a
    // copy started by hand) is another program, named by its image.
    const auto me = static_cast<std::uint32_t>(::getpid());
    const std::string my_name = ours->stem().string();
    set_table_rows({{22109, "127.0.0.1", me}});
    EXPECT_EQ(find_foreign_port_owners(*ours), (std::vector<ForeignPortOwner>{{22109, me, my_name}}));
    auto created = platform::process_creation_time(me);
    ASSERT_TRUE(created) << created.error();
    // The launch record ties a pid to its creation time. One unit off means the record belongs to
    // an earlier or later holder of that pid, so the process must still be reported as foreign.
    ASSERT_TRUE(write_kernel_launch_record(me, *created + 1));
    EXPECT_EQ(find_foreign_port_owners(*ours), (std::vector<ForeignPortOwner>{{22109, me, my_name}}))
        << "a record of another process with the same pid";

    // Our kernel, as the launch recorded it, holds 127.0.0.1:22109: another
    // program's "::" there did not keep it from the port; one on 22108 still did.
    ASSERT_TRUE(write_kernel_launch_record(me, *created));
    set_table_rows({{22109, "127.0.0.1", me}, {22109, "::", pid}, {22108, "::", pid}});
    EXPECT_EQ(find_foreign_port_owners(*ours), (std::vector<ForeignPortOwner>{{22108, pid, "sleep"}}));
    // Both tables in one order, by port.
    set_table_rows({{22110, "127.0.0.1", pid}, {22108, "::", pid}, {22109, "0.0.0.0", pid}});
    EXPECT_EQ(find_foreign_port_owners(*ours), (std::vector<ForeignPortOwner>{
                                                   {22108, pid, "sleep"}, {22109, pid, "sleep"}, {22110, pid, "sleep"}}));
    ASSERT_TRUE(other.terminate(1));
}

// No child is stored in this test. The process counts as running only because pid 4100 owns both
// ports.
TEST_F(KernelStatus, ForeignKernelCountsAsRunningAndTheRecordsKeepTheirKeys) {
    set_table_rows({{22108, "127.0.0.1", 4100}, {22109, "127.0.0.1", 4100}});
    auto status = read_kernel_process_state(state_, time_);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->health.process_running);
    EXPECT_TRUE(status->health.ports_ready);
    // The comparison is on the text, so a renamed, missing or reordered key fails as well as a
    // wrong value. The time is that of the fake clock.
    EXPECT_EQ(status->health.serialize(),
              R"({"socksPort":22108,"httpPort":22109,"processRunning":true,"portsReady":true,)"
              R"("lastCheckAt":"2025-03-04T05:06:07+00:00"})");
    // Works on a copy, so the two counts can be set to fixed numbers before the text is compared.
    LocalListenerObservation o = status->observation;
    o.native_tcp_row_count = 12;  // the machine's own sockets vary
    o.native_listener_count = 5;
    EXPECT_EQ(o.serialize(),
              R"({"source":"windows-tcp-listener-table","managedProcessPid":null,"socksListening":true,)"
              R"("httpListening":true,"socksOwnerPids":[4100],"httpOwnerPids":[4100],"matchedOwnerPid":4100,)"
              R"("nativeObservationError":null,"checkedAt":"2025-03-04T05:06:07+00:00","nativeTcpRowCount":12,)"
              R"("nativeListenerCount":5,"runtimeVerification":null})");
}

TEST_F(KernelStatus, RunningChildIsTheOwnerTheTableIsAskedAbout) {
    platform::ChildProcess child = start_sleeper();
    // Read before the child is moved into the state, since the moved-from object can't be relied
    // on for its identity afterwards.
    const std::uint32_t pid = child.identity().pid;
    ASSERT_TRUE(store_kernel_child(state_, std::move(child)));
    // HTTP goes to a different pid. The stored child alone makes the process count as running,
    // while the ports are not ready and no owner matches.
    set_table_rows({{22108, "127.0.0.1", pid}, {22109, "127.0.0.1", pid + 1}});

    auto status = read_kernel_process_state(state_, time_);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->health.process_running);
    EXPECT_FALSE(status->health.ports_ready);
    EXPECT_EQ(status->observation.managed_process_pid, pid);
    EXPECT_EQ(status->observation.matched_owner_pid, std::nullopt);
    EXPECT_TRUE(is_managed_child_running(state_, pid));
    EXPECT_FALSE(is_managed_child_running(state_, pid + 1));

    // Another holder of the lock: the answer is false at once, not a wait.
    std::latch held(1), done(1);
    // The lock is taken on a second thread and kept until the question has been answered. If the
    // check waited for the lock, it would never return, because done is counted down only after
    // it.
    std::jthread holder([&] {
        auto slot = state_.lock();
        held.count_down();
        done.wait();
    });
    // Without this wait the check could run before the other thread has the lock and would
    // truthfully answer true.
    held.wait();
    EXPECT_FALSE(is_managed_child_running(state_, pid));
    done.count_down();
    // The holder has to be finished before the child is taken out below, which needs the same
    // lock.
    holder.join();

    // Two layers are tested: that the lock worked, and that a child was in the slot. Taking it out
    // also hands over the duty to end it, so the sleeper doesn't linger.
    auto taken = take_kernel_child(state_);
    ASSERT_TRUE(taken && *taken);
    ASSERT_TRUE((*taken)->terminate(1));
}

TEST_F(KernelStatus, ExitedChildIsReapedAndTheProbeRunsWithoutAPid) {
    platform::ChildProcess child = start_sleeper("exit 3");
    const std::uint32_t pid = child.identity().pid;
    ASSERT_TRUE(store_kernel_child(state_, std::move(child)));
    // The shell ends at some point after it was started, so the test polls until the child no
    // longer counts as running.
    ASSERT_TRUE(testing::wait_until([&] { return !is_managed_child_running(state_, pid); }));
    // Its pid still owns both ports in the table: a stranger now, matched as one.
    set_table_rows({{22108, "127.0.0.1", pid}, {22109, "127.0.0.1", pid}});

    auto status = read_kernel_process_state(state_, time_);
    ASSERT_TRUE(status) << status.error();
    // The ended child is not offered to the probe as managed. The match then comes from the rule
    // for strangers, one pid that owns both ports, which here happens to be the same number.
    EXPECT_EQ(status->observation.managed_process_pid, std::nullopt);
    EXPECT_EQ(status->observation.matched_owner_pid, pid);
    auto taken = take_kernel_child(state_);
    ASSERT_TRUE(taken);
    // Taking succeeds and finds nothing: an empty slot is an ordinary answer, not an error.
    EXPECT_FALSE(taken->has_value());
}

TEST_F(KernelStatus, BrokenLockFailsTheReadAndAnswersNotRunning) {
    platform::ChildProcess child = start_sleeper();
    const std::uint32_t pid = child.identity().pid;
    ASSERT_TRUE(store_kernel_child(state_, std::move(child)));
    // From here on locking the state fails. The read and the take report that as an error, while
    // the running check, which can only say yes or no, says no even though the child is alive.
    poison(state_);
    auto status = read_kernel_process_state(state_, time_);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "failed to lock sing-box process state");
    EXPECT_FALSE(is_managed_child_running(state_, pid));
    EXPECT_EQ(take_kernel_child(state_).error(), "failed to lock sing-box process state");
    // The child can't be taken out of the state any more, so it is ended through the pid saved
    // earlier. A result of 0 also proves that the pid was still there.
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
}

TEST_F(KernelStatus, TableFailuresAndTheirTexts) {
    struct Case {
        const char* name;
        sim::FaultKind kind;
        std::uint32_t status;
        std::optional<std::uint32_t> size;
        std::optional<std::uint64_t> nth;
        const char* error;  // nullptr: the read succeeds
        // Table calls for one read, with the size query included: 1 + 4 = 5 when the growth never
        // stops, and 3 when it grew once (query, refused call, good call).
        std::uint64_t calls;
    };
    // Statuses 122 and 111 are both taken as a table that outgrew its buffer and are tried again;
    // 5 and 8 end the read at once. The text tells a refused size query from a refused buffered
    // call.
    const std::vector<Case> cases = {
        // The size keeps growing: a size query and four buffered calls, then it gives up.
        {"growing 122", sim::FaultKind::Fail, 122, 64, std::nullopt,
         "GetExtendedTcpTable failed after 4 attempts status=122", 5},
        {"growing 111", sim::FaultKind::Fail, 111, 64, std::nullopt,
         "GetExtendedTcpTable failed after 4 attempts status=111", 5},
        {"grew once", sim::FaultKind::Fail, 122, 28, 2, nullptr, 3},
        {"size query refused", sim::FaultKind::Fail, 5, std::nullopt, 1, "GetExtendedTcpTable size failed status=5", 1},
        {"buffered call refused", sim::FaultKind::Fail, 8, std::nullopt, 2, "GetExtendedTcpTable failed status=8", 2},
    };
    set_table_rows({{22108, "127.0.0.1", 4100}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also needed for the count: table_calls reads the first fault, which must be the one of
        // this case, with its counter starting at nothing.
        ASSERT_TRUE(sim::clear_faults());
        add_table_fault(c.kind, c.status, c.size, c.nth);
        auto rows = read_tcp_owner_table();
        if (c.error) {
            ASSERT_FALSE(rows);
            EXPECT_EQ(rows.error(), c.error);
        } else {
            ASSERT_TRUE(rows) << rows.error();
            EXPECT_FALSE(rows->empty());
        }
        EXPECT_EQ(table_calls(), c.calls);
    }

    // Fewer bytes handed back than the count needs.
    ASSERT_TRUE(sim::clear_faults());
    add_table_fault(sim::FaultKind::Short, 0, std::nullopt, std::nullopt);
    auto rows = read_tcp_owner_table();
    ASSERT_FALSE(rows);
    std::smatch m;
    // The match results point into this string, so it has to be a named object that lives as long
    // as they are read; a temporary would not do.
    const std::string error = rows.error();
    // A pattern is used because the number of entries depends on the host's own sockets. The
    // figures are checked against each other instead.
    ASSERT_TRUE(std::regex_match(
        error, m, std::regex(R"(GetExtendedTcpTable returned a truncated table entries=(\d+) required_bytes=(\d+) valid_bytes=(\d+))")))
        << error;
    const auto entries = std::stoull(m[1]), required = std::stoull(m[2]), valid = std::stoull(m[3]);
    // A 4-byte count is followed by 24 bytes per row, so 3 entries need 3 * 24 + 4 = 76 bytes. The
    // fault holds back one row, which leaves 52 valid.
    EXPECT_EQ(required, entries * 24 + 4);
    EXPECT_EQ(valid, required - 24);
}

TEST_F(KernelStatus, UnreadableTableFallsBackToConnects) {
    // A real listener on SOCKS only. The rows below claim that both ports are taken, so an answer
    // of true for HTTP would show that the table was believed after all.
    testing::FixedPortListener socks(22108);
    set_table_rows({{22108, "127.0.0.1", 4100}, {22109, "127.0.0.1", 4100}});
    for (sim::FaultKind kind : {sim::FaultKind::Fail, sim::FaultKind::Short}) {
        ASSERT_TRUE(sim::clear_faults());
        const bool fails = kind == sim::FaultKind::Fail;
        // The failing kind needs a status that is retried, so that the read gives up after its
        // four attempts; the short kind reports success and hands back too little.
        add_table_fault(kind, fails ? 122 : 0, fails ? std::optional<std::uint32_t>(64) : std::nullopt, std::nullopt);
        auto status = read_kernel_process_state(state_, time_);
        ASSERT_TRUE(status) << status.error();
        const LocalListenerObservation& o = status->observation;
        EXPECT_EQ(o.source, "tcp-connect-fallback");
        EXPECT_TRUE(o.socks_listening);
        EXPECT_FALSE(o.http_listening);
        EXPECT_TRUE(o.socks_owner_pids.empty() && o.http_owner_pids.empty());
        EXPECT_EQ(o.matched_owner_pid, std::nullopt);
        EXPECT_EQ(o.native_tcp_row_count, std::nullopt);
        EXPECT_EQ(o.native_listener_count, std::nullopt);
        ASSERT_TRUE(o.native_observation_error);
        // A search that may match at position 0 only, which makes it a test of the beginning; the
        // rest of the text holds figures that vary.
        EXPECT_EQ(o.native_observation_error->rfind(fails
                                                        ? "GetExtendedTcpTable failed after 4 attempts"
                                                        : "GetExtendedTcpTable returned a truncated table",
                                                    0),
                  0u)
            << *o.native_observation_error;
        // A connect shows that something listens, not who. With no stored child and no known
        // owner, the process isn't counted as running and the ports aren't ready.
        EXPECT_FALSE(status->health.process_running);
        EXPECT_FALSE(status->health.ports_ready);
        // One connect per read, and taking the pending ones empties the queue, so the second round
        // starts counting from nothing.
        EXPECT_EQ(socks.take_pending(), 1);
    }
}

TEST_F(KernelStatus, ConnectProbesOfBothPorts) {
    testing::FixedPortListener socks(22108);
    testing::FixedPortListener http(22109);
    // No time left means no for both ports without a single connect, even though both listeners
    // are up and would answer.
    PortProbeAnswers none = run_scoped_port_probes(std::chrono::milliseconds(0));
    EXPECT_FALSE(none.socks || none.http);
    EXPECT_EQ(socks.take_pending() + http.take_pending(), 0);  // nothing connected at all

    PortProbeAnswers both = run_scoped_port_probes(kPortProbeTimeout);
    EXPECT_TRUE(both.socks && both.http);
    EXPECT_EQ(socks.take_pending(), 1);
    EXPECT_EQ(http.take_pending(), 1);
}

// The sentence the connect writes for another program on a port is found
// again inside a longer failure text, whatever the program is called; a text
// that only looks like it is no such sentence.
TEST(ForeignPortOwnerSentence, IsFoundAgainAsTheConnectWroteIt) {
    const ForeignPortOwner owner{22109, 4242, "port_holder"};
    const std::string sentence = foreign_port_owner_message(owner);
    struct Case {
        std::string text;
        std::optional<ForeignPortOwner> found;
    };
    // The name itself contains "(process 9)". The pid has to be read from the last such group,
    // giving 7, with the earlier one kept as part of the name.
    const ForeignPortOwner odd{22110, 7, "my (process 9) tool"};
    const std::string tail = ". Close it, or quit the other proxy client, and connect again.";
    // The refused texts break one thing at a time: the closing advice is missing, the port is
    // empty, 99999 exceeds the 65535 a 16-bit port can hold, the pid isn't a number, the name is
    // empty, or the address isn't 127.0.0.1.
    const Case cases[] = {
        {sentence, owner},
        {"sing-box start failed: " + sentence + " (attempt 2)", owner},
        {foreign_port_owner_message(odd), odd},
        {"127.0.0.1:22109 is used by another program: port_holder (process 4242)", std::nullopt},
        {"127.0.0.1: is used by another program: port_holder (process 4242)" + tail, std::nullopt},
        {"127.0.0.1:99999 is used by another program: port_holder (process 4242)" + tail, std::nullopt},
        {"127.0.0.1:22109 is used by another program: port_holder (process x)" + tail, std::nullopt},
        {"127.0.0.1:22109 is used by another program:  (process 12)" + tail, std::nullopt},
        {"10.0.0.1:22109 is used by another program: port_holder (process 4242)" + tail, std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = find_foreign_port_owner_message(c.text);
        ASSERT_EQ(found.has_value(), c.found.has_value()) << c.text;
        if (!found) continue;
        EXPECT_EQ(found->owner, *c.found) << c.text;
        // Only the sentence is handed back, without the "sing-box start failed: " before it or the
        // " (attempt 2)" after it.
        EXPECT_EQ(found->sentence, foreign_port_owner_message(*c.found)) << c.text;
    }
}

}  // namespace
}  // namespace pyrrox::kernel_process
