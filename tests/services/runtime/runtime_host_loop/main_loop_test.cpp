// The main loop's decisions over doubles of every flow it reaches, on a clock
// that moves only when the loop waits: the startup gate, the decision table,
// the stop branch and its idle exit, parent supervision, starts, refreshes and
// the exit path's results.
#include "services/runtime/runtime_host_loop/main_loop.h"

#include <algorithm>
#include <deque>

#include <gtest/gtest.h>

#include "services/runtime/runtime_host_loop/decision.h"
#include "support/fake_time.h"

namespace pyrrox::runtime_host_loop {
namespace {

using namespace std::chrono_literals;
using recovery_records::StartupRecoveryReport;
using runtime_state::ProxyType;
using runtime_state::RuntimeStatus;
using Kind = RuntimeAttemptStart;

// Error text by which a start, stop or refresh double tells the loop that a newer intent arrived
// while it ran. The loop is expected to go on with the next pass on it, where another error text
// ends the run.
constexpr std::string_view kChanged = "__runtime_intent_changed__";
const std::string kExe = "C:\\Program Files\\Pyrrox\\pyrrox.exe";

// A state that wants a runtime. Both revisions in it are equal, so what makes a revision new to
// the loop is the comparison with the loop's own applied revision, not a gap inside the state.
PersistedRuntimeState wanting(std::uint64_t revision, std::optional<std::string> node,
                              ProxyType type = ProxyType::Proxy) {
    PersistedRuntimeState state;
    state.intent_revision = revision;
    state.applied_intent_revision = revision;
    state.desired_running = true;
    state.active_node_id = std::move(node);
    state.proxy_type = type;
    state.node_connect_state.domain = "node.example.com";
    return state;
}

// Not wanted and nothing left of a runtime.
PersistedRuntimeState at_rest(std::uint64_t revision) {
    // Desired running stays at its default, and the equal revisions matter: an applied revision
    // behind the intent is a stop reason of its own, which would turn an idle pass into a stop.
    PersistedRuntimeState state;
    state.intent_revision = revision;
    state.applied_intent_revision = revision;
    return state;
}

StartupRecoveryReport report(bool allow, startup_recovery::StartupRecoveryStatus status =
                                             startup_recovery::StartupRecoveryStatus::Clean) {
    StartupRecoveryReport r;
    r.allow_auto_recovery = allow;
    r.status = status;
    return r;
}

// One start as the connect double saw it. The revision is read from the state passed in, so a test
// can tell which intent each attempt was made for; the defaulted comparison lets whole lists be
// compared at once.
struct ConnectCall {
    Kind kind;
    bool transient;
    std::uint64_t revision;
    bool operator==(const ConnectCall&) const = default;
};

// Every flow as a double: the states each pass loads come from a script (the
// last one repeats), the calls are logged by name.
class LoopHarness {
public:
    // The doubles capture this and the ops point at members of the harness, so a harness has to
    // stay where it was built. The members are initialised before this body runs; a test then
    // replaces single doubles or fills the scripts before it calls run.
    LoopHarness() {
        ops.clock = &time;
        ops.sleeper = &time;
        ops.enter_startup_recovery = [this](KernelProcessState&, const platform::Path&) {
            calls.push_back("enter-recovery");
            return Result<StartupRecoveryReport>(report(true));
        };
        ops.load_startup_recovery_report = [] { return Result<StartupRecoveryReport>(report(true)); };
        ops.own_executable_path = [] { return Result<std::string>(kExe); };
        // Scripted identities are used up first, one for each check. After that the parent is
        // alive for good, with the executable path and the creation time 99 that the parent tests
        // expect of it.
        ops.read_running_process_identity = [this](std::uint32_t pid) -> Result<std::optional<kernel_process::ProcessIdentity>> {
            EXPECT_EQ(pid, 4321u);
            if (!parent_script.empty()) {
                auto next = parent_script.front();
                parent_script.pop_front();
                return next;
            }
            return std::optional<kernel_process::ProcessIdentity>(kernel_process::ProcessIdentity{kExe, 99});
        };
        // A script of one state serves it again and again, which is how the idle passes at the end
        // of most tests are fed. The script must never be empty, since front is read without a
        // check.
        ops.load_runtime_state = [this]() -> Result<PersistedRuntimeState> {
            calls.push_back("load");
            // The fake clock never blocks, so a loop that misses its exit would spin for ever; the
            // failed load at the 201st call ends it with a text that names the cause.
            if (++loads > 200) return fail("test: the loop did not end");
            if (script.size() > 1) {
                auto next = script.front();
                script.pop_front();
                return next;
            }
            return script.front();
        };
        ops.read_kernel_process_state = [this](KernelProcessState&) {
            return Result<kernel_process::KernelProcessStatus>(kernel_status);
        };
        ops.supervise_listeners = [this](KernelProcessState&, ListenerFailureTracker&,
                                         const runtime_supervision::ListenerSupervisionInput&,
                                         const PersistedRuntimeState&, kernel_process::KernelProcessStatus&) {
            return listener_confirmed;
        };
        // The two ids are written into the state the loop holds, so the recovery test can check
        // that they reach the details of the record made after the begin.
        ops.begin_runtime_attempt = [this](PersistedRuntimeState& state, Kind) {
            calls.push_back("begin");
            state.runtime_attempt_trace.operation_id = "op-1";
            state.runtime_attempt_trace.attempt_id = "attempt-1";
            return begin_result;
        };
        ops.record_runtime_attempt = [this](const std::string& stage, const std::string& status,
                                            const std::string& message, json::Value details) {
            records.push_back({{"stage", stage}, {"status", status}, {"message", message}, {"details", details}});
        };
        // Logs the call before it looks at the scripted result, so superseded and failed starts
        // appear in connects too. A scripted success and an exhausted script both go on to the
        // node content, which is what the loop is told its kernel was built from.
        ops.run_runtime_connect = [this](KernelProcessState&, PersistedRuntimeState& state, const platform::Path& dir,
                                         Kind kind, bool transient) -> Result<std::optional<std::string>> {
            EXPECT_EQ(dir, platform::Path("C:\\Pyrrox"));
            calls.push_back("connect");
            connects.push_back({kind, transient, state.intent_revision});
            if (!connect_results.empty()) {
                auto next = connect_results.front();
                connect_results.pop_front();
                if (!next) return next.failure();
            }
            if (started_node_content) return started_node_content(state);
            // The function is looked up when the start runs and not when the harness is built,
            // because tests assign it later. Without one the content is nullopt, meaning that it
            // cannot be told.
            return ops.wanted_node_content ? ops.wanted_node_content(state) : std::nullopt;
        };
        ops.refresh_runtime = [this](PersistedRuntimeState&, std::optional<runtime_state::BaseNetworkSnapshot>,
                                     const platform::Path&) {
            calls.push_back("refresh");
            return refresh_result;
        };
        // The error becomes part of the logged name, so a count of one entry proves both that the
        // clean-up ran and which error it was given.
        ops.cleanup_runtime_after_error = [this](KernelProcessState&, PersistedRuntimeState&,
                                                 const std::string& error) {
            calls.push_back("cleanup: " + error);
            return cleanup_result;
        };
        ops.merge_cleanup_failure = [](const std::string& error, const Result<void>& cleanup) {
            return cleanup ? error : error + "; fatal cleanup failed: " + cleanup.error();
        };
        // Only the state passed in becomes connected. The scripted states stay as they are, so the
        // next load may show the old status again.
        ops.mark_runtime_connected = [this](PersistedRuntimeState& state, bool, const std::optional<std::string>&,
                                            const std::string& reason) {
            calls.push_back("mark-connected: " + reason);
            state.runtime_status = RuntimeStatus::Connected;
        };
        ops.write_runtime_state_checked = [this](const PersistedRuntimeState&) {
            calls.push_back("write");
            return Result<void>(success());
        };
        // Logs the revision the stop was made for, then takes the next scripted result; once those
        // are used up each stop succeeds. The state is left untouched, so what a later pass sees
        // depends on the script alone.
        ops.ensure_runtime_stopped = [this](KernelProcessState&, PersistedRuntimeState& state) -> Result<void> {
            calls.push_back("stop@" + std::to_string(state.intent_revision));
            if (stop_results.empty()) return success();
            auto next = stop_results.front();
            stop_results.pop_front();
            return next;
        };
        // No policy is ever observed here, so a stop in these runs comes from the loaded state or
        // from the exit path.
        ops.probe_wfp_policy_residue = [] { return Result<kill_switch_cleanup::WfpPolicyPresence>(kill_switch_cleanup::WfpPolicyPresence{}); };
        // Withdrawing the intent makes a new revision: a state at 7 comes back at 8 and not
        // wanted. That is why a parent test expects stop@8 after a revoke that worked and stop@7
        // after one that failed. Of revoke_result only success or failure counts, its value is not
        // used.
        ops.handle_runtime_host_parent_exit = [this](const PersistedRuntimeState& state,
                                                     std::optional<std::uint64_t> seen) -> Result<PersistedRuntimeState> {
            calls.push_back("parent-exit seen=" + (seen ? std::to_string(*seen) : std::string("none")));
            if (!revoke_result) return revoke_result.failure();
            PersistedRuntimeState revoked = state;
            revoked.intent_revision += 1;
            revoked.desired_running = false;
            return revoked;
        };
        ops.handle_network_changes = [this](RealChangeCandidate&, PersistedRuntimeState&) {
            calls.push_back("network");
            return Result<runtime_supervision::NetworkChangeOutcome>(network_outcome);
        };
        // Reports whether the publisher came up but leaves the shared flag alone, so a flag found
        // set after a run was set by the loop.
        ops.start_program_rule_publisher = [this] {
            calls.push_back("publisher");
            return publisher_starts;
        };
        ops.publisher_started = &publisher_flag;
        ops.record_routing_observation = [this](program_routing::RoutingObservation observation) {
            calls.push_back("observation " + observation.phase + "/" + observation.code);
        };
        // Healthy is the default because a process that is not running would turn each steady pass
        // into a kernel recovery, as the decision table shows.
        kernel_status.health.process_running = true;
        kernel_status.health.ports_ready = true;
    }

    // Parent and expected are members so that a test can set the first before the run and read the
    // second after it: the loop leaves there the revision it last went by.
    Result<void> run() {
        return runtime_host_main_loop(kernel, platform::Path("C:\\Pyrrox"), parent, expected, ops);
    }

    // Whole entries are compared, so a call logged with a revision, a reason or an error has to be
    // asked for with that text included.
    std::size_t count(std::string_view name) const {
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
    }
    std::vector<std::chrono::nanoseconds> sleeps() const { return time.sleeps(); }
    // Every state write's revision into `written`, with the settings' control-plane
    // domains known (none), so that a revision can be taken without a start.
    void record_written_revisions() {
        // Replaces the default double, so a harness prepared this way no longer logs "write" among
        // its calls; the revisions in written take its place.
        ops.write_runtime_state_checked = [this](const PersistedRuntimeState& state) {
            written.push_back(state.intent_revision);
            return Result<void>(success());
        };
        // An empty list is an answer, unlike nullopt: it says that no domains are wanted, whereas
        // unknown domains force a rebuild and would hide the case under test.
        ops.wanted_control_plane_domains = [] {
            return std::optional<std::vector<std::string>>(std::vector<std::string>{});
        };
    }

    testing::FakeTime time;
    KernelProcessState kernel;
    std::optional<ParentIdentity> parent;
    std::uint64_t expected = 0;
    std::atomic<bool> publisher_flag{false};
    RuntimeHostLoopOps ops;

    // Starts with one state at rest. A test that appends to the script instead of assigning it has
    // to remove this entry first, or its run begins with revision 1.
    std::deque<Result<PersistedRuntimeState>> script{at_rest(1)};
    std::deque<Result<std::optional<kernel_process::ProcessIdentity>>> parent_script;
    kernel_process::KernelProcessStatus kernel_status;
    bool listener_confirmed = false;
    runtime_supervision::NetworkChangeOutcome network_outcome;
    Result<void> begin_result = success();
    // Results for successive starts, taken from the front; a start beyond the end of the list
    // succeeds.
    std::deque<Result<void>> connect_results;
    // What a start that succeeds built its kernel from; by default the node
    // as `wanted_node_content` tells it.
    std::function<std::optional<std::string>(const PersistedRuntimeState&)> started_node_content;
    std::vector<std::uint64_t> written;
    std::deque<Result<void>> stop_results;
    Result<void> refresh_result = success();
    Result<void> cleanup_result = success();
    // Stands for a success by default; a test puts a failure here to make the withdrawal of the
    // intent fail.
    Result<PersistedRuntimeState> revoke_result = PersistedRuntimeState{};
    bool publisher_starts = false;

    int loads = 0;
    std::vector<std::string> calls;
    std::vector<ConnectCall> connects;
    std::vector<json::Value> records;
};

// The parentheses matter: they ask for n elements of one second each, where braces would be read
// as a list of elements.
std::vector<std::chrono::nanoseconds> seconds(std::size_t n) { return std::vector<std::chrono::nanoseconds>(n, 1s); }

// The rows differ in one or two facts at a time, which makes the precedence visible. A new
// revision with a reconnect pending stays a start for the intent, and an error state is looked at
// only once the revision is the applied one.
TEST(LoopDecision, TheFirstMatchingRowDecides) {
    runtime_state::ProxyHealth healthy;
    healthy.process_running = true;
    healthy.ports_ready = true;
    runtime_state::ProxyHealth exited = healthy;
    exited.process_running = false;
    runtime_state::ProxyHealth unready = healthy;
    unready.ports_ready = false;

    // A loop that has started nothing: a kernel that is not running is expected then, so the first
    // row is a plain connect and not a recovery.
    RuntimeHostLoopState fresh;
    RuntimeHostLoopState running;  // connected with revision 7 on node-a
    running.connected = true;
    running.started = true;
    running.applied_intent_revision = 7;
    running.applied_node = "node-a";
    // The start was superseded after something had been started, so the applied node still counts:
    // a wanted node-b against node-a is a node switch although the loop is not connected.
    RuntimeHostLoopState superseded = running;  // the last start met a newer intent
    superseded.connected = false;
    RuntimeHostLoopState superseded_before_start = superseded;
    // With nothing started there is no node to switch from, so the same wanted state is judged as
    // an intent change, and the kernel that is not running does not alter the result.
    superseded_before_start.started = false;

    auto with = [](std::uint64_t revision, std::optional<std::string> node, RuntimeStatus status,
                   std::optional<std::string> network_change = std::nullopt, bool session = false) {
        PersistedRuntimeState state = wanting(revision, std::move(node));
        state.runtime_status = status;
        state.network_change_reason = std::move(network_change);
        state.session_active = session;
        return state;
    };
    const auto Start = PassAction::Start;
    struct Case {
        const char* name;
        // A reference to one of the loop states above, which therefore have to outlive the table;
        // the wanted state is held by value because each row builds its own.
        const RuntimeHostLoopState& loop;
        PersistedRuntimeState state;
        runtime_state::ProxyHealth health;
        bool confirmed;
        PassDecision expected;
    };
    // Within an expected decision the kind means something only for a start; the other actions
    // carry Connect as a filler. The last flag is true for starts that come from the intent alone
    // and false once an error, a pending reconnect or a lost kernel is involved: revision 8 on
    // node-a gives true with a healthy kernel and false with an exited one.
    const Case cases[] = {
        {"first start", fresh, with(7, "node-a", RuntimeStatus::Off), exited, false, {Start, Kind::Connect, true}},
        {"first start over an error state", fresh, with(7, "node-a", RuntimeStatus::Error), healthy, false,
         {Start, Kind::ErrorRecovery, false}},
        {"first start with a reconnect pending", fresh,
         with(7, "node-a", RuntimeStatus::Connecting, "interfaceIndex 3 -> 4"), healthy, false,
         {Start, Kind::Connect, false}},
        {"new revision, same node", running, with(8, "node-a", RuntimeStatus::Connected), healthy, false,
         {Start, Kind::IntentChange, true}},
        {"new revision, same node, kernel gone", running, with(8, "node-a", RuntimeStatus::Connected), exited, false,
         {Start, Kind::IntentChange, false}},
        {"new revision, another node", running, with(8, "node-b", RuntimeStatus::Connected), healthy, false,
         {Start, Kind::NodeSwitch, true}},
        {"new revision, no node against one", running, with(8, std::nullopt, RuntimeStatus::Connected), healthy,
         false, {Start, Kind::NodeSwitch, true}},
        {"superseded start, another node", superseded, with(9, "node-b", RuntimeStatus::Connecting), healthy, false,
         {Start, Kind::NodeSwitch, true}},
        {"superseded before anything started", superseded_before_start, with(9, "node-b", RuntimeStatus::Connecting),
         exited, false, {Start, Kind::IntentChange, true}},
        {"network change pending", running, with(7, "node-a", RuntimeStatus::Connected, "nextHop a -> b"), healthy,
         false, {Start, Kind::NetworkChange, false}},
        {"error while running", running, with(7, "node-a", RuntimeStatus::Error), healthy, false,
         {Start, Kind::ErrorRecovery, false}},
        {"kernel exited", running, with(7, "node-a", RuntimeStatus::Connected), exited, false,
         {Start, Kind::KernelProcessRecovery, false}},
        {"listeners unready, confirmed", running, with(7, "node-a", RuntimeStatus::Connected), unready, true,
         {Start, Kind::ListenerRecovery, false}},
        {"listeners unready, not confirmed", running, with(7, "node-a", RuntimeStatus::Connected), unready, false,
         {PassAction::Steady, Kind::Connect, false}},
        {"legacy stabilizing with a session", running, with(7, "node-a", RuntimeStatus::Stabilizing, {}, true),
         healthy, false, {PassAction::LegacyStabilizingRecovery, Kind::Connect, false}},
        {"stabilizing without a session", running, with(7, "node-a", RuntimeStatus::Stabilizing), healthy, false,
         {PassAction::Steady, Kind::Connect, false}},
        {"steady", running, with(7, "node-a", RuntimeStatus::Connected), healthy, false,
         {PassAction::Steady, Kind::Connect, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decide_runtime_host_pass(c.loop, c.state, c.health, c.confirmed), c.expected);
    }
}

// A new intent revision that asks for the very connection that runs (a
// settings commit of what the kernel never reads moves the revision alone)
// is taken without a new attempt; anything the connection is built from
// that differs (the node's content under the same id too), or domains or a
// node content that cannot be told, is a start as before.
TEST(LoopDecision, ARevisionAskingForTheRunningConnectionIsTakenWithoutAStart) {
    runtime_state::ProxyHealth healthy;
    healthy.process_running = true;
    healthy.ports_ready = true;
    const std::vector<std::string> domains{"api.pyrrox.example"};
    // The reference that every row is measured against: TUN to node-a at revision 7, connected.
    // Rows that change one field of it show which fields belong to the connection.
    PersistedRuntimeState applied = wanting(7, "node-a", ProxyType::Tun);
    applied.runtime_status = RuntimeStatus::Connected;
    RuntimeHostLoopState running;
    running.connected = true;
    running.started = true;
    running.applied_intent_revision = 7;
    running.applied_node = "node-a";
    const std::string node = "{\"outbound\":{\"server\":\"a.example\"},\"udp\":false}";
    // Snapshot of what the running kernel was built from. A later revision is taken only if the
    // same function, given the state, domains and node of that moment, yields an equal
    // description.
    running.applied_connection = connection_asked_for(applied, domains, node);
    // The start could not tell its node's content. A content known now cannot be proved equal to
    // it, so that row expects a rebuild although nothing visible changed.
    RuntimeHostLoopState content_untold = running;
    content_untold.applied_connection = connection_asked_for(applied, domains);
    // The description of the applied connection is still there and would match, but nothing is
    // connected any more, so the new revision has to start.
    RuntimeHostLoopState superseded = running;
    superseded.connected = false;

    // Moves the revision from 7 to 8 before the change is applied, so a row that expects a steady
    // pass has to use the applied state itself.
    auto next = [&](auto change) {
        PersistedRuntimeState state = applied;
        state.intent_revision = 8;
        change(state);
        return state;
    };
    const auto same = [](PersistedRuntimeState&) {};
    runtime_state::ProgramPolicyTarget other_target;
    other_target.policy_ref = "another";
    const PassDecision take{PassAction::TakeIntent, Kind::Connect, false};
    // Same kind of start as for a new revision in the table of the first test. Two rows deviate
    // from it: another node becomes a node switch, and a pending reconnect clears the last flag.
    const PassDecision rebuild{PassAction::Start, Kind::IntentChange, true};
    struct Case {
        const char* name;
        const RuntimeHostLoopState& loop;
        PersistedRuntimeState state;
        std::optional<std::vector<std::string>> wanted;
        PassDecision expected;
        // Placed last with a default, so the member can be left out of a row; absent means that
        // the node's content cannot be told.
        std::optional<std::string> wanted_node = std::nullopt;
    };
    const Case cases[] = {
        {"only the revision moved", running, next(same), domains, take, node},
        {"the node's server changed under its id", running, next(same), domains, rebuild,
         "{\"outbound\":{\"server\":\"b.example\"},\"udp\":false}"},
        {"the node's content unknown now", running, next(same), domains, rebuild, std::nullopt},
        {"the node's content unknown at the start", content_untold, next(same), domains, rebuild, node},
        {"the same revision", running, applied, domains, {PassAction::Steady, Kind::Connect, false}, node},
        {"domains unknown", running, next(same), std::nullopt, rebuild, node},
        {"other domains", running, next(same), std::vector<std::string>{"api.pyrrox.example", "cp.example"}, rebuild, node},
        {"another mode", running, next([](auto& s) { s.proxy_mode = runtime_state::ProxyMode::Rule; }), domains,
         rebuild, node},
        {"another type", running, next([](auto& s) { s.proxy_type = ProxyType::Proxy; }), domains, rebuild, node},
        {"another program policy", running, next([&](auto& s) { s.program_policy_target = other_target; }), domains,
         rebuild, node},
        {"another IP strategy", running,
         next([](auto& s) { s.requested_ip_strategy = runtime_state::IpStrategy::Auto; }), domains, rebuild, node},
        {"another node", running, next([](auto& s) { s.active_node_id = "node-b"; }), domains,
         {PassAction::Start, Kind::NodeSwitch, true}, node},
        {"a reconnect pending", running, next([](auto& s) { s.network_change_reason = "nextHop a -> b"; }), domains,
         {PassAction::Start, Kind::IntentChange, false}, node},
        {"the last start superseded", superseded, next(same), domains, rebuild, node},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Health and listener confirmation are fixed to the harmless values, so a start in this
        // table can come only from the state, the domains, the node or the loop.
        EXPECT_EQ(decide_runtime_host_pass(c.loop, c.state, healthy, false, c.wanted, c.wanted_node), c.expected);
    }
}

TEST(LoopStarts, ARevisionAskingForTheRunningConnectionIsPublishedAppliedWithoutAReconnect) {
    LoopHarness h;
    // A local list and its own double replace the harness's recorder here, because the domains
    // double also has to count how often it is asked.
    std::vector<std::uint64_t> written;
    h.ops.write_runtime_state_checked = [&](const PersistedRuntimeState& state) {
        written.push_back(state.intent_revision);
        return Result<void>(success());
    };
    int asked = 0;
    h.ops.wanted_control_plane_domains = [&]() -> std::optional<std::vector<std::string>> {
        // Counts two questions in the run: one for revision 6, which is taken, and one for
        // revision 7, whose other mode forces a rebuild. Neither the first start nor the pass that
        // repeats revision 6 asks.
        ++asked;
        return std::vector<std::string>{};
    };
    h.ops.wanted_node_content = [](const PersistedRuntimeState&) { return std::optional<std::string>("node a"); };
    PersistedRuntimeState other_mode = wanting(7, "node-a");
    other_mode.proxy_mode = runtime_state::ProxyMode::Rule;
    // Start at 5, take 6, a steady pass on 6, rebuild for the other mode at 7, then rest at 8
    // until the idle exit. The repeated 6 shows that a taken revision is remembered as applied,
    // since it is written once only.
    h.script = {wanting(5, "node-a"), wanting(6, "node-a"), wanting(6, "node-a"), other_mode, at_rest(8)};

    auto result = h.run();

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(h.connects, (std::vector<ConnectCall>{{Kind::Connect, true, 5}, {Kind::IntentChange, true, 7}}));
    EXPECT_EQ(written, std::vector<std::uint64_t>{6}) << "revision 6 published as applied, once";
    EXPECT_EQ(asked, 2) << "the settings asked only when a revision moved while connected";
    EXPECT_EQ(h.count("begin"), 2u);
}

// A TUN connection taken for revisions 6 and then 8: each time the running
// kernel's program rules are carried from the revision it served before the
// state is published; when they cannot be (revision 8), the connection is
// rebuilt under the new revision instead of leaving them behind. In proxy
// mode there is nothing to carry.
TEST(LoopStarts, ARevisionTakenForARunningTunConnectionCarriesItsProgramRulesAlong) {
    LoopHarness h;
    h.record_written_revisions();
    h.ops.wanted_node_content = [](const PersistedRuntimeState&) { return std::optional<std::string>("node a"); };
    std::vector<std::string> carried;
    // Notes the number of writes made so far along with the two revisions, which fixes the order:
    // the rules move first and the state is published after. The second call starts from 6 and not
    // from 5, because a taken revision becomes the one the kernel serves.
    h.ops.carry_program_rules_context = [&](std::uint64_t from, std::uint64_t to) -> Result<void> {
        carried.push_back(std::to_string(from) + "->" + std::to_string(to) + " before " +
                          std::to_string(h.written.size()) + " writes");
        // A refused carry is not an error of the run: the loop still ends well, and revision 8
        // turns up among the connects instead of among the writes.
        if (to == 8) return fail("program_rules_lock_timeout");
        return success();
    };
    const auto tun = [](std::uint64_t revision) { return wanting(revision, "node-a", ProxyType::Tun); };
    h.script = {tun(5), tun(6), tun(6), tun(8), tun(8), at_rest(9)};

    auto result = h.run();

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(carried, (std::vector<std::string>{"5->6 before 0 writes", "6->8 before 1 writes"}));
    EXPECT_EQ(h.written, std::vector<std::uint64_t>{6}) << "revision 8 was not published as taken";
    EXPECT_EQ(h.connects, (std::vector<ConnectCall>{{Kind::Connect, true, 5}, {Kind::IntentChange, true, 8}}));

    LoopHarness proxy;
    proxy.record_written_revisions();
    proxy.ops.wanted_node_content = h.ops.wanted_node_content;
    // The double itself fails the test, so a call is caught even if the loop would ignore the
    // result.
    proxy.ops.carry_program_rules_context = [&](std::uint64_t, std::uint64_t) -> Result<void> {
        ADD_FAILURE() << "nothing to carry in proxy mode";
        return success();
    };
    // Revision 6 is still taken and written, which shows that the check for TUN skips only the
    // carrying and not the taking.
    proxy.script = {wanting(5, "node-a"), wanting(6, "node-a"), at_rest(7)};
    ASSERT_TRUE(proxy.run());
    EXPECT_EQ(proxy.written, std::vector<std::uint64_t>{6});
}

// Two settings ticked one right after the other: revision 7 was written
// while the pass that loaded 6 read the node, so the node's read refused the
// stale revision and the node could not be told. That is no change of the
// connection: the next pass takes 7 without a reconnect. A node that cannot be
// told while the revision stays (8) is still rebuilt.
TEST(LoopStarts, ANodeUntoldBecauseANewerRevisionCameMeanwhileIsReadAgainNotRebuilt) {
    LoopHarness h;
    h.record_written_revisions();
    // The content is unknown at two revisions, and the script tells them apart: after the 6 comes
    // a 7, after the first 8 comes another 8.
    h.ops.wanted_node_content = [](const PersistedRuntimeState& state) {
        return state.intent_revision == 6 || state.intent_revision == 8 ? std::nullopt
                                                                        : std::optional<std::string>("node a");
    };
    // The start uses 5. The node is untold at 6, yet the state that follows is already at 7, so 6
    // is neither connected nor written and 7 is taken. At 8 the following state has the same
    // revision, so no newer intent explains the missing content and the connection is rebuilt.
    h.script = {wanting(5, "node-a"), wanting(6, "node-a"), wanting(7, "node-a"), wanting(7, "node-a"),
                wanting(8, "node-a"), wanting(8, "node-a"), at_rest(9)};

    auto result = h.run();

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(h.connects, (std::vector<ConnectCall>{{Kind::Connect, true, 5}, {Kind::IntentChange, true, 8}}));
    EXPECT_EQ(h.written, std::vector<std::uint64_t>{7});
}

// A subscription refresh moved the node's server under the same id: the new
// revision that names it is a rebuild, and a revision after it with the node
// as it now is is taken without one.
TEST(LoopStarts, ANodeWhoseContentChangedUnderItsIdIsRebuilt) {
    LoopHarness h;
    h.record_written_revisions();
    // The content follows the revision: server a up to 6, server b from 7 on, always under the id
    // node-a. An id comparison alone would take 7 and leave the kernel on the old server.
    h.ops.wanted_node_content = [](const PersistedRuntimeState& state) {
        return std::optional<std::string>(state.intent_revision < 7 ? "server a" : "server b");
    };
    h.script = {wanting(5, "node-a"), wanting(6, "node-a"), wanting(7, "node-a"), wanting(8, "node-a"), at_rest(9)};

    auto result = h.run();

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(h.connects, (std::vector<ConnectCall>{{Kind::Connect, true, 5}, {Kind::IntentChange, true, 7}}));
    // Revision 6 matches the content of the start at 5, and 8 matches that of the rebuild at 7, so
    // the rebuild must have replaced the remembered content.
    EXPECT_EQ(h.written, (std::vector<std::uint64_t>{6, 8}));
}

// A node list refresh landed while the start at revision 5 ran: its kernel
// was built from server a, and the sealed node reads server b by the time the
// start ends. What the start used is what runs, so the next revision meets a
// changed node and rebuilds; after that rebuild a revision is taken.
TEST(LoopStarts, WhatTheStartUsedIsRecordedAsAppliedNotTheNodeAsItIsAfterwards) {
    LoopHarness h;
    h.record_written_revisions();
    h.ops.wanted_node_content = [](const PersistedRuntimeState&) { return std::optional<std::string>("server b"); };
    // Differs from the wanted content only for the start at 5. Had the loop remembered the wanted
    // content instead of the start's answer, 6 would look unchanged and be written, giving 6 and 7
    // in the list and a single connect.
    h.started_node_content = [](const PersistedRuntimeState& state) {
        return std::optional<std::string>(state.intent_revision == 5 ? "server a" : "server b");
    };
    h.script = {wanting(5, "node-a"), wanting(6, "node-a"), wanting(7, "node-a"), at_rest(8)};

    auto result = h.run();

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(h.connects, (std::vector<ConnectCall>{{Kind::Connect, true, 5}, {Kind::IntentChange, true, 6}}));
    EXPECT_EQ(h.written, std::vector<std::uint64_t>{7});
}

TEST(LoopGate, StartupRecoveryMustAllowAutomaticRecoveryWithinThreeReports) {
    using startup_recovery::StartupRecoveryStatus;
    // Used as the last of three denials with a status unlike that of the others, so the expected
    // text shows which report is quoted. The quotation marks in the second error check that the
    // list is escaped.
    StartupRecoveryReport residue = report(false, StartupRecoveryStatus::Residue);
    residue.errors = {"route-cleanup: 2 left", "say \"no\""};
    struct Case {
        const char* name;
        std::vector<StartupRecoveryReport> reports;
        StartupRecoveryReport current;
        std::vector<std::chrono::nanoseconds> waits;
        std::string result;  // "first pass": the gate passed and the first pass ran
    };
    const Case cases[] = {
        {"allowed at once", {report(true)}, report(true), {}, "first pass"},
        {"allowed at the third", {report(false), report(false), report(true)}, report(true), {250ms, 750ms},
         "first pass"},
        {"denied three times", {report(false, StartupRecoveryStatus::Limited), report(false), residue}, report(true),
         {250ms, 750ms},
         "startup network baseline is not confirmed status=Residue errors=[\"route-cleanup: 2 left\", "
         "\"say \\\"no\\\"\"]"},
        {"lost after passing", {report(true)}, report(false), {},
         "startup network baseline gate was lost before runtime loop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopHarness h;
        std::size_t entered = 0;
        h.ops.enter_startup_recovery = [&](KernelProcessState&, const platform::Path& dir) {
            EXPECT_EQ(dir, platform::Path("C:\\Pyrrox"));
            // The checked access throws if the loop asks for more reports than the row has, so a
            // fourth attempt cannot pass unnoticed.
            return Result<StartupRecoveryReport>(c.reports.at(entered++));
        };
        // A second look at the gate, separate from the attempts: the last row passes the first and
        // is denied here, which ends the loop before a pass runs.
        h.ops.load_startup_recovery_report = [&] { return Result<StartupRecoveryReport>(c.current); };
        // The failing load is a marker. Its text can come back only if the gate let the loop reach
        // the first pass, and it ends the run there.
        h.script = {fail("first pass")};

        auto result = h.run();

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.result);
        EXPECT_EQ(entered, c.reports.size());
        // Waits lie between attempts only: three denials give 250 ms and 750 ms, with no wait
        // after the last.
        EXPECT_EQ(h.sleeps(), c.waits);
    }
}

TEST(LoopGate, AStartupRecoveryThisBuildLacksEndsTheLoopWithItsText) {
    LoopHarness h;
    // The call itself fails, unlike a report that denies: the text is passed on unchanged and no
    // state is loaded.
    h.ops.enter_startup_recovery = [](KernelProcessState&, const platform::Path&) -> Result<StartupRecoveryReport> {
        return fail("startup recovery is not available in this build");
    };
    auto result = h.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "startup recovery is not available in this build");
    EXPECT_EQ(h.count("load"), 0u);
}

TEST(LoopStopBranch, ACleanMachineIsNeverStoppedAndTheTenthIdlePassTakesTheExitPath) {
    LoopHarness h;
    h.script = {at_rest(4)};

    auto result = h.run();

    ASSERT_TRUE(result) << result.error();
    // Ten passes, nine waits of a second, then the exit path's load and its one stop.
    EXPECT_EQ(h.count("load"), 11u);
    // Nine and not ten, because the tenth idle pass goes to the exit path without waiting first.
    EXPECT_EQ(h.sleeps(), seconds(9));
    EXPECT_EQ(h.calls.back(), "stop@4");
    EXPECT_EQ(h.count("stop@4"), 1u);
    // The run's last known revision is handed back to the caller, here that of the state at rest.
    EXPECT_EQ(h.expected, 4u);
    EXPECT_EQ(h.count("publisher"), 0u);
}

TEST(LoopStopBranch, AStopSupersededByANewIntentIsNoIdlePassEnding) {
    LoopHarness h;
    PersistedRuntimeState left_running = at_rest(5);
    // An active session is a stop reason although the runtime is not wanted, so this pass calls
    // the stop where the idle ones do not.
    left_running.session_active = true;
    for (int i = 0; i < 9; ++i) h.script.push_back(at_rest(5));
    // Drops the harness's own state at revision 1, which leaves exactly the nine idle states just
    // added.
    h.script.pop_front();
    h.script.push_back(left_running);  // the tenth pass: its stop meets a newer intent
    h.script.push_back(at_rest(6));
    // Only the first stop is superseded. The list is empty afterwards, so the stop of the exit
    // path at revision 6 succeeds.
    h.stop_results = {fail(std::string(kChanged))};

    auto result = h.run();

    ASSERT_TRUE(result) << result.error();
    // The tenth pass neither ends the loop nor waits; the eleventh (idle) does end it.
    EXPECT_EQ(h.count("load"), 12u);
    // Nine waits belong to the nine idle passes before the stop. That the next idle pass ends the
    // loop also shows that a superseded stop does not start the idle count again.
    EXPECT_EQ(h.sleeps(), seconds(9));
    EXPECT_EQ(h.count("stop@5"), 1u);
    EXPECT_EQ(h.count("stop@6"), 1u);
}

// The GUI stages a connect during the last idle pass and is answered by this
// live host: the exit path finds the newer revision and goes back to the
// passes, which connect it; stopping would have published it as applied.
TEST(LoopStopBranch, ARevisionStagedDuringTheLastIdlePassIsAppliedNotStopped) {
    LoopHarness h;
    // Emptied before the loop below fills it, so that the tenth load is the tenth idle pass and
    // the eleventh is the one the exit path makes.
    h.script.clear();
    for (int i = 0; i < 10; ++i) h.script.push_back(at_rest(4));
    h.script.push_back(wanting(5, "node-a"));  // the exit path's load
    h.script.push_back(wanting(5, "node-a"));  // the next pass: the start
    h.script.push_back(at_rest(6));            // then a disconnect, applied and idled out

    auto result = h.run();

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(h.connects, (std::vector<ConnectCall>{{Kind::Connect, true, 5}}));
    // Neither revision may be stopped: 4 was replaced before the exit path acted on it, and 5
    // wants a runtime. The single stop comes at 6, after the disconnect has idled out.
    EXPECT_EQ(h.count("stop@4"), 0u);
    EXPECT_EQ(h.count("stop@5"), 0u);
    EXPECT_EQ(h.calls.back(), "stop@6");
    EXPECT_EQ(h.expected, 6u);
}

TEST(LoopStopBranch, StopReasonsInTheirOrder) {
    PersistedRuntimeState state = at_rest(3);
    // The base case: a state at rest with no filters gives no reason, so each entry in the long
    // list below stems from a field changed after this line.
    EXPECT_TRUE(runtime_stop_reasons(state, {}).empty());
    state.runtime_status = RuntimeStatus::Disconnecting;
    // One behind the intent's 3, which is what makes the intent count as unacknowledged.
    state.applied_intent_revision = 2;
    state.session_active = true;
    state.started_at = "t";
    state.connection_started_at = "t";
    state.base_network = runtime_state::BaseNetworkSnapshot{};
    state.session_baseline = runtime_state::BaseNetworkSnapshot{};
    state.enforcement_state.routes_applied = true;
    state.enforcement_state.wfp_enabled = true;
    kill_switch_cleanup::WfpPolicyPresence filters;
    // A reference that cannot be attributed is enough for the observed reason, with the provider
    // flag left unset.
    filters.unknown_reference_count = 1;
    EXPECT_EQ(runtime_stop_reasons(state, filters),
              (std::vector<std::string_view>{"runtime_status_not_off", "intent_unacknowledged", "session_active",
                                             "started_at_present", "connection_started_at_present",
                                             "base_network_present", "session_baseline_present", "routes_applied",
                                             "wfp_enabled", "wfp_observed"}));
    // The other half of that reason: the provider alone counts too, even when the state itself is
    // at rest.
    kill_switch_cleanup::WfpPolicyPresence provider_only;
    provider_only.provider_present = true;
    EXPECT_EQ(runtime_stop_reasons(at_rest(3), provider_only), (std::vector<std::string_view>{"wfp_observed"}));
}

TEST(LoopParent, TheSameProcessImageAndCreationTimeOrTheExitPathWithTheIntentWithdrawn) {
    using Identity = std::optional<kernel_process::ProcessIdentity>;
    const Result<Identity> alive = Identity(kernel_process::ProcessIdentity{kExe, 99});
    // An inspection that fails is not the same as a missing process. Two in a row are borne and a
    // third ends the run as if the parent were gone; a good check in between starts the count
    // again.
    const Result<Identity> uninspectable = Result<Identity>(fail("OpenProcess query failed pid=4321"));
    struct Case {
        const char* name;
        std::vector<Result<Identity>> checks;  // then alive for ever
        Result<PersistedRuntimeState> revoke;
        std::deque<Result<void>> stops;
        // Compared with the end of the call log only, since the idle passes before the exit differ
        // from row to row.
        std::vector<std::string> expected_exit;  // the exit path's calls; empty: ten idle passes
        std::string result;                      // "" for success
    };
    // The seen value is "none" when the parent is gone before a pass has loaded a state, and 7
    // once one has. If the revoke fails, the stop still runs, for the revision that was not
    // withdrawn; a stop that fails as well is appended after a semicolon, while a superseded one
    // adds nothing to the text.
    const Case cases[] = {
        {"gone before the first pass", {Identity()}, PersistedRuntimeState{}, {},
         {"load", "parent-exit seen=none", "stop@8"}, ""},
        {"pid reused by another program", {alive, alive, Identity(kernel_process::ProcessIdentity{kExe, 100})},
         PersistedRuntimeState{}, {}, {"load", "parent-exit seen=7", "stop@8"}, ""},
        {"another executable", {alive, Identity(kernel_process::ProcessIdentity{"C:\\Other\\gui.exe", 99})},
         PersistedRuntimeState{}, {}, {"load", "parent-exit seen=7", "stop@8"}, ""},
        {"the same path in other letter case and separators",
         {Identity(kernel_process::ProcessIdentity{"c:/program files/pyrrox/PYRROX.EXE", 99})},
         PersistedRuntimeState{}, {}, {}, ""},
        {"two failed inspections, then a good one", {uninspectable, uninspectable, alive, uninspectable},
         PersistedRuntimeState{}, {}, {}, ""},
        {"three failed inspections", {alive, uninspectable, uninspectable, uninspectable}, PersistedRuntimeState{}, {},
         {"load", "parent-exit seen=7", "stop@8"}, ""},
        {"revoke failed, stop done", {Identity()}, Result<PersistedRuntimeState>(fail("lock timeout")), {},
         {"load", "parent-exit seen=none", "stop@7"}, "parent exit intent revoke failed: lock timeout"},
        {"revoke failed, stop superseded", {Identity()}, Result<PersistedRuntimeState>(fail("lock timeout")),
         {fail(std::string(kChanged))}, {"load", "parent-exit seen=none", "stop@7"},
         "parent exit intent revoke failed: lock timeout"},
        {"revoke failed, stop failed", {Identity()}, Result<PersistedRuntimeState>(fail("lock timeout")),
         {fail("route cleanup incomplete")}, {"load", "parent-exit seen=none", "stop@7"},
         "parent exit intent revoke failed: lock timeout; route cleanup incomplete"},
        {"revoked, stop failed", {Identity()}, PersistedRuntimeState{}, {fail("route cleanup incomplete")},
         {"load", "parent-exit seen=none", "stop@8"}, "route cleanup incomplete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopHarness h;
        // The same creation time as the identity that the double falls back to. A process with
        // this pid and path but the time 100 is therefore another program.
        h.parent = ParentIdentity{4321, 99};
        h.parent_script.assign(c.checks.begin(), c.checks.end());
        // One state for the whole run, so each load gives revision 7 and an 8 can come only from
        // the withdrawn intent.
        h.script = {at_rest(7)};
        h.revoke_result = c.revoke;
        h.stop_results = c.stops;

        auto result = h.run();

        if (c.result.empty()) {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.result);
        }
        if (c.expected_exit.empty()) {
            EXPECT_EQ(h.count("load"), 11u);  // ten idle passes and the exit path
            EXPECT_EQ(h.calls.back(), "stop@7");
            // The parent stayed, so the ordinary idle exit is checked above and there is no tail
            // of parent calls to compare.
            continue;
        }
        // Has to stop the test when it fails: the iterator below would otherwise be moved to
        // before the start of the log.
        ASSERT_GE(h.calls.size(), c.expected_exit.size());
        EXPECT_EQ(std::vector<std::string>(h.calls.end() - static_cast<std::ptrdiff_t>(c.expected_exit.size()),
                                           h.calls.end()),
                  c.expected_exit);
        // The fatal snapshot, if any, is judged against the withdrawn intent.
        EXPECT_EQ(h.expected, c.revoke ? 8u : 7u);
    }
}

TEST(LoopStarts, EachPassStartsFromTheNewestIntentAndASupersededStartIsRetried) {
    LoopHarness h;
    // The first 5 starts and the second is the steady pass. The start for 6 is superseded, so 7 is
    // tried next, still as an intent change because node-a is unchanged; 8 names node-b and
    // becomes the switch.
    h.script = {wanting(5, "node-a"), wanting(5, "node-a"), wanting(6, "node-a"), wanting(7, "node-a"),
                wanting(8, "node-b"), at_rest(9)};
    // Matches the starts in order, so the second entry belongs to revision 6. No wanted domains
    // are set in this harness, which is why each new revision is a start and none is taken.
    h.connect_results = {success(), fail(std::string(kChanged)), success(), success()};

    auto result = h.run();

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(h.connects, (std::vector<ConnectCall>{{Kind::Connect, true, 5},
                                                    {Kind::IntentChange, true, 6},
                                                    {Kind::IntentChange, true, 7},
                                                    {Kind::NodeSwitch, true, 8}}));
    EXPECT_EQ(h.count("network"), 1u);  // the one steady pass
    EXPECT_EQ(h.count("begin"), 4u);
    EXPECT_EQ(h.count("publisher"), 0u);  // never for "proxy"
    // Each start waits a second, so does the steady pass and nine idle passes.
    EXPECT_EQ(h.sleeps(), seconds(14));
}

TEST(LoopStarts, AFailedStartIsCleanedUpAndEndsTheLoop) {
    struct Case {
        Result<void> begin;
        Result<void> connect;
        Result<void> cleanup;
        std::string result;
        bool cleaned;
    };
    // In the second row the clean-up fails too, and its text is joined to the error of the start
    // instead of replacing it. In the third the begin fails, and the loop ends with that text
    // although the scripted connect would have succeeded.
    const Case cases[] = {
        {success(), fail("sing-box exited before becoming ready"), success(), "sing-box exited before becoming ready",
         true},
        {success(), fail("sing-box exited before becoming ready"), fail("restore failed"),
         "sing-box exited before becoming ready; fatal cleanup failed: restore failed", true},
        {fail("runtime attempt trace failed"), success(), success(), "runtime attempt trace failed", false},
    };
    for (const auto& c : cases) {
        LoopHarness h;
        h.script = {wanting(5, "node-a")};
        h.begin_result = c.begin;
        h.connect_results = {c.connect};
        h.cleanup_result = c.cleanup;

        auto result = h.run();

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.result);
        // The counted entry holds the bare start error, so the clean-up is shown to get the error
        // before any clean-up text is merged into it.
        EXPECT_EQ(h.count("cleanup: sing-box exited before becoming ready"), c.cleaned ? 1u : 0u);
        EXPECT_EQ(h.count("stop@5"), 0u);  // no exit path: the host's own clean-up follows
    }
}

TEST(LoopStarts, ABackgroundRecoveryOfAnExitedKernelIsRecordedInTheAttempt) {
    LoopHarness h;
    h.script = {wanting(5, "node-a"), wanting(5, "node-a"), at_rest(6)};
    int reads = 0;
    h.ops.read_kernel_process_state = [&](KernelProcessState&) {
        kernel_process::KernelProcessStatus status;
        // The increment happens here, and the next line relies on it: both fields are true for the
        // first read only, so the kernel is up for the first start and gone from the second pass
        // on.
        status.health.process_running = ++reads == 1;
        status.health.ports_ready = reads == 1;
        // A fixed time, so that the record can be shown to carry the observation of the read that
        // found the kernel gone.
        status.observation.checked_at = "2025-03-04T05:06:08+00:00";
        return Result<kernel_process::KernelProcessStatus>(status);
    };

    ASSERT_TRUE(h.run());

    EXPECT_EQ(h.connects, (std::vector<ConnectCall>{{Kind::Connect, true, 5}, {Kind::KernelProcessRecovery, false, 5}}));
    // Two starts but one record: the first connect leaves none, only the recovery does.
    ASSERT_EQ(h.records.size(), 1u);
    const json::Value& record = h.records[0];
    EXPECT_EQ(record["stage"], "runtime-health-recovery");
    EXPECT_EQ(record["status"], "running");
    EXPECT_EQ(record["message"], "background Kernel process recovery");
    const json::Value& details = record["details"];
    EXPECT_EQ(details["startCause"], "process-exit-recovery");
    EXPECT_EQ(details["uiTransitionSurfaced"], true);
    // A process that exited is acted on at once, without a series of failed checks behind it, so
    // the count is zero and the duration and the last good observation are null.
    EXPECT_EQ(details["failureCount"], 0);
    EXPECT_TRUE(details["failureDurationMs"].is_null());
    EXPECT_TRUE(details["lastSuccessfulObservationAt"].is_null());
    EXPECT_EQ(details["health"]["processRunning"], false);
    EXPECT_EQ(details["observation"]["checkedAt"], "2025-03-04T05:06:08+00:00");
    EXPECT_EQ(details["operationId"], "op-1");
    EXPECT_EQ(details["attemptId"], "attempt-1");
}

TEST(LoopSteady, AStabilizingStateLeftByAnEarlierBuildBecomesConnectedWithoutAnAttempt) {
    LoopHarness h;
    PersistedRuntimeState stabilizing = wanting(5, "node-a");
    stabilizing.runtime_status = RuntimeStatus::Stabilizing;
    // Needed for the recovery: in the decision table the same status without a session is just a
    // steady pass.
    stabilizing.session_active = true;
    h.script = {wanting(5, "node-a"), stabilizing, at_rest(6)};

    ASSERT_TRUE(h.run());

    EXPECT_EQ(h.count("begin"), 1u);  // only the first start's
    // The reason is part of the logged name, so this fixes the text as well as the single call;
    // the write after it publishes the new status once.
    EXPECT_EQ(h.count("mark-connected: recovered legacy stabilizing state after transport readiness"), 1u);
    EXPECT_EQ(h.count("write"), 1u);
}

TEST(LoopSteady, TheNetworkChangeHandlingEndsThePassOrClearsConnected) {
    using Next = runtime_supervision::SteadyPassNext;
    struct Case {
        const char* name;
        runtime_supervision::NetworkChangeOutcome outcome;
        std::vector<ConnectCall> connects;
        std::size_t waits;
    };
    // The start waits once and the idle passes nine times, which makes ten. Two steady passes that
    // wait add two, giving 12; two that end at once add none, giving 10. In the last row the first
    // steady pass clears connected without a wait, so the next pass starts again at the same
    // revision 5 and waits once, giving 11.
    const Case cases[] = {
        {"goes on", {Next::Continue, true}, {{Kind::Connect, true, 5}}, 12},
        {"ends at once", {Next::EndPass, true}, {{Kind::Connect, true, 5}}, 10},
        {"ends after a wait", {Next::EndPassAfterWait, true}, {{Kind::Connect, true, 5}}, 12},
        {"superseded adoption", {Next::EndPass, false}, {{Kind::Connect, true, 5}, {Kind::IntentChange, true, 5}}, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopHarness h;
        // Revision 5 stands three times: one start and two passes that reach the network handling,
        // unless the first of them clears connected.
        h.script = {wanting(5, "node-a"), wanting(5, "node-a"), wanting(5, "node-a"), at_rest(6)};
        h.network_outcome = c.outcome;

        ASSERT_TRUE(h.run());

        EXPECT_EQ(h.connects, c.connects);
        EXPECT_EQ(h.sleeps(), seconds(c.waits));
        // The steady passes end seconds after the start, long before the first periodic refresh is
        // due.
        EXPECT_EQ(h.count("refresh"), 0u);
    }
}

TEST(LoopSteady, ThePeriodicRefreshEvery30Seconds) {
    struct Case {
        const char* name;
        ProxyType type;
        bool baseline;
        Result<void> refresh;
        std::size_t refreshes;  // within 70 steady passes
        std::string result;     // "" for success
    };
    // With the start at 0 s and a pass each second, 70 steady passes reach 70 s, so refreshes fall
    // due at 30 s and 60 s. A superseded refresh also gives two, which shows that it waits for the
    // next due time and is not repeated in the next pass. TUN without a baseline fails before the
    // refresh is called.
    const Case cases[] = {
        {"refreshed", ProxyType::Proxy, false, success(), 2, ""},
        {"superseded: rescheduled", ProxyType::Tun, true, fail(std::string(kChanged)), 2, ""},
        {"failed", ProxyType::Proxy, false, fail("dns plan failed"), 1, "dns plan failed"},
        {"TUN without a session baseline", ProxyType::Tun, false, success(), 0,
         "base snapshot missing during refresh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopHarness h;
        PersistedRuntimeState running = wanting(5, "node-a", c.type);
        if (c.baseline) running.session_baseline = runtime_state::BaseNetworkSnapshot{};
        h.script.clear();
        // One state for the start and 70 for steady passes; with the idle passes that follow, the
        // run stays well below the 200 loads at which the harness gives up.
        for (int i = 0; i < 71; ++i) h.script.push_back(running);
        h.script.push_back(at_rest(6));
        h.refresh_result = c.refresh;

        auto result = h.run();

        EXPECT_EQ(h.count("refresh"), c.refreshes);
        if (c.result.empty()) {
            EXPECT_TRUE(result) << result.error();
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.result);
        // The clean-up succeeds here, so the loop's result and the error handed to the clean-up
        // are the same text.
        EXPECT_EQ(h.count("cleanup: " + c.result), 1u);
        // Due 30 s after the start: the start's wait and 29 steady passes before it.
        EXPECT_EQ(h.sleeps(), seconds(30));
    }
}

TEST(LoopPublisher, AWantedTunRuntimeTriesThePublisherUntilItStarts) {
    struct Case {
        bool starts;
        std::size_t tries;
        std::size_t observations;
    };
    // A publisher that does not start is tried again in each of the three passes that want TUN,
    // with one observation for each try. One that starts is tried once and leaves no observation.
    // The passes at rest add no tries in either case.
    for (const Case& c : {Case{false, 3, 3}, Case{true, 1, 0}}) {
        LoopHarness h;
        h.publisher_starts = c.starts;
        h.script = {wanting(5, "node-a", ProxyType::Tun), wanting(5, "node-a", ProxyType::Tun),
                    wanting(5, "node-a", ProxyType::Tun), at_rest(6)};

        ASSERT_TRUE(h.run());

        EXPECT_EQ(h.count("publisher"), c.tries);
        EXPECT_EQ(h.count("observation hot-error/worker-start-limited"), c.observations);
        // The flag mirrors the outcome: still false after three failed tries, true after the one
        // that worked.
        EXPECT_EQ(h.publisher_flag.load(), c.starts);
    }
}

}  // namespace
}  // namespace pyrrox::runtime_host_loop
