// The baseline stage on a temporary machine whose clean-up, reports, read-back
// and intent read stand in through the stage's operations table: a table of
// findings, proofs and reports with the way, fallback, durations and outcome
// each gives, then the intent that moves under the stage and the events.
#include "services/runtime/runtime_connect/baseline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "services/state/runtime_state_store/attempt_event_capture.h"
#include "services/state/runtime_state_store/state_fixture.h"
#include "services/recovery/recovery_records/proof_flags.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "support/fake_time.h"

namespace pyrrox::runtime_connect {
namespace {

using namespace std::chrono_literals;
using namespace runtime_state_store::testing_support;
using kernel_launch::StartupCleanupError;
using kernel_launch::StartupCleanupStep;
using recovery_records::FinalRecoveryProof;
using startup_recovery::StartupRecoveryStatus;

constexpr std::uint64_t kBaselineRevision = 8;

FinalRecoveryProof complete_proof() { return recovery_records::test::complete_proof("2025-03-04T05:06:07+00:00"); }

StartupRecoveryReport clean_report(std::optional<std::uint64_t> observed = kBaselineRevision) {
    StartupRecoveryReport report;
    report.status = StartupRecoveryStatus::Clean;
    report.allow_auto_recovery = true;
    report.network_requests_allowed = true;
    report.baseline_verified = true;
    report.observed_intent_revision = observed;
    return report;
}

// One case: what the stand-ins give (the light way allowed, the clean-up's
// findings, the read-back's proof, the recovery's report) and what the stage
// must do with it.
struct Row {
    std::string name;
    bool allowed = true;
    std::vector<StartupCleanupError> findings;
    FinalRecoveryProof proof = complete_proof();
    StartupRecoveryReport recovered = clean_report();
    std::string error;  // empty: verified
    std::string path;
    std::optional<std::string> fallback;
    bool cleanup_ran = true;
    bool readback_taken = true;
    bool recovery_ran = false;

    explicit Row(std::string n) : name(std::move(n)) {}
    Row& not_allowed() {
        allowed = false;
        cleanup_ran = false;
        readback_taken = false;
        recovery_ran = true;
        return *this;
    }
    Row& finding(std::string message, StartupCleanupStep step) {
        findings.push_back({std::move(message), step});
        readback_taken = false;
        return *this;
    }
    Row& with_proof(FinalRecoveryProof p) {
        proof = std::move(p);
        return *this;
    }
    Row& with_recovery(StartupRecoveryReport r) {
        recovered = std::move(r);
        return *this;
    }
    Row& fails(std::string e) {
        error = std::move(e);
        return *this;
    }
    Row& verified(std::string p, std::optional<std::string> f = std::nullopt) {
        path = std::move(p);
        fallback = std::move(f);
        return *this;
    }
    Row& falls_back() {
        recovery_ran = true;
        return *this;
    }
};

class Baseline : public StateMachine {
protected:
    void SetUp() override {
        write_text(paths().intent, sample_intent(kBaselineRevision).to_file_text());
        write_text(paths().snapshot, sample_snapshot(kBaselineRevision - 1).to_file_text());
        auto loaded = runtime_state_store::load_runtime_state();
        ASSERT_TRUE(loaded) << loaded.error();
        state_ = std::move(loaded).value();
        ASSERT_TRUE(runtime_state_store::begin_runtime_attempt(state_,
                                                               runtime_state_store::RuntimeAttemptStart::NodeSwitch,
                                                               runtime_publication::runtime_attempt_hooks(), time_));
        node_.id = "node-b";
        node_.name = "Node B";

        ops_.clock = &time_;
        ops_.check_kernel_health = [this](kernel_process::KernelProcessState&, const std::optional<platform::Path>&) {
            return json::Value{{"checked", true}, {"look", ++health_looks_}};
        };
        ops_.startup_cleanup = [this](kernel_process::KernelProcessState&, const std::optional<platform::Path>&) {
            ++cleanups_;
            time_.advance(120ms);
            return findings_;
        };
        ops_.current_report = [this] { return current_; };
        ops_.load_report = [this] { return loaded_; };
        ops_.enter_startup_recovery = [this](kernel_process::KernelProcessState&,
                                             const std::optional<platform::Path>&) -> Result<StartupRecoveryReport> {
            ++recoveries_;
            time_.advance(900ms);
            return recovered_;
        };
        ops_.verify_residue = [this](kernel_process::KernelProcessState&, const std::optional<platform::Path>&,
                                     std::uint64_t revision, const recovery_records::ResidueCheckOptions& options) {
            ++readbacks_;
            EXPECT_EQ(revision, kBaselineRevision);
            EXPECT_FALSE(options.allow_offline_baseline);
            EXPECT_TRUE(options.host_may_be_self);
            EXPECT_TRUE(options.proxy_cleanup_verified);
            EXPECT_TRUE(options.full_route_check);
            time_.advance(40ms);
            recovery_records::FinalReadback readback;
            readback.proof = proof_;
            return readback;
        };
        ops_.read_intent_revision = [this]() -> Result<std::uint64_t> { return persisted_; };
        capture_.clear();
    }

    Result<PreparedBaseline> run(bool allowed) {
        const std::optional<platform::Path> dir;
        BaselineRequest request{.resource_dir = dir, .state = state_, .node = node_};
        request.transient_cleanup_allowed = allowed;
        request.attempt = runtime_state_store::RuntimeAttemptStart::NodeSwitch;
        request.resource_wait_ms = 35;
        return prepare_current_baseline(kernel_, request, ops_);
    }

    const json::Value* event(std::string_view key) const { return capture_.first(key); }
    const json::Value* trace(std::string_view stage, std::string_view status) const {
        for (const auto& e : capture_.events) {
            if (e.key == "runtime.attempt" && e.details["event"]["stage"] == stage &&
                e.details["event"]["status"] == status) {
                return &e.details["event"]["details"];
            }
        }
        return nullptr;
    }

    testing::FakeTime time_;
    AttemptEventCapture capture_;
    runtime_state::PersistedRuntimeState state_;
    runtime_state::ProxyNode node_;
    kernel_process::KernelProcessState kernel_;
    BaselineOps ops_;
    int health_looks_ = 0, cleanups_ = 0, recoveries_ = 0, readbacks_ = 0;
    std::vector<StartupCleanupError> findings_;
    FinalRecoveryProof proof_ = complete_proof();
    Result<StartupRecoveryReport> current_ = clean_report(kBaselineRevision - 1);
    Result<StartupRecoveryReport> loaded_ = clean_report(kBaselineRevision - 1);
    Result<StartupRecoveryReport> recovered_ = clean_report();
    Result<std::uint64_t> persisted_ = kBaselineRevision;
};

TEST_F(Baseline, FindingsProofsAndReportsDecideTheWay) {
    FinalRecoveryProof one_error = complete_proof();
    one_error.observation_errors = {"final-readback/ports: connect refused"};
    StartupRecoveryReport residue = clean_report();
    residue.status = StartupRecoveryStatus::Residue;
    residue.errors = {"route \"10.0.0.0/8\" remains", "tun"};

    const std::vector<Row> rows = {
        Row("light way, clean").verified("normal-readback"),
        Row("only a ports-release finding")
            .finding("ports-release: timed out waiting", StartupCleanupStep::PortsRelease)
            .falls_back()
            .verified("full-recovery", "transient-cleanup: ports-release: timed out waiting"),
        Row("route-cleanup with health-observation")
            .finding("health-observation: deadline", StartupCleanupStep::HealthObservation)
            .finding("route-cleanup: journal unreadable", StartupCleanupStep::RouteCleanup)
            .fails("health-observation: deadline; route-cleanup: journal unreadable"),
        Row("an orphan kernel alone")
            .finding("orphan-process-cleanup: identity changed", StartupCleanupStep::OrphanProcessCleanup)
            .fails("orphan-process-cleanup: identity changed"),
        Row("read-back with one observation error")
            .with_proof(one_error)
            .falls_back()
            .verified("full-recovery", "incomplete-current-readback"),
        Row("light way not allowed").not_allowed().verified("full-recovery"),
        Row("recovery observed the revision before")
            .not_allowed()
            .with_recovery(clean_report(kBaselineRevision - 1))
            .fails("startup baseline gate denied intent_revision=8 observed=Some(7) status=Clean errors=[]"),
        Row("recovery observed no revision")
            .not_allowed()
            .with_recovery(clean_report(std::nullopt))
            .fails("startup baseline gate denied intent_revision=8 observed=None status=Clean errors=[]"),
        Row("recovery left residue")
            .not_allowed()
            .with_recovery(residue)
            .fails("startup baseline gate denied intent_revision=8 observed=Some(8) status=Residue "
                   "errors=[\"route \\\"10.0.0.0/8\\\" remains\", \"tun\"]"),
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        findings_ = row.findings;
        proof_ = row.proof;
        recovered_ = row.recovered;
        cleanups_ = recoveries_ = readbacks_ = health_looks_ = 0;
        capture_.clear();

        auto prepared = run(row.allowed);
        EXPECT_EQ(cleanups_, row.cleanup_ran ? 1 : 0);
        EXPECT_EQ(readbacks_, row.readback_taken ? 1 : 0);
        EXPECT_EQ(recoveries_, row.recovery_ran ? 1 : 0);
        if (!row.error.empty()) {
            ASSERT_FALSE(prepared);
            EXPECT_EQ(prepared.error(), row.error);
            const json::Value* failed = trace("pre-dns-cleanup", "error");
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ((*failed)["error"], row.error);
            EXPECT_EQ((*failed)["durationScope"], "failed-cleanup-and-baseline-preparation");
            const json::Value* noted = event("nodeConnectDns.preCleanup.result");
            ASSERT_NE(noted, nullptr);
            EXPECT_EQ((*noted)["errors"], json::Value::array({row.error}));
            EXPECT_EQ(event("runtime.baseline.verification"), nullptr);
            continue;
        }
        ASSERT_TRUE(prepared) << prepared.error();
        const auto& v = prepared.value().verification;
        EXPECT_EQ(prepared.value().intent_revision, kBaselineRevision);
        EXPECT_EQ(v.path, row.path);
        EXPECT_EQ(v.fallback_reason, row.fallback);
        EXPECT_EQ(v.normal_readback.has_value(), row.readback_taken);
        if (row.readback_taken) {
            EXPECT_EQ(*v.normal_readback, row.proof);
        }
        EXPECT_FALSE(v.tun_candidate_count.has_value());
        // The clean-up takes 120 ms, the read-back 40 ms, a recovery run 900 ms.
        EXPECT_EQ(v.pre_dns_cleanup_ms, row.cleanup_ran ? 120u : 0u);
        const std::uint64_t check = (row.readback_taken ? 40u : 0u) + (row.recovery_ran ? 900u : 0u);
        EXPECT_EQ(v.baseline_check_ms, check);

        const json::Value* verified = event("runtime.baseline.verification");
        ASSERT_NE(verified, nullptr);
        EXPECT_EQ((*verified)["bootstrapReportReusedAsCurrentProof"], false);
        EXPECT_EQ((*verified)["startCause"], "node-switch");
        EXPECT_EQ((*verified)["resourceWaitMs"], 35);
        EXPECT_EQ((*verified)["intentRevision"], kBaselineRevision);
        EXPECT_EQ((*verified)["verification"]["path"], row.path);
        const json::Value* done = trace("pre-dns-cleanup", "ok");
        ASSERT_NE(done, nullptr);
        EXPECT_EQ((*done)["cleanupOnlyMs"], v.pre_dns_cleanup_ms);
        EXPECT_EQ((*done)["baselineCheckMs"], v.baseline_check_ms);
        EXPECT_EQ((*done)["durationMs"], v.pre_dns_cleanup_ms + v.baseline_check_ms);
        EXPECT_EQ((*done)["snapshotBefore"]["look"], 1);
        EXPECT_EQ((*done)["snapshotAfter"]["look"], 2);
        EXPECT_EQ((*done)["cleanupFinishedAt"], prepared.value().cleanup_finished_at);
        ASSERT_NE(trace("baseline-verification", "ok"), nullptr);
        const json::Value* noted = event("nodeConnectDns.preCleanup.result");
        ASSERT_NE(noted, nullptr);
        EXPECT_EQ((*noted)["errors"], json::Value::array());
    }
}

TEST_F(Baseline, LightWayNeedsBothReportsToProveACleanStart) {
    StartupRecoveryReport limited = clean_report();
    limited.status = StartupRecoveryStatus::Limited;
    StartupRecoveryReport required = clean_report();
    required.startup_recovery_required = true;
    const std::vector<std::pair<Result<StartupRecoveryReport>, Result<StartupRecoveryReport>>> denied = {
        {fail("failed to lock startup recovery report"), clean_report()},
        {clean_report(), fail("unreadable")},
        {limited, clean_report()},
        {clean_report(), required},
    };
    for (const auto& [current, loaded] : denied) {
        current_ = current;
        loaded_ = loaded;
        cleanups_ = recoveries_ = 0;
        auto prepared = run(true);
        ASSERT_TRUE(prepared) << prepared.error();
        EXPECT_EQ(cleanups_, 0);
        EXPECT_EQ(recoveries_, 1);
        EXPECT_EQ(prepared.value().verification.path, "full-recovery");
        EXPECT_FALSE(prepared.value().verification.fallback_reason.has_value());
    }
}

TEST_F(Baseline, AMovedIntentCancelsEvenAVerifiedBaseline) {
    persisted_ = kBaselineRevision + 1;
    auto prepared = run(true);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), "__runtime_intent_changed__");
    EXPECT_TRUE(runtime_publication::is_runtime_intent_changed(prepared.failure()));
    const json::Value* cancelled = event("runtime.refresh.cancelled");
    ASSERT_NE(cancelled, nullptr);
    EXPECT_EQ(*cancelled, (json::Value{{"expectedIntentRevision", kBaselineRevision},
                                       {"latestIntentRevision", kBaselineRevision + 1},
                                       {"reason", "newer-intent"}}));

    // The move also wins over a failure of the stage itself; a failed read does too.
    findings_ = {{"stale-tun-cleanup: adapter busy", StartupCleanupStep::StaleTunCleanup}};
    EXPECT_EQ(run(true).error(), "__runtime_intent_changed__");
    persisted_ = fail("runtime state lock timeout (x): busy");
    EXPECT_EQ(run(true).error(), "runtime state lock timeout (x): busy");
}

TEST_F(Baseline, FirstEventsNameTheNodesAndTheOldRuntime) {
    ASSERT_TRUE(run(true));
    const json::Value* snapshot = event("nodeConnectDns.preCleanup.snapshot");
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ((*snapshot)["activeNodeBeforeSwitch"], "node-a");
    EXPECT_EQ((*snapshot)["nextNodeId"], "node-b");
    EXPECT_EQ((*snapshot)["nextNodeName"], "Node B");
    EXPECT_EQ((*snapshot)["snapshot"]["look"], 1);
    const json::Value* running = trace("pre-dns-cleanup", "running");
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(*running, (json::Value{{"activeNodeId", "node-a"},
                                     {"nextNodeId", "node-b"},
                                     {"snapshotBefore", {{"checked", true}, {"look", 1}}}}));
}

}  // namespace
}  // namespace pyrrox::runtime_connect
