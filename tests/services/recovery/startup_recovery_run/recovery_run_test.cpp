// The startup recovery run over doubles of its services: the order of its
// steps, when the final read-back runs and what it settles, the texts of every
// failure in the order they arose, and the ledger's two marks.
#include "services/recovery/startup_recovery_run/recovery_run.h"

#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "foundation/timestamp.h"
#include "services/recovery/recovery_records/startup_classification.h"
#include "services/recovery/startup_recovery_run/run_ledger.h"
#include "services/recovery/startup_recovery_run/recovery_doubles.h"

namespace pyrrox::startup_recovery_run {
namespace {

using namespace test;
using startup_recovery::StartupRecoveryStatus;
using S = StartupRecoveryStatus;

// Runs once over the given doubles with a new kernel state. What the run called and wrote stays in
// the doubles, so tests look there for the order of steps and for the ledgers.
StartupRecoveryReport run(Doubles& doubles) {
    kernel_process::KernelProcessState kernel;
    return run_startup_recovery(kernel, std::nullopt, doubles.services());
}

// Three clean-up warnings to build cases from. The final read-back can settle the ports and the
// proxy one; the TUN one cannot be settled and keeps the read-back from running, even beside one
// that could.
const StartupCleanupError kPorts{"ports-release: 22109 still listening", StartupCleanupStep::PortsRelease};
const StartupCleanupError kProxy{"system-proxy-cleanup: lease unreadable", StartupCleanupStep::SystemProxyCleanup};
const StartupCleanupError kTun{"stale-tun-cleanup: adapter busy", StartupCleanupStep::StaleTunCleanup};

TEST(StartupRecoveryRun, ASoundMachineRunsEveryStepInOrderAndComesOutClean) {
    Doubles d;
    // The seeded values differ, so that raised, reset and carried fields can be told apart: the
    // revision goes 4 to 5, the attempts 2 to 3 to 0, the automatic pair 1 and 99 stays, and the
    // old error is dropped.
    d.stored_ledger.recovery_revision = 4;
    d.stored_ledger.attempt_count = 2;
    d.stored_ledger.auto_attempt_count = 1;
    d.stored_ledger.auto_next_retry_at_ms = 99;
    d.stored_ledger.last_error = "old";
    auto report = run(d);

    // The order matters. The intent is read on both sides of the work to notice a change, filters
    // and proxy are cleared before they are read so that the readings show the result, and the
    // ledger is finished before the report is written so that a failure there can still go into
    // it.
    EXPECT_EQ(d.calls, (std::vector<std::string>{"ledger-start", "kill-switch-off", "intent", "cleanup", "routes",
                                                 "dns", "wfp-clear", "wfp-probe", "proxy-clear", "proxy-read",
                                                 "intent", "health", "ledger-end", "report"}));
    EXPECT_EQ(report.status, S::Clean);
    EXPECT_TRUE(report.allow_auto_recovery);
    EXPECT_TRUE(report.network_requests_allowed);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_FALSE(report.final_verification);
    EXPECT_EQ(report.recovery_revision, 5u);
    // The report takes its attempt number from the finished ledger, which a clean run has reset.
    // The 3 of the start mark does not show here.
    EXPECT_EQ(report.recovery_attempt, 0u);
    EXPECT_EQ(report.auto_recovery_attempt, 1u);
    EXPECT_TRUE(report.baseline_verified);
    EXPECT_FALSE(report.startup_recovery_required);
    EXPECT_FALSE(report.baseline_failure_reason);
    // 7 is the revision the doubles answer with when a test sets none.
    EXPECT_EQ(report.observed_intent_revision, 7u);
    EXPECT_EQ(report.started_at, "2025-03-04T05:06:07+00:00");
    // Nothing in this run waits, so the fake clock stands still and both times are equal.
    EXPECT_EQ(report.finished_at, report.started_at);
    EXPECT_EQ(report.residue_snapshot, complete_health());
    ASSERT_EQ(d.written_reports.size(), 1u);
    EXPECT_EQ(d.written_reports[0].serialize(), report.serialize());

    // The start mark, then the end mark from it; the retry fields carried through.
    ASSERT_EQ(d.written_ledgers.size(), 2u);
    const auto& start = d.written_ledgers[0];
    EXPECT_EQ(start.recovery_revision, 5u);
    EXPECT_EQ(start.attempt_count, 3u);
    EXPECT_EQ(start.last_attempt_at_ms, d.now_ms());
    EXPECT_TRUE(start.startup_recovery_required);
    EXPECT_FALSE(start.last_error);
    const auto& end = d.written_ledgers[1];
    EXPECT_EQ(end.last_status, S::Clean);
    EXPECT_EQ(end.attempt_count, 0u);
    EXPECT_EQ(end.next_retry_at_ms, 0);
    EXPECT_EQ(end.auto_attempt_count, 1u);
    EXPECT_EQ(end.auto_next_retry_at_ms, 99);
    EXPECT_EQ(end.updated_at, "2025-03-04T05:06:07+00:00");
}

// What the clean-up set aside stands beside a clean verdict, moved or not.
TEST(StartupRecoveryRun, NamesOfTheClientsOwnSetAsideAreWarningsBesideACleanVerdict) {
    Doubles d;
    // The replaced hook below captures this by reference, so it has to outlive the run. The last
    // field tells whether the move worked, and it decides the resolution: true gives the set-aside
    // text, false the kept one.
    const std::vector<kernel_launch::SetAsideNote> notes = {
        {StartupCleanupStep::OrphanProcessCleanup, "kernel configuration C:\\a.json set aside as C:\\a.json.damaged (a link)",
         true},
        {StartupCleanupStep::RouteCleanup, "set aside route journal failed (C:\\r.json): every name is taken", false},
    };
    auto services = d.services();
    services.take_set_aside_notes = [&] { return notes; };
    kernel_process::KernelProcessState kernel;
    auto report = run_startup_recovery(kernel, std::nullopt, services);

    EXPECT_EQ(report.status, S::Clean);
    EXPECT_TRUE(report.allow_auto_recovery);
    EXPECT_TRUE(report.errors.empty());
    ASSERT_EQ(report.warnings.size(), 2u);
    EXPECT_EQ(report.warnings[0].stage, StartupCleanupStep::OrphanProcessCleanup);
    EXPECT_EQ(report.warnings[0].detail, notes[0].text);
    EXPECT_EQ(report.warnings[0].resolution, recovery_records::kUnusableFileSetAside);
    EXPECT_EQ(report.warnings[1].stage, StartupCleanupStep::RouteCleanup);
    EXPECT_EQ(report.warnings[1].resolution, recovery_records::kUnusableFileKept);
}

// Route journal records the clean-up set aside (a forged record for a route
// that is not the program's) are named in the report and fail nothing.
TEST(StartupRecoveryRun, RouteRecordsSetAsideAreWarningsOfACleanRun) {
    Doubles d;
    auto services = d.services();
    // Key and reason are given as two fields; the report joins them with a colon and a space into
    // the detail of one warning.
    services.take_route_set_aside = [] {
        return std::vector<system_route::RouteClearFailure>{
            {"direct-ipv4:10.77.0.5@if12-via-192.168.1.1", "route is not on an own TUN adapter"}};
    };
    kernel_process::KernelProcessState kernel;
    auto report = run_startup_recovery(kernel, std::nullopt, services);
    EXPECT_EQ(report.status, S::Clean);
    EXPECT_TRUE(report.allow_auto_recovery);
    EXPECT_TRUE(report.errors.empty());
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_EQ(report.warnings[0].stage, StartupCleanupStep::RouteCleanup);
    EXPECT_EQ(report.warnings[0].detail,
              "direct-ipv4:10.77.0.5@if12-via-192.168.1.1: route is not on an own TUN adapter");
    EXPECT_EQ(report.warnings[0].resolution, recovery_records::kRouteRecordSetAside);
}

TEST(StartupRecoveryRun, TheReadBackRunsOnlyForSettleableWarningsAndReplacesObservationsOnlyWhenComplete) {
    const std::string incomplete_facts = kConcreteFactsIncomplete;
    // One row is one state of the doubles and all that should follow from it. The last two fields
    // have defaults, so rows without a replaced observation or a proof error leave them out.
    struct Case {
        std::string name;
        std::function<void(Doubles&)> set;
        // Whether the final read-back should run. By the rows below it needs a warning to settle,
        // no warning it cannot settle, no earlier error, the same intent revision in both reads
        // and a complete health observation.
        bool readback;
        std::vector<std::string> errors;  // exact; "*" stands for any one text
        std::vector<StartupCleanupStep> warnings;
        S status;
        bool replaced = false;
        std::vector<std::string> proof_errors = {};
    };
    // The clean-up texts come after the errors of the other steps in the rows without a read-back,
    // because they are held back until it is known whether the read-back may settle them.
    const std::vector<Case> cases = {
        {"no warning: nothing to settle", [](Doubles&) {}, false, {}, {}, S::Clean},
        {"a ports warning, complete proof with all four",
         [](Doubles& d) { d.cleanup = {kPorts}; }, true, {}, {StartupCleanupStep::PortsRelease}, S::Clean, true},
        {"ports and proxy warnings, complete proof",
         [](Doubles& d) { d.cleanup = {kPorts, kProxy}; }, true, {},
         {StartupCleanupStep::PortsRelease, StartupCleanupStep::SystemProxyCleanup}, S::Clean, true},
        {"a ports and a TUN warning: no read-back",
         [](Doubles& d) { d.cleanup = {kPorts, kTun}; }, false,
         {"startup-cleanup: " + kPorts.message, "startup-cleanup: " + kTun.message}, {}, S::Limited},
        {"complete proof lacking its DNS baseline",
         [](Doubles& d) {
             d.cleanup = {kPorts};
             // The proof's own checks all hold here, but one of the observations meant to replace
             // the earlier ones is missing. That alone makes the verification incomplete and adds
             // an observation error.
             d.readback.dns_baseline.reset();
         },
         true, {"startup-cleanup: " + kPorts.message, "*"}, {}, S::Limited, false, {incomplete_facts}},
        {"proof with a false check",
         [](Doubles& d) {
             d.cleanup = {kPorts};
             // Here the observations are all present and one check is false. The verification is
             // incomplete as before, but with no observation error.
             d.readback.proof.all_ports_clear = false;
         },
         true, {"startup-cleanup: " + kPorts.message, "*"}, {}, S::Limited},
        {"an earlier error",
         [](Doubles& d) {
             d.cleanup = {kPorts};
             d.fallback_errors = {"global-tun-fallback-settings-disable: settings unreadable"};
         },
         false, {"global-tun-fallback-settings-disable: settings unreadable", "startup-cleanup: " + kPorts.message},
         {}, S::Limited},
        {"the intent moved",
         [](Doubles& d) {
             d.cleanup = {kPorts};
             // The first number answers the read at the start, the second the read at the end. Two
             // readable and different values are an error of their own and rule out the read-back.
             d.intent_revisions = {5, 6};
         },
         false,
         {"runtime intent changed during startup recovery before=Some(5) after=Some(6)",
          "startup-cleanup: " + kPorts.message},
         {}, S::Limited},
        {"the intent at the end unreadable",
         [](Doubles& d) {
             d.cleanup = {kPorts};
             // The double's error text ends with the number of the read, so the 2 shows that the
             // read at the end failed.
             d.intent_revisions = {5, std::nullopt};
         },
         false, {"recovery-intent-final: intent unreadable 2", "startup-cleanup: " + kPorts.message}, {}, S::Limited},
        {"health with an error text and no processRunning",
         [](Doubles& d) {
             d.cleanup = {kPorts};
             // processRunning is missing, which would make the observation incomplete, but the
             // error text it carries is reported in place of the general wording.
             d.health = json::Value::parse(R"({"health":{"checked":true,"portsReady":false,"error":"probe failed"}})");
         },
         false, {"residue-health-readback: probe failed", "startup-cleanup: " + kPorts.message}, {}, S::Limited},
        {"health not checked, only a later error text",
         [](Doubles& d) {
             // "error" is a number here, not a text, so it is passed over and the next field that
             // holds a text, coreInventoryError, supplies the message.
             d.health = json::Value::parse(
                 R"({"health":{"checked":false,"processRunning":false,"portsReady":false,"error":7,)"
                 R"("coreInventoryError":"snapshot denied"}})");
         },
         false, {"residue-health-readback: snapshot denied"}, {}, S::Limited},
        {"no health object",
         [](Doubles& d) { d.health = json::Value::parse(R"({"processRunning":false})"); }, false,
         {"residue-health-readback: health observation missing or incomplete"}, {}, S::Limited},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Doubles d;
        c.set(d);
        auto report = run(d);

        // The double keeps the options of a read-back it was asked for, so an empty optional means
        // that none was requested.
        EXPECT_EQ(d.readback_options.has_value(), c.readback);
        if (c.readback) {
            // The read-back is bound to the revision seen during the run, here the doubles' 7.
            EXPECT_EQ(d.readback_expected_revision, 7u);
            EXPECT_FALSE(d.readback_options->allow_offline_baseline);
            EXPECT_TRUE(d.readback_options->host_may_be_self);
            EXPECT_TRUE(d.readback_options->proxy_cleanup_verified);
            EXPECT_FALSE(d.readback_options->full_route_check);
            ASSERT_TRUE(report.final_verification);
            EXPECT_EQ(report.final_verification->observation_errors, c.proof_errors);
        } else {
            EXPECT_FALSE(report.final_verification);
        }
        // The sizes have to match before the loop, which indexes the report's errors by the
        // expected ones.
        ASSERT_EQ(report.errors.size(), c.errors.size()) << ::testing::PrintToString(report.errors);
        for (std::size_t i = 0; i < c.errors.size(); ++i) {
            if (c.errors[i] != "*") {
                EXPECT_EQ(report.errors[i], c.errors[i]);
            }
        }
        // This checks the text that the "*" rows leave open. It is built from the report's own
        // verification and has to come last.
        if (c.readback && !report.final_verification->is_complete()) {
            EXPECT_EQ(report.errors.back(), "final recovery verification incomplete: Some(" +
                                                report.final_verification->debug() + ")");
        }
        std::vector<StartupCleanupStep> stages;
        for (const auto& w : report.warnings) {
            stages.push_back(w.stage);
            EXPECT_EQ(w.resolution, recovery_records::kResolvedByFinalReadback);
        }
        EXPECT_EQ(stages, c.warnings);
        EXPECT_EQ(report.status, c.status);
        EXPECT_EQ(report.route_baseline->ipv4_gateway, c.replaced ? "10.9.9.9" : "192.168.1.1");
        EXPECT_EQ(report.dns_baseline->physical_dns_server_count, c.replaced ? 3u : 2u);
        EXPECT_EQ(report.residue_snapshot.contains("fromReadback"), c.replaced);
    }
}

// Nearly every service fails at once, to show that no failure cuts the run short or hides another.
// Two errors from one step give two texts with the same label.
TEST(StartupRecoveryRun, EveryFailureIsOneLabelledTextInTheOrderOfTheSteps) {
    Doubles d;
    d.ledger_start_fails = "ledger unreadable";
    d.fallback_errors = {"global-tun-fallback-intent-read: locked"};
    d.intent_revisions = {std::nullopt, std::nullopt};
    d.cleanup = {kTun};
    auto routes = ready_routes();
    routes.errors = {"no gateway", "second"};
    d.routes = routes;
    d.dns = fail("adapters unreadable");
    d.wfp_clear = fail("engine busy");
    d.wfp = fail("engine down");
    d.proxy_clear = fail("lease locked");
    d.proxy = fail("key gone");
    d.health = json::Value::object();
    d.ledger_end_fails = "disk full";
    auto report = run(d);

    // The clean-up text stands after the health one although the clean-up ran before the routes
    // were read. It counts as an error only once the read-back is ruled out. The ledger's end
    // comes later still, so its text is last.
    EXPECT_EQ(report.errors, (std::vector<std::string>{
                                 "recovery-ledger-start: ledger unreadable",
                                 "global-tun-fallback-intent-read: locked",
                                 "recovery-intent-start: intent unreadable 1",
                                 "route-baseline: no gateway",
                                 "route-baseline: second",
                                 "dns-baseline: adapters unreadable",
                                 "wfp-clear: engine busy",
                                 "wfp-readback: engine down",
                                 "system-proxy-clear: lease locked",
                                 "system-proxy-readback: key gone",
                                 "recovery-intent-final: intent unreadable 2",
                                 "residue-health-readback: health observation missing or incomplete",
                                 "startup-cleanup: " + kTun.message,
                                 "recovery-ledger-finish: disk full",
                             }));
    EXPECT_FALSE(report.observed_intent_revision);
    // Even with all these failures requests stay allowed, unlike after a coordinator that could
    // not be had.
    EXPECT_EQ(report.status, S::Limited);
    EXPECT_TRUE(report.network_requests_allowed);
    // The fallback copy, never written: the file is left for a later run.
    EXPECT_TRUE(d.written_ledgers.empty());
    // The start mark failed, so the numbers come from default values: revision 0, not raised, and
    // this run counted as attempt 1.
    EXPECT_EQ(report.recovery_revision, 0u);
    EXPECT_EQ(report.recovery_attempt, 1u);
    // The failed ledger end takes over as the reason, although thirteen texts stand before it.
    EXPECT_EQ(report.baseline_failure_reason, "recovery-ledger-finish: disk full");
    // A failed reading is kept as an object with its error, so a reader can tell it from a machine
    // where nothing was found.
    EXPECT_EQ(report.wfp_status, json::Value::parse(R"({"collectionError":"engine down"})"));
    EXPECT_EQ(report.system_proxy, json::Value::parse(R"({"collectionError":"key gone"})"));
}

TEST(StartupRecoveryRun, TheObservedIntentIsTheLastOneRead) {
    struct Case {
        std::optional<std::uint64_t> start, end, observed;
    };
    for (const auto& c : {Case{3, 4, 4}, Case{3, std::nullopt, 3}, Case{std::nullopt, 4, 4},
                          Case{std::nullopt, std::nullopt, std::nullopt}}) {
        Doubles d;
        // The double hands these out in turn, the first to the read at the start and the second to
        // the one at the end.
        d.intent_revisions = {c.start, c.end};
        auto report = run(d);
        EXPECT_EQ(report.observed_intent_revision, c.observed);
        // A change needs two readable revisions that differ. With 3 and then an unreadable end the
        // flag stays false and 3 remains the observed one.
        EXPECT_EQ(report.intent_changed_during_recovery, c.start && c.end && *c.start != *c.end);
    }
}

TEST(StartupRecoveryRun, WithoutTheLedgerEndOnlyACleanVerdictIsLowered) {
    struct Case {
        std::string name;
        std::function<void(Doubles&)> set;
        S status;
        std::vector<std::string> errors;
    };
    const std::string finish = "recovery-ledger-finish: disk full";
    // The rows start from a clean, a residue and a limited verdict. The first becomes limited when
    // the ledger cannot be finished; the other two keep their status and gain the error.
    const std::vector<Case> cases = {
        // The warning the read-back settled goes back among the errors.
        {"clean, with a settled warning", [](Doubles& d) { d.cleanup = {kPorts}; }, S::Limited,
         {finish, "startup-cleanup: " + kPorts.message}},
        {"residue seen stays residue",
         [](Doubles& d) {
             // An own policy seen by the probe is residue without any error text, which is why the
             // ledger's failure is the single error in this row.
             kill_switch_cleanup::WfpPolicyPresence own;
             own.enabled = true;
             d.wfp = own;
         },
         S::Residue, {finish}},
        {"limited stays limited", [](Doubles& d) { d.wfp = fail("engine down"); }, S::Limited,
         {"wfp-readback: engine down", finish}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Doubles d;
        c.set(d);
        // Set for every row after its own changes, so the rows differ just in the verdict reached
        // before the ledger's end.
        d.ledger_end_fails = "disk full";
        auto report = run(d);
        EXPECT_EQ(report.status, c.status);
        // In the first row the ledger's text comes before the clean-up's. The warning was already
        // settled when the ledger was finished, and it is put back after that failure. A warning
        // that was never settled would stand before it.
        EXPECT_EQ(report.errors, c.errors);
        EXPECT_TRUE(report.warnings.empty());
        EXPECT_FALSE(report.allow_auto_recovery);
        EXPECT_FALSE(report.baseline_verified);
        EXPECT_TRUE(report.startup_recovery_required);
        EXPECT_EQ(report.baseline_failure_reason, finish);
        EXPECT_TRUE(report.network_requests_allowed);
        EXPECT_EQ(report.recovery_revision, 1u);  // from the start's copy
        ASSERT_EQ(d.written_ledgers.size(), 1u);  // only the start mark
    }
}

// The delay follows the attempt count after this run: 1 gives 1 s, 2 gives 5 s, 3 and more give 30
// s. The row with 7 before, so 8 after, shows that it stays at 30 s.
TEST(StartupRecoveryRun, AnUncleanRunSetsTheNextRetryByHowManyRunsInARowWereUnclean) {
    struct Case {
        std::uint32_t attempts_before;
        std::int64_t backoff;
    };
    for (const auto& c : {Case{0, 1000}, Case{1, 5000}, Case{2, 30000}, Case{7, 30000}}) {
        SCOPED_TRACE(c.attempts_before);
        Doubles d;
        d.stored_ledger.attempt_count = c.attempts_before;
        // Starts as verified, so the false checked below has to come from this unclean run and not
        // from a default.
        d.stored_ledger.baseline_verified = true;
        d.wfp = fail("engine down");
        auto report = run(d);
        ASSERT_EQ(d.written_ledgers.size(), 2u);
        const auto& end = d.written_ledgers[1];
        EXPECT_EQ(end.attempt_count, c.attempts_before + 1);
        // Counted from the clock at the end of the run, which has not moved since the start here.
        EXPECT_EQ(end.next_retry_at_ms, d.now_ms() + c.backoff);
        EXPECT_EQ(end.last_status, S::Limited);
        EXPECT_EQ(end.last_error, "wfp-readback: engine down");
        EXPECT_EQ(end.baseline_failure_reason, "wfp-readback: engine down");
        EXPECT_FALSE(end.baseline_verified);
        EXPECT_EQ(report.recovery_attempt, c.attempts_before + 1);
    }
}

TEST(StartupRecoveryRun, CountersAndTheRetryTimeSaturate) {
    Doubles d;
    // Both counters are at their largest value, where adding one to an unsigned number would wrap
    // to 0 and make a long history look like a first run.
    d.stored_ledger.recovery_revision = std::numeric_limits<std::uint64_t>::max();
    d.stored_ledger.attempt_count = std::numeric_limits<std::uint32_t>::max();
    d.wfp = fail("engine down");
    auto report = run(d);
    EXPECT_EQ(report.recovery_revision, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(report.recovery_attempt, std::numeric_limits<std::uint32_t>::max());

    // Called directly, as the doubles' clock is nowhere near the limit. The time is 10 ms below
    // the largest value, so adding even the shortest delay of 1000 ms would overflow; the result
    // stops at the maximum.
    auto end = finished_ledger({}, S::Residue, "x", std::numeric_limits<std::int64_t>::max() - 10, "t");
    EXPECT_EQ(end.next_retry_at_ms, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(end.updated_at, "t");
}

TEST(StartupRecoveryRun, AnOwnerlessManagedProxyIsResidueWithItsTextLast) {
    Doubles d;
    // These values together make the proxy count as the client's own. No service fails in this
    // test, so the residue verdict and its one text come from the proxy reading alone.
    system_proxy::SystemProxyState managed;
    managed.enabled = true;
    managed.server = "127.0.0.1:22109";
    managed.proxy_override = "localhost;127.*;<local>";
    managed.auto_detect = false;
    d.proxy = managed;
    auto report = run(d);
    EXPECT_EQ(report.status, S::Residue);
    EXPECT_TRUE(report.ownerless_system_proxy);
    EXPECT_EQ(report.errors, (std::vector<std::string>{std::string(recovery_records::kOwnerlessSystemProxy)}));
    // Entry 1 is the end mark. The attempts go from 0 to 1, so residue gets the same first delay
    // of 1000 ms as a limited run.
    EXPECT_EQ(d.written_ledgers.at(1).next_retry_at_ms, d.now_ms() + 1000);
}

}  // namespace
}  // namespace pyrrox::startup_recovery_run
