// The listener supervision on an injected clock with fake probes, owner table
// and identities: the failure rule (five failures over four whole seconds),
// the saturating count, the cross-check's verdicts, the throttled
// verification events and the recovered event.
#include "services/runtime/runtime_supervision/listener_supervision.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "support/fake_time.h"

namespace pyrrox::runtime_supervision {
namespace {

using namespace std::chrono_literals;
using kernel_process::ProcessIdentity;
using kernel_process::TcpListenerRow;
using kernel_process::TcpListeners;
using runtime_listener_health::ListenerFailure;
using runtime_listener_health::ListenerProbeOutcome;
using runtime_listener_health::ListenerProtocol;

// The one pid for which the fake identity read succeeds. The cases use 999 for a process that is
// not the kernel.
constexpr std::uint32_t kKernelPid = 4200;
// Both fields count: the same path with 134 in the second one is judged a changed process.
const ProcessIdentity kKernel{"C:\\Program Files\\Pyrrox\\binaries\\sing-box.exe", 133};

// Both event sinks append to one list, so tests can assert the order of traces and diagnostics
// relative to each other.
struct Recorded {
    std::string kind;  // "trace" or "diagnostic"
    std::string key;   // the stage or the event key
    // Stays empty for diagnostics, whose sink receives no status.
    std::string status;
    json::Value details;
    std::chrono::nanoseconds at;  // on the fake clock
};

const ListenerProbeOutcome kAnswered{std::nullopt, true};

// Members are public so that the tables' rows can arrange them.
class ListenerSupervision : public ::testing::Test {
public:
    // Arranges a machine where the kernel owns both ports, its identity is stable and both probes
    // answer, but the status says the ports are not ready. A test then changes only what it is
    // about. The tables call this again for each row, so whatever a row alters must be reset here.
    // The clock is not reset: time runs on across rows.
    void SetUp() override {
        identities_ = {kKernel};
        identity_reads_ = 0;
        probes_ = 0;
        deadlines_.clear();
        probe_time_ = 0ms;
        socks_ = http_ = kAnswered;
        socks_faults_ = http_faults_ = false;
        table_ = TcpListeners{{{"127.0.0.1", kKernelPid, 22108}, {"127.0.0.1", kKernelPid, 22109}}, 9};
        recorded_.clear();
        tracker_ = {};
        ops_ = {};
        ops_.clock = &time_;
        // Identities are handed out from the front, and the last one is kept. With {A, B} the
        // first read gives A and each later one B; a single entry answers every read; an empty
        // list or another pid reads as no identity.
        ops_.read_stable_owner_identity = [this](std::uint32_t pid) -> std::optional<ProcessIdentity> {
            // The mutex guards the identity list and the counters, so these callbacks may run on
            // more than one thread.
            std::lock_guard lock(mutex_);
            ++identity_reads_;
            if (pid != kKernelPid || identities_.empty()) return std::nullopt;
            auto identity = identities_.front();
            if (identities_.size() > 1) identities_.erase(identities_.begin());
            return identity;
        };
        ops_.probe_listener = [this](std::uint16_t port, runtime_listener_health::Deadline deadline,
                                     ListenerProtocol protocol) {
            {
                // The inner block ends the lock before the clock is moved or an exception is
                // thrown; only the counter and the deadline list need it.
                std::lock_guard lock(mutex_);
                ++probes_;
                deadlines_.push_back(deadline);
            }
            const bool socks = protocol == ListenerProtocol::socks;
            // Ties each protocol to its port, so a mix-up of the two fails in whichever test makes
            // it.
            EXPECT_EQ(port, socks ? 22108 : 22109);
            // Each probe moves the shared clock, so the times add up: two probes of 151 ms take
            // 302 ms, just over the 300 ms budget.
            if (probe_time_ > 0ms) time_.advance(probe_time_);
            // A throwing probe must not escape the verification; the verdict table expects it as
            // the failure class "worker-panic".
            if (socks ? socks_faults_ : http_faults_) throw std::runtime_error("probe thread failed");
            return socks ? socks_ : http_;
        };
        // The table is held as a Result, so a case can make the listing itself fail by assigning
        // an error.
        ops_.list_tcp_listeners = [this]() -> Result<TcpListeners> { return table_; };
        ops_.record_attempt_event = [this](const std::string& stage, const std::string& status, const std::string&,
                                           const json::Value& details) {
            recorded_.push_back({"trace", stage, status, details, time_.elapsed()});
        };
        ops_.record_diagnostic_event = [this](std::string_view key, const std::string&, const json::Value& details) {
            recorded_.push_back({"diagnostic", std::string(key), "", details, time_.elapsed()});
        };
        state_.intent_revision = 7;
        state_.runtime_status = runtime_state::RuntimeStatus::Connected;
        // Revision 7 on both sides marks the intent as applied. If the two differ, the pass leaves
        // the failure path and clears the run.
        loop_ = {true, 7};
        status_.health.process_running = true;
        // This one flag makes every default pass a failing one.
        status_.health.ports_ready = false;
        status_.observation.source = "windows-tcp-listener-table";
        status_.observation.managed_process_pid = kKernelPid;
        status_.observation.socks_owner_pids = {kKernelPid};
        status_.observation.checked_at = "2025-03-04T05:06:07+00:00";
    }

    bool pass() {
        // Supervision writes its verdict into the status it is given. Working on a copy keeps one
        // pass's verdict out of the next one's input.
        auto status = status_;
        return supervise_local_listeners(tracker_, loop_, state_, status, ops_);
    }
    // A failing pass at `at` after the start.
    bool failing_pass_at(std::chrono::milliseconds at) {
        // Advances by what is missing to reach the offset: with 1000 ms gone since start_, an
        // offset of 2500 ms moves the clock 1500 ms. Offsets must therefore not decrease within a
        // run.
        time_.advance(at - std::chrono::duration_cast<std::chrono::milliseconds>(time_.elapsed() - start_));
        return pass();
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& r : recorded_) out.push_back(r.kind + " " + r.key);
        return out;
    }
    int count_of(const std::string& key) const {
        int n = 0;
        // The kind is tested too, because the verification key is used by both the trace and the
        // diagnostic event and would count twice.
        for (const auto& r : recorded_) n += r.key == key && r.kind == "diagnostic";
        return n;
    }

    testing::FakeTime time_;
    // Initialised from time_, so it must stay declared after it. Tests that begin a second run on
    // the same clock set it again.
    std::chrono::nanoseconds start_ = time_.elapsed();
    ListenerSupervisionOps ops_;
    ListenerFailureTracker tracker_;
    ListenerSupervisionInput loop_;
    runtime_state::PersistedRuntimeState state_;
    kernel_process::KernelProcessStatus status_;
    std::mutex mutex_;
    std::vector<ProcessIdentity> identities_{kKernel};
    int identity_reads_ = 0;
    int probes_ = 0;
    std::vector<runtime_listener_health::Deadline> deadlines_;
    std::chrono::milliseconds probe_time_{0};
    ListenerProbeOutcome socks_ = kAnswered;
    ListenerProbeOutcome http_ = kAnswered;
    bool socks_faults_ = false;
    bool http_faults_ = false;
    Result<TcpListeners> table_ = TcpListeners{};
    std::vector<Recorded> recorded_;
};

TEST_F(ListenerSupervision, FourFailuresThenReadyRecoverWithoutACrossCheck) {
    // Failures at 0, 1, 2 and 3 s: one short of the five that are needed.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(failing_pass_at(i * 1000ms));
    EXPECT_EQ(tracker_.failure_count, 4);
    time_.advance(1s);
    status_.health.ports_ready = true;
    status_.observation.checked_at = "2025-03-04T05:06:11+00:00";
    EXPECT_FALSE(pass());

    // No probe ran, and only the first of the four failures produced an event.
    EXPECT_EQ(probes_, 0);
    EXPECT_EQ(keys(), (std::vector<std::string>{"diagnostic runtime.health.listeners.candidate",
                                                "diagnostic runtime.health.listeners.recovered"}));
    const json::Value& candidate = recorded_[0].details;
    EXPECT_EQ(candidate["failureCount"], 1);
    EXPECT_EQ(candidate["failureDurationMs"], 0);
    EXPECT_EQ(candidate["confirmationThreshold"], 5);
    EXPECT_EQ(candidate["minimumDurationMs"], 4000);
    EXPECT_EQ(candidate["confirmed"], false);
    // Null because no ready pass came before this failure run.
    EXPECT_EQ(candidate["lastSuccessfulObservationAt"], nullptr);
    EXPECT_EQ(candidate["observation"]["runtimeVerification"], nullptr);
    const json::Value& recovered = recorded_[1].details;
    EXPECT_EQ(recovered["failureCount"], 4);
    // Measured from the first failure to the ready pass, which is 4 s, although the last failure
    // was at 3 s.
    EXPECT_EQ(recovered["failureDurationMs"], 4000);
    EXPECT_EQ(recovered["restartTriggered"], false);
    EXPECT_EQ(recovered["health"]["portsReady"], true);
    EXPECT_EQ(tracker_.failure_count, 0);
    EXPECT_FALSE(tracker_.first_failure);
    // The ready pass was given its own timestamp so that this check can tell it from the failing
    // passes' one.
    EXPECT_EQ(tracker_.last_successful_observation, "2025-03-04T05:06:11+00:00");
}

// Each row meets one condition well before the other. In the first, eight failures end at 3999 ms
// and the ninth comes at exactly 4000 ms. In the second, 6 s pass with four failures and the fifth
// arrives at 6001 ms.
TEST_F(ListenerSupervision, TheCrossCheckWaitsForFiveFailuresAndFourWholeSeconds) {
    struct Case {
        const char* name;
        std::vector<std::chrono::milliseconds> quiet;  // passes that must not cross-check
        std::chrono::milliseconds checked;             // the first pass that does
    };
    const std::vector<Case> cases = {
        {"many failures under four seconds", {0ms, 500ms, 1000ms, 1500ms, 2000ms, 2500ms, 3000ms, 3999ms}, 4000ms},
        {"four seconds with four failures", {0ms, 2000ms, 4000ms, 6000ms}, 6001ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tracker_ = {};
        probes_ = 0;
        // The clock still stands where the previous row left it, so the offsets need a new origin,
        // along with a fresh tracker and probe count.
        start_ = time_.elapsed();
        for (auto at : c.quiet) failing_pass_at(at);
        EXPECT_EQ(probes_, 0);
        failing_pass_at(c.checked);
        // One probe for each protocol shows that exactly one cross-check ran.
        EXPECT_EQ(probes_, 2);
    }
}

TEST_F(ListenerSupervision, BothProtocolsAnsweringSuppressTheRestartAndStartANewRun) {
    for (int i = 0; i <= 4; ++i) {
        // A local copy is used in place of pass(), because the verdict written into the status is
        // inspected after the fifth call.
        auto status = status_;
        time_.advance(i == 0 ? 0ms : 1000ms);
        EXPECT_FALSE(supervise_local_listeners(tracker_, loop_, state_, status, ops_));
        if (i == 4) {
            ASSERT_TRUE(status.observation.runtime_verification);
            EXPECT_EQ(status.observation.runtime_verification->status, "limited");
        }
    }
    EXPECT_EQ(tracker_.failure_count, 0);
    EXPECT_FALSE(tracker_.first_failure);
    EXPECT_FALSE(tracker_.confirmed);
    // The first entry comes from the first failure and the other three from the fifth pass. Held
    // back, that pass ends with a candidate event and not a confirmed one.
    EXPECT_EQ(keys(), (std::vector<std::string>{"diagnostic runtime.health.listeners.candidate",
                                                "trace runtime.health.listeners.verification",
                                                "diagnostic runtime.health.listeners.verification",
                                                "diagnostic runtime.health.listeners.candidate"}));
    EXPECT_EQ(recorded_[1].status, "limited");
    EXPECT_EQ(recorded_[1].details["restartSuppressed"], true);
    EXPECT_EQ(recorded_[1].details["intentRevision"], 7);
    EXPECT_EQ(recorded_[1].details["observation"]["runtimeVerification"]["reason"], "owner-observation-conflict");
    // The event reports the five failures that led to the cross-check, although the tracker is
    // already back at 0 once the call returns.
    EXPECT_EQ(recorded_[3].details["failureCount"], 5);
    EXPECT_EQ(recorded_[3].details["confirmed"], false);
    // The next failure begins a run of its own.
    time_.advance(1s);
    pass();
    EXPECT_EQ(tracker_.failure_count, 1);
}

TEST_F(ListenerSupervision, TheCountStopsAt255) {
    // A failing SOCKS probe stops the cross-check from holding the restart back, so the run goes
    // on instead of starting over after five passes.
    socks_ = {ListenerFailure::connect, false};
    for (int i = 0; i < 300; ++i) {
        time_.advance(1s);
        // The fifth pass has index 4, and from there on each pass confirms the failure.
        EXPECT_EQ(pass(), i >= 4) << i;
    }
    EXPECT_EQ(tracker_.failure_count, 255);
    EXPECT_EQ(recorded_.back().key, "runtime.health.listeners.confirmed");
    // A count that wrapped at 256 would stand at 44 after 300 passes and fall below the threshold
    // again.
    EXPECT_EQ(recorded_.back().details["failureCount"], 255);
    // The duration does not stop with the count: the first failure is at 1 s and the last at 300
    // s, which gives 299 s.
    EXPECT_EQ(recorded_.back().details["failureDurationMs"], 299000);
}

TEST_F(ListenerSupervision, VerificationEventsComeOncePerFingerprintEvery30Seconds) {
    // One wrong HTTP answer keeps the verdict at "unready" with the same fingerprint for the whole
    // run, so only the 30 s interval decides when it is recorded.
    http_ = {ListenerFailure::invalid_response, true};
    const auto started = time_.elapsed();
    for (int second = 0; second <= 70; ++second) {
        if (second > 0) time_.advance(1s);
        EXPECT_EQ(pass(), second >= 4);
    }
    // The first at 4 s, then 30 s later each time.
    EXPECT_EQ(count_of("runtime.health.listeners.verification"), 3);
    std::vector<std::chrono::nanoseconds> traced;
    for (const auto& r : recorded_) {
        if (r.kind != "trace") continue;
        traced.push_back(r.at - started);
        EXPECT_EQ(r.status, "unready");
        EXPECT_EQ(r.details["restartSuppressed"], false);
    }
    // The next one would be due at 94 s, after the loop has ended at 70 s.
    EXPECT_EQ(traced, (std::vector<std::chrono::nanoseconds>{4s, 34s, 64s}));
    // The candidate event at the first failure, then at every confirmed pass.
    EXPECT_EQ(count_of("runtime.health.listeners.candidate"), 1);
    // Passes at 4 to 70 s inclusive, so 67 of them; confirmed events are not throttled.
    EXPECT_EQ(count_of("runtime.health.listeners.confirmed"), 67);

    // Another status is another fingerprint: recorded at once.
    http_ = kAnswered;
    socks_ = kAnswered;
    // The first identity read gives the kernel and the second the changed process. Both probes
    // answer now, so the identity change alone keeps the verdict from being "limited".
    identities_ = {kKernel, ProcessIdentity{kKernel.image_path, 134}};
    time_.advance(1s);
    EXPECT_TRUE(pass());  // "managed-process-changed" is still "unready": same fingerprint
    EXPECT_EQ(count_of("runtime.health.listeners.verification"), 3);
    // Recorded at 72 s, only 8 s after the trace at 64 s, because the verdict's status has
    // changed.
    table_ = TcpListeners{{{"127.0.0.1", 999, 22109}}, 1};
    time_.advance(1s);
    EXPECT_TRUE(pass());
    EXPECT_EQ(count_of("runtime.health.listeners.verification"), 4);
    EXPECT_EQ(recorded_.back().details["observation"]["runtimeVerification"]["status"], "foreign-owner");

    // A pass off the failure path forgets the fingerprint: the next run records at once.
    loop_.applied_intent_revision = 6;
    time_.advance(1s);
    EXPECT_FALSE(pass());
    EXPECT_EQ(tracker_.failure_count, 0);
    EXPECT_FALSE(tracker_.verification_fingerprint);
    loop_.applied_intent_revision = 7;
    // Five passes at 74 to 78 s reach the threshold again. The same verdict was recorded at 72 s,
    // so a fingerprint that was still remembered would hold the event back.
    for (int i = 0; i < 5; ++i) {
        time_.advance(1s);
        pass();
    }
    EXPECT_EQ(count_of("runtime.health.listeners.verification"), 5);
}

// Each row breaks one precondition for counting while ports_ready stays false. The run must then
// be dropped silently, unlike a recovery, which requires the ports to be ready.
TEST_F(ListenerSupervision, OnlyAConnectedAppliedRunningRuntimeCountsFailures) {
    struct Case {
        const char* name;
        std::function<void(ListenerSupervision&)> change;
    };
    const std::vector<Case> cases = {
        {"not connected", [](ListenerSupervision& t) { t.loop_.connected = false; }},
        {"a newer intent", [](ListenerSupervision& t) { t.state_.intent_revision = 8; }},
        {"status error", [](ListenerSupervision& t) { t.state_.runtime_status = runtime_state::RuntimeStatus::Error; }},
        {"no kernel process", [](ListenerSupervision& t) { t.status_.health.process_running = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Three failures leave a count to clear but stay below the cross-check. The clock may
        // stand still, since only the count matters here.
        for (int i = 0; i < 3; ++i) pass();
        c.change(*this);
        EXPECT_FALSE(pass());
        EXPECT_EQ(tracker_.failure_count, 0);
        EXPECT_FALSE(tracker_.first_failure);
        // The listeners did not come back: no recovered event.
        EXPECT_EQ(count_of("runtime.health.listeners.recovered"), 0);
    }
}

// One row of the verdict table: what to change, then everything the verdict must contain. An empty
// function changes nothing, and an empty optional expects the field to be unset, as it is when no
// probe was made.
struct VerdictCase {
    const char* name;
    // Alters the copy of the earlier status read, whereas arrange alters the fake machine that is
    // asked afresh during verification. The two together let a row make the sources disagree.
    std::function<void(kernel_process::LocalListenerObservation&)> observe;  // of the status read
    std::function<void(ListenerSupervision&)> arrange;
    std::string status, reason, owner;
    bool stable;
    int probes;
    std::optional<bool> socks_ready, http_ready;
    std::optional<std::string> socks_class, http_class;
};

class ListenerVerdicts : public ListenerSupervision {
public:
    // Calls verify_local_listeners directly, so neither the failure count nor the four seconds
    // play a part. SetUp comes before arrange because it would undo the row's changes.
    void run(const VerdictCase& c) {
        SCOPED_TRACE(c.name);
        SetUp();
        // An empty std::function throws when called, so both hooks are tested first.
        if (c.arrange) c.arrange(*this);
        auto observation = status_.observation;
        if (c.observe) c.observe(observation);
        const auto v = verify_local_listeners(observation, ops_);
        EXPECT_EQ(v.status, c.status);
        EXPECT_EQ(v.reason, c.reason);
        EXPECT_EQ(v.owner_observation, c.owner);
        EXPECT_EQ(v.managed_process_stable, c.stable);
        // Tells early verdicts from late ones. A foreign owner in the status read ends the check
        // with 0 probes, while one found in the fresh table shows up with both probes done.
        EXPECT_EQ(probes_, c.probes);
        EXPECT_EQ(v.socks_protocol_ready, c.socks_ready);
        EXPECT_EQ(v.http_protocol_ready, c.http_ready);
        EXPECT_EQ(v.socks_failure_class, c.socks_class);
        EXPECT_EQ(v.http_failure_class, c.http_class);
        EXPECT_EQ(v.budget_ms, 300u);
    }
};

// The rows cover the verdict's sources in turn: the status read, the identity reads, the fresh
// owner table, the probes and the time budget. Even with both probes answering, a changed
// identity, a foreign owner or an overrun budget changes the result from "limited".
TEST_F(ListenerVerdicts, CrossCheckVerdicts) {
    using T = ListenerSupervision;
    // clang-format off
    const std::vector<VerdictCase> cases = {
        {"both protocols answer on the kernel's own ports", {}, {},
         "limited", "owner-observation-conflict", "managed", true, 2, true, true, std::nullopt, std::nullopt},
        {"no managed process", [](auto& o) { o.managed_process_pid.reset(); }, {},
         "unready", "managed-process-unavailable", "unavailable", false, 0, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {"a foreign owner in the status read", [](auto& o) { o.http_owner_pids = {999}; }, {},
         "foreign-owner", "foreign-listener-owner", "foreign", false, 0, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"the kernel's identity cannot be read", {}, [](T& t) { t.identities_.clear(); },
         "unready", "managed-process-unavailable", "absent", false, 0, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"the kernel changed between the reads", {},
         [](T& t) { t.identities_ = {kKernel, ProcessIdentity{kKernel.image_path, 134}}; },
         "unready", "managed-process-changed", "managed", false, 2, true, true, std::nullopt, std::nullopt},
        {"the same kernel, its path written with other separators", {},
         [](T& t) { t.identities_ = {kKernel, ProcessIdentity{"C:/Program Files/Pyrrox/binaries/sing-box.exe", 133}}; },
         "limited", "owner-observation-conflict", "managed", true, 2, true, true, std::nullopt, std::nullopt},
        {"another process on the HTTP port in the fresh table", {},
         [](T& t) { t.table_ = TcpListeners{{{"127.0.0.1", kKernelPid, 22108}, {"0.0.0.0", 999, 22109}}, 2}; },
         "foreign-owner", "foreign-listener-owner", "foreign", true, 2, true, true, std::nullopt, std::nullopt},
        {"table unreadable after a fallback observation", [](auto& o) { o.native_observation_error = "status=5"; },
         [](T& t) { t.table_ = fail("GetExtendedTcpTable failed"); },
         "limited", "owner-observation-conflict", "unavailable", true, 2, true, true, std::nullopt, std::nullopt},
        {"the table lists only the SOCKS port", {},
         [](T& t) { t.table_ = TcpListeners{{{"127.0.0.1", kKernelPid, 22108}}, 1}; },
         "limited", "owner-observation-conflict", "absent", true, 2, true, true, std::nullopt, std::nullopt},
        {"HTTP answers wrongly", {},
         [](T& t) { t.http_ = {ListenerFailure::invalid_response, true}; },
         "unready", "local-protocol-unready", "managed", true, 2, true, false, std::nullopt, "invalid-response"},
        {"the HTTP probe thread faults", {}, [](T& t) { t.http_faults_ = true; },
         "unready", "local-protocol-unready", "managed", true, 2, true, false, std::nullopt, "worker-panic"},
        {"the probes run past the budget", {}, [](T& t) { t.probe_time_ = 151ms; },
         "unready", "local-protocol-unready", "managed", true, 2, true, true, std::nullopt, std::nullopt},
        {"the budget is spent before the probes", {},
         [](T& t) {
             // Replaces the whole callback from SetUp. The first read alone uses up the 300 ms, so
             // both protocols are reported with class "deadline" and no probe starts, while the
             // identity still counts as stable.
             t.ops_.read_stable_owner_identity = [&t](std::uint32_t) -> std::optional<ProcessIdentity> {
                 t.time_.advance(300ms);
                 return kKernel;
             };
         },
         "unready", "local-protocol-unready", "managed", true, 0, false, false, "deadline", "deadline"},
    };
    // clang-format on
    for (const auto& c : cases) run(c);
}

// Both probes get the same absolute deadline, counted from the start of the verification. The
// first identity read takes 100 ms, so 200 ms are left for them; a budget started afresh for the
// probes would end at 400 ms.
TEST_F(ListenerSupervision, TheProbesShareTheTimeLeftOfTheBudget) {
    ops_.read_stable_owner_identity = [this](std::uint32_t) -> std::optional<ProcessIdentity> {
        time_.advance(100ms);
        return kKernel;
    };
    const auto started = time_.steady_now();
    const auto v = verify_local_listeners(status_.observation, ops_);
    // An ASSERT, because the next lines index both entries.
    ASSERT_EQ(deadlines_.size(), 2u);
    EXPECT_EQ(deadlines_[0], started + 300ms);
    EXPECT_EQ(deadlines_[1], started + 300ms);
    // The fake probes take no time, so the two identity reads of 100 ms make up the whole 200 ms.
    EXPECT_EQ(v.elapsed_ms, 200u);  // the second identity read after the probes
    EXPECT_EQ(v.status, "limited");
}

}  // namespace
}  // namespace pyrrox::runtime_supervision
