// The control-API owner check over real listeners of a helper process and rows
// added to the simulated owner tables: the verdict with its source, limit and
// matches; each table's bounded read under the fault table; and the owner
// observations with their change rule and the busy slot. Every test runs in a
// process of its own, so each starts with an empty slot and no queue.
#include "services/program_routing/rules/api_owner.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "services/program_routing/rules/routing_observation.h"
#include "support/background_process.h"
#include "support/processes.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::program_routing {
namespace {

using platform::sim::FaultKind;
using platform::sim::FaultSpec;

// A helper process listening on one address; its pid is the kernel the cases expect.
class OwnerListener {
public:
    // Starts the helper and waits until it reports its port in the output file. An argument of 0
    // is not passed on, and port() is in either case what the helper printed, not what was asked
    // for.
    OwnerListener(const testing::TempMachine& machine, const testing::TempDir& dir, const std::string& address,
                  std::uint16_t port = 0)
        : out_((dir.path() / ("listener-" + std::to_string(++started_) + ".out")).string()) {
        std::vector<std::string> args{address};
        if (port != 0) args.push_back(std::to_string(port));
        process_ = std::make_unique<testing::BackgroundProcess>(testing::helper_executable("port_listener_probe"), args,
                                                                machine.environment(), dir.path().string(), out_, "");
        // The wait is bounded: the output is read again every 5 ms for at most 10 seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = testing::read_file(out_);
            // The newline marks the number as complete. Without it a half-written "22110" could be
            // taken as 221; std::stoi stops at the newline, so the rest of the text does no harm.
            if (text.find('\n') != std::string::npos) {
                port_ = static_cast<std::uint16_t>(std::stoi(text));
                return;
            }
            // A helper that has exited will print no more, so the wait ends early instead of using
            // up the deadline.
            if (!process_->running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // ADD_FAILURE marks the test as failed but does not leave it. The object still exists with
        // port_ at 0, so a caller that needs the port has to check it.
        ADD_FAILURE() << "the helper did not listen on " << address;
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(process_->pid()); }
    std::uint16_t port() const { return port_; }

private:
    // Counts the listeners of this process, so two of them sharing one directory still write to
    // different files: listener-1.out, listener-2.out and so on.
    static inline int started_ = 0;
    std::string out_;
    std::unique_ptr<testing::BackgroundProcess> process_;
    std::uint16_t port_ = 0;
};

constexpr std::uint32_t kAbsentCorePid = 4100;  // the expected kernel when no helper listens
constexpr std::uint32_t kForeignOwnerPid = 4242;

// Returns a copy of the stored observation, so the slot is free again once this returns. A slot
// that is busy and one that holds nothing both give a JSON null, which is why callers that index
// the result first need a stored observation.
json::Value last_owner_observation() {
    auto slot = last_owner_observation_slot().lock();
    if (!slot || !**slot) return nullptr;
    return ***slot;
}

// Keeps "not read" apart from "read, nothing found": null evidence gives nullopt, a table without
// a matching row gives 0.
std::optional<std::uint64_t> owner_matches_of(const json::Value& evidence) {
    if (evidence.is_null()) return std::nullopt;
    return evidence["matches"].get<std::uint64_t>();
}

// Each case builds a set of owners for one port, asks for the verdict with an expected pid, and
// then compares the stored observation with the evidence that should have led to it.
TEST(ApiOwnerCheck, TheVerdictOverListenersAndTableRows) {
    enum class Who { core, other, zero };
    struct OwnerRow {
        std::string address;
        Who pid;
        // The default makes the row a listener. The case with sockets that are not listening sets
        // 5 instead and expects no matches from the same addresses.
        std::uint32_t state = 2;
    };
    struct VerdictCase {
        const char* what;
        std::optional<std::string> listen;  // the address the kernel's helper binds
        std::vector<OwnerRow> rows;         // added to the machine at the same port
        // Whose pid is handed to the check, independent of who owns the port. That lets a case ask
        // for pid 0 while the helper is the real owner.
        Who expected;
        ApiOwnerVerdict verdict;
        std::string source;
        bool limited;
        std::uint64_t primary_matches;
        std::optional<std::uint64_t> v4, v6;  // the tables' matches; nothing when not read
    };
    // These two names also steer the loop below: a case whose source is the listener list is one
    // that the list must decide without the tables.
    const std::string listeners = "ipv4-owner-pid-all", tables = "table2-ipv4-ipv6";
    const auto confirmed = ApiOwnerVerdict::confirmed, conflict = ApiOwnerVerdict::conflict,
               limited = ApiOwnerVerdict::limited;
    const std::vector<VerdictCase> cases = {
        {"the kernel on 127.0.0.1", "127.0.0.1", {}, Who::core, confirmed, listeners, false, 1, {}, {}},
        {"the kernel on 0.0.0.0", "0.0.0.0", {}, Who::core, confirmed, listeners, false, 1, {}, {}},
        {"the kernel on both", "127.0.0.1", {{"0.0.0.0", Who::core}}, Who::core, confirmed, listeners, false, 2, {}, {}},
        {"the kernel on [::] only", "::", {}, Who::core, confirmed, tables, false, 0, 0, 1},
        {"the kernel on [::ffff:127.0.0.1]", "::ffff:127.0.0.1", {}, Who::core, confirmed, tables, false, 0, 0, 1},
        {"the kernel on [::1] is not counted", "::1", {}, Who::core, limited, tables, true, 0, 0, 0},
        {"nobody", std::nullopt, {}, Who::core, limited, tables, true, 0, 0, 0},
        {"sockets not listening", std::nullopt, {{"127.0.0.1", Who::other, 5}, {"::", Who::other, 5}}, Who::core, limited,
         tables, true, 0, 0, 0},
        {"another process also on 0.0.0.0", "127.0.0.1", {{"0.0.0.0", Who::other}}, Who::core, conflict, listeners,
         false, 2, {}, {}},
        {"a hostile 0.0.0.0 beside the kernel on [::]", "::", {{"0.0.0.0", Who::other}}, Who::core, conflict, listeners,
         false, 1, {}, {}},
        {"a second owner in the IPv6 table", "::", {{"::ffff:127.0.0.1", Who::other}}, Who::core, conflict, tables,
         false, 0, 0, 2},
        {"an owner of pid 0", std::nullopt, {{"::", Who::zero}}, Who::core, conflict, tables, false, 0, 0, 1},
        {"an expected pid of 0", "127.0.0.1", {}, Who::zero, conflict, listeners, false, 1, {}, {}},
        {"an expected pid of 0 with nobody listening", std::nullopt, {}, Who::zero, conflict, listeners, false, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempMachine machine;
        testing::TempDir dir;
        // Empty when the case has no listening kernel. Declared after the machine and the
        // directory, so the helper is destroyed before the directory that holds its output.
        std::optional<OwnerListener> kernel;
        if (c.listen) kernel.emplace(machine, dir, *c.listen);
        const std::uint32_t core = kernel ? kernel->pid() : kAbsentCorePid;
        const std::uint16_t port = kernel ? kernel->port() : testing::free_port();
        // Also catches a helper that did not start, since its port stays 0 and the checks below
        // would then say nothing about the case.
        ASSERT_NE(port, 0);
        auto pid_of = [&](Who who) { return who == Who::core ? core : who == Who::other ? kForeignOwnerPid : 0u; };
        std::vector<testing::TcpOwnerRow> rows;
        // The rows can only be built here, because the port and the kernel's pid are known only
        // once the helper is listening.
        for (const auto& r : c.rows) rows.push_back({port, r.address, pid_of(r.pid), r.state});
        testing::set_tcp_owner_rows(rows);

        // The listener list alone decides where it decides the full check, and is limited where the tables must.
        EXPECT_EQ(observe_listed_api_port_owner(pid_of(c.expected), port), c.source == listeners ? c.verdict : limited);
        // The full check comes second, so that the observation read next is the one it stored.
        EXPECT_EQ(observe_api_port_owner(pid_of(c.expected), port), c.verdict);
        const json::Value o = last_owner_observation();
        ASSERT_TRUE(o.is_object());
        EXPECT_EQ(o["source"], c.source);
        EXPECT_EQ(o["limited"], c.limited);
        EXPECT_EQ(o["confirmed"], c.verdict == confirmed);
        EXPECT_EQ(o["conflict"], c.verdict == conflict);
        EXPECT_EQ(o["expectedPid"], pid_of(c.expected));
        EXPECT_EQ(o["port"], port);
        EXPECT_EQ(o["primary"]["matches"], c.primary_matches);
        EXPECT_EQ(o["primary"]["status"], 0);
        EXPECT_EQ(o["primary"]["limited"], false);
        // Compared as optionals, so a table that was read without need fails the case even if it
        // held 0 matches.
        EXPECT_EQ(owner_matches_of(o["ipv4"]), c.v4);
        EXPECT_EQ(owner_matches_of(o["ipv6"]), c.v6);
        // The reason exists only in the evidence of a table that was read; otherwise the evidence
        // is null.
        if (c.v4) {
            EXPECT_EQ(o["ipv4"]["reason"], "ok");
        }
        if (c.v6) {
            EXPECT_EQ(o["ipv6"]["reason"], "ok");
        }
    }
}

// Pins the complete text of an observation, so an added, renamed or reordered key shows up here.
// The tables count as null because the listener list has already decided.
TEST(ApiOwnerCheck, TheObservationIsOneObjectWithItsKeysInByteOrder) {
    testing::TempMachine machine;
    const std::uint16_t port = testing::free_port();
    testing::set_tcp_owner_rows({{port, "127.0.0.1", kAbsentCorePid}});
    ASSERT_EQ(observe_api_port_owner(kAbsentCorePid, port), ApiOwnerVerdict::confirmed);
    const json::Value o = last_owner_observation();
    // The row count covers the whole list, other sockets of the machine included, so it is taken
    // from the observation itself and only checked for its lower bound at the end.
    const std::string rows = o["primary"]["rows"].dump();
    EXPECT_EQ(o.dump(), R"({"confirmed":true,"conflict":false,"expectedPid":4100,"ipv4":null,"ipv6":null,"limited":false,)"
                        R"("port":)" + std::to_string(port) + R"(,"primary":{"limited":false,"matches":1,"rows":)" + rows +
                            R"(,"status":0},"source":"ipv4-owner-pid-all"})");
    EXPECT_GE(o["primary"]["rows"].get<std::uint64_t>(), 1u);
}

// When the listener list fails, the verdict must come from the two tables, and the observation
// must still tell why the list was of no use.
TEST(ApiOwnerCheck, AnUnreadableListenerListLeavesTheDecisionToTheTables) {
    testing::TempMachine machine;
    testing::TempDir dir;
    OwnerListener kernel(machine, dir, "127.0.0.1");
    // The status also picks the fault: 31 makes the call fail with that status, 0 stands for the
    // short answer, whose expected status is null.
    for (const auto& [status, expected] : {std::pair{31u, json::Value(31)}, std::pair{0u, json::Value(nullptr)}}) {
        SCOPED_TRACE(status);
        // Removes the fault of the pass before, which would otherwise still be in force beside the
        // new one.
        ASSERT_TRUE(platform::sim::clear_faults());
        // A failing size query names its status; a count that needs more bytes than came back names none.
        testing::inject_fault(status != 0 ? testing::fault("GetExtendedTcpTable", FaultKind::Fail, status)
                                          : testing::fault("GetExtendedTcpTable", FaultKind::Short));
        // The list-only check has nothing to fall back on, so it stays limited where the full
        // check on the next line confirms the kernel.
        EXPECT_EQ(observe_listed_api_port_owner(kernel.pid(), kernel.port()), ApiOwnerVerdict::limited);
        EXPECT_EQ(observe_api_port_owner(kernel.pid(), kernel.port()), ApiOwnerVerdict::confirmed);
        const json::Value o = last_owner_observation();
        EXPECT_EQ(o["source"], "table2-ipv4-ipv6");
        EXPECT_EQ(o["primary"], (json::Value{{"limited", true}, {"matches", 0}, {"rows", 0}, {"status", expected}}));
        EXPECT_EQ(o["ipv4"]["matches"], 1);
        // The limit of the whole observation follows the source that decided. Both tables were
        // read, so it is false although the primary evidence is limited.
        EXPECT_EQ(o["limited"], false);
    }
}

// Breaks one table at a time in each way its read can end, and checks the reason, the reported
// status and how often the call was made. The port has no listener, so the verdict stays limited
// throughout.
TEST(ApiOwnerCheck, EachTableReadIsBoundedAndItsLimitNamed) {
    struct ReadCase {
        const char* what;
        std::vector<FaultSpec> faults;
        std::string reason;
        json::Value status;
        std::uint64_t calls;  // of the faulty table, its size query included
    };
    // Leaves the call's name empty, since the loop below uses each case for both tables. The size
    // is the one the failing call reports as needed.
    auto fail = [](std::uint32_t status, std::optional<std::uint32_t> size = {}) {
        FaultSpec spec = testing::fault("", FaultKind::Fail, status);
        spec.size = size;
        return spec;
    };
    auto kind = [](FaultKind k) { return testing::fault("", k); };
    // Status 122 is Windows' answer for a buffer that is too small. Answered to every call it
    // gives 1 size query and 4 reads, 5 calls in all. In the case of the second read, call 1 is
    // the normal size query, call 2 says too small and call 3 fails with 31, hence 3. A reported
    // 5000000 bytes is above 4 MiB (4194304), so no read follows and the count stays 1.
    const std::vector<ReadCase> cases = {
        {"the size query fails", {fail(87).nth(1)}, "size-query", 87, 1},
        {"more than 4 MiB", {fail(122, 5000000).nth(1)}, "size-limit", nullptr, 1},
        {"too small four times", {fail(122, 64).always()}, "retry-limit", 122, 5},
        {"the second read fails", {fail(122, 64).nth(2), fail(31).nth(3)}, "read-query-or-size", 31, 3},
        {"a count past the bytes", {kind(FaultKind::Short).always()}, "row-layout", 0, 2},
        {"no table at all", {kind(FaultKind::NoTable).always()}, "ok", 0, 2},
    };
    for (const std::string call : {"GetTcpTable2", "GetTcp6Table2"}) {
        const bool v4 = call == "GetTcpTable2";
        for (const auto& c : cases) {
            SCOPED_TRACE(call + ": " + c.what);
            testing::TempMachine machine;
            const std::uint16_t port = testing::free_port();
            // The spec is taken by value: the call's name is filled into a copy, and the case
            // stays usable for the other table.
            for (FaultSpec spec : c.faults) {
                spec.call = call;
                testing::inject_fault(spec);
            }
            EXPECT_EQ(observe_api_port_owner(kAbsentCorePid, port), ApiOwnerVerdict::limited);
            const json::Value o = last_owner_observation();
            EXPECT_EQ(o["limited"], true);
            const json::Value& faulty = o[v4 ? "ipv4" : "ipv6"];
            EXPECT_EQ(faulty["reason"], c.reason);
            EXPECT_EQ(faulty["status"], c.status);
            EXPECT_EQ(faulty["matches"], 0);
            // A table that could not be used reports 0 rows. The case with reason "ok" is left
            // out, because there the read itself succeeded.
            if (c.reason != "ok") {
                EXPECT_EQ(faulty["rows"], 0);
            }
            // A failure in one table must not stop or spoil the read of the other.
            const json::Value& other = o[v4 ? "ipv6" : "ipv4"];
            EXPECT_EQ(other["reason"], "ok");
            EXPECT_EQ(other["status"], 0);
            // Every entry of the call sees each of its calls: none past the bound.
            auto listed = platform::sim::list_faults();
            ASSERT_TRUE(listed);
            EXPECT_EQ(listed->at(0)["seen"], c.calls);
        }
    }
}

// Confirmed and limited can be true together: the IPv4 table fails at its size query, yet the IPv6
// table shows the kernel on [::], and that is enough for the verdict.
TEST(ApiOwnerCheck, ALimitedTableDoesNotHideTheKernelTheOtherOneShows) {
    testing::TempMachine machine;
    testing::TempDir dir;
    OwnerListener kernel(machine, dir, "::");
    testing::inject_fault(testing::fault("GetTcpTable2", FaultKind::Fail, 87));
    EXPECT_EQ(observe_api_port_owner(kernel.pid(), kernel.port()), ApiOwnerVerdict::confirmed);
    const json::Value o = last_owner_observation();
    EXPECT_EQ(o["confirmed"], true);
    EXPECT_EQ(o["limited"], true) << "one table could not be read";
    EXPECT_EQ(o["ipv4"]["reason"], "size-query");
    EXPECT_EQ(o["ipv6"]["matches"], 1);
}

// Empties the queue, so the next call returns only what later checks have recorded.
std::vector<RoutingObservation> drain_owner_observations(RoutingObservationReceiver& receiver) {
    std::vector<RoutingObservation> out;
    while (auto next = receiver.try_receive()) out.push_back(std::move(*next));
    return out;
}

TEST(ApiOwnerObservations, AChangeIsRecordedOnceAndRowCountsAloneChangeNothing) {
    testing::TempMachine machine;
    // Opened before the first check, so that the records of that check can reach this receiver.
    auto receiver = open_routing_observation_queue();
    ASSERT_TRUE(receiver);
    const std::uint16_t port = testing::free_port();
    ASSERT_EQ(observe_api_port_owner(kAbsentCorePid, port), ApiOwnerVerdict::limited);
    // What the first check saw: the machine's own sockets (of tests beside
    // this one) may come and go before the second, changing only `rows`.
    const json::Value o = last_owner_observation();
    ASSERT_EQ(observe_api_port_owner(kAbsentCorePid, port), ApiOwnerVerdict::limited);
    auto recorded = drain_owner_observations(*receiver);
    // A recorded change consists of three entries, in the order primary, IPv4, IPv6. Six would
    // mean that the second, equal check was recorded too.
    ASSERT_EQ(recorded.size(), 3u) << "two equal checks record once";
    const char* codes[] = {"owner-primary", "owner-v4", "owner-v6"};
    const char* sources[] = {"primary", "ipv4", "ipv6"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(codes[i]);
        const RoutingObservation& r = recorded[i];
        EXPECT_EQ(r.phase, "api-owner");
        EXPECT_EQ(r.code, codes[i]);
        EXPECT_EQ(r.core_pid, kAbsentCorePid);
        EXPECT_EQ(r.api_port, port);
        EXPECT_EQ(r.owner_confirmed, false);
        EXPECT_EQ(r.owner_conflict, false);
        EXPECT_EQ(r.owner_limited, true);
        EXPECT_EQ(r.owner_status, 0u);
        // Compared with the observation saved after the first check, as that check is the one that
        // made these records.
        EXPECT_EQ(r.owner_rows, o[sources[i]]["rows"].get<std::uint32_t>());
        EXPECT_EQ(r.owner_matches, 0u);
        // Nothing else is set.
        RoutingObservation bare = r;
        // Clears the eight owner fields checked above. Five members must then remain in the
        // encoded value, so any further field set by the owner check raises the count and fails
        // here.
        bare.owner_status = bare.owner_rows = bare.owner_matches = bare.core_pid = std::nullopt;
        bare.owner_confirmed = bare.owner_conflict = bare.owner_limited = std::nullopt;
        bare.api_port = std::nullopt;
        EXPECT_EQ(bare.to_value().size(), 5u) << bare.to_value().dump();
    }

    // More rows elsewhere: only `rows` changes.
    testing::set_tcp_owner_rows({{static_cast<std::uint16_t>(port + 1), "127.0.0.1", kForeignOwnerPid},
                                 {static_cast<std::uint16_t>(port + 1), "::", kForeignOwnerPid}});
    // The new rows sit on port + 1, so they raise the row counts without matching the port under
    // test.
    ASSERT_EQ(observe_api_port_owner(kAbsentCorePid, port), ApiOwnerVerdict::limited);
    EXPECT_TRUE(drain_owner_observations(*receiver).empty());

    // Another owner appears: the listener list decides, the tables are not read.
    testing::set_tcp_owner_rows({{port, "0.0.0.0", kForeignOwnerPid}});
    ASSERT_EQ(observe_api_port_owner(kAbsentCorePid, port), ApiOwnerVerdict::conflict);
    recorded = drain_owner_observations(*receiver);
    // All three entries are written again, even though only the primary evidence was gathered this
    // time.
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].owner_matches, 1u);
    EXPECT_EQ(recorded[0].owner_conflict, true);
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(recorded[i].code, codes[i]);
        // This asks whether the optionals are set, not what they hold: a stored 0 would fail as
        // well. The entry of an unread table carries the overall verdict flags but no numbers of
        // its own.
        EXPECT_FALSE(recorded[i].owner_status || recorded[i].owner_rows || recorded[i].owner_matches);
        EXPECT_EQ(recorded[i].owner_conflict, true);
    }
}

// An oversized table is given up without a status worth reporting, and the record must leave it
// out instead of writing 0, which would read as success.
TEST(ApiOwnerObservations, ALimitWithoutStatusRecordsNoStatus) {
    testing::TempMachine machine;
    auto receiver = open_routing_observation_queue();
    ASSERT_TRUE(receiver);
    FaultSpec huge = testing::fault("GetTcp6Table2", FaultKind::Fail, 122);
    huge.size = 5000000;
    testing::inject_fault(huge);
    ASSERT_EQ(observe_api_port_owner(kAbsentCorePid, testing::free_port()), ApiOwnerVerdict::limited);
    auto recorded = drain_owner_observations(*receiver);
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[2].code, "owner-v6");
    // The status is absent while the row count is present as 0. The IPv4 entry beside it shows the
    // contrast with a status of 0 from a good read.
    EXPECT_FALSE(recorded[2].owner_status);
    EXPECT_EQ(recorded[2].owner_rows, 0u);
    EXPECT_EQ(recorded[1].owner_status, 0u);
}

// The slot is only tried, not waited for. While another holder has it, a check still returns its
// verdict but leaves no trace.
TEST(ApiOwnerObservations, ABusySlotSkipsStoringAndRecording) {
    testing::TempMachine machine;
    auto receiver = open_routing_observation_queue();
    ASSERT_TRUE(receiver);
    const std::uint16_t port = testing::free_port();
    ASSERT_EQ(observe_api_port_owner(kAbsentCorePid, port), ApiOwnerVerdict::limited);
    ASSERT_EQ(drain_owner_observations(*receiver).size(), 3u);
    {
        // Held until the end of this block, so the whole check on the other thread runs against a
        // busy slot.
        auto held = last_owner_observation_slot().lock();
        ASSERT_TRUE(held);
        ApiOwnerVerdict verdict = ApiOwnerVerdict::limited;
        // Pid 0 gives a verdict that differs from the stored one, so with a free slot it would be
        // stored and recorded. A check that waited for the slot would hang the join, as this
        // thread lets go only afterwards.
        std::thread checker([&] { verdict = observe_api_port_owner(0, port); });
        checker.join();
        EXPECT_EQ(verdict, ApiOwnerVerdict::conflict) << "the verdict does not wait for the slot";
        ASSERT_TRUE(**held);
        EXPECT_EQ((***held)["expectedPid"], kAbsentCorePid) << "nothing stored";
    }
    EXPECT_TRUE(drain_owner_observations(*receiver).empty()) << "nothing recorded";
    // The same check again, now with a free slot. It counts as a change because the slot still
    // holds the observation for kAbsentCorePid, which proves that the skipped one was not kept.
    ASSERT_EQ(observe_api_port_owner(0, port), ApiOwnerVerdict::conflict);
    EXPECT_EQ(drain_owner_observations(*receiver).size(), 3u) << "the next free check records the change";
}

// Tests the rule directly, without a machine: each case alters one place of the base observation
// and states whether that is a change.
TEST(ApiOwnerObservations, TheChangeRuleComparesAllButRowCounts) {
    const json::Value base = {{"source", "table2-ipv4-ipv6"},
                              {"confirmed", false},
                              {"conflict", false},
                              {"limited", true},
                              {"expectedPid", 7},
                              {"port", 22110},
                              {"primary", {{"status", 0}, {"rows", 3}, {"matches", 0}, {"limited", false}}},
                              {"ipv4", {{"status", 0}, {"rows", 3}, {"reason", "ok"}, {"matches", 0}}},
                              {"ipv6", {{"status", 0}, {"rows", 1}, {"reason", "ok"}, {"matches", 0}}}};
    // With no earlier observation, the first one is always a change.
    EXPECT_TRUE(owner_observation_changed(std::nullopt, base));
    EXPECT_FALSE(owner_observation_changed(base, base));
    struct ChangeCase {
        const char* pointer;
        json::Value value;
        bool changed;
    };
    // Only the three row counts may differ freely. Evidence that turns null is a change, and so is
    // a key the base does not have, as with the limit under ipv4.
    const std::vector<ChangeCase> cases = {
        {"/primary/rows", 9, false},         {"/ipv4/rows", 0, false},
        {"/ipv6/rows", 70, false},           {"/source", "ipv4-owner-pid-all", true},
        {"/expectedPid", 8, true},           {"/port", 22111, true},
        {"/limited", false, true},           {"/primary/status", nullptr, true},
        {"/primary/limited", true, true},    {"/ipv4/reason", "row-layout", true},
        {"/ipv6/matches", 1, true},          {"/ipv4", nullptr, true},
        {"/ipv6/status", 122, true},         {"/ipv4/limited", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        // Starts from a fresh copy each time, so the edits of earlier cases do not add up.
        json::Value next = base;
        next[json::Value::json_pointer(c.pointer)] = c.value;
        EXPECT_EQ(owner_observation_changed(base, next), c.changed);
    }
}

}  // namespace
}  // namespace pyrrox::program_routing
