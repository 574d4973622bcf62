// The throughput probe against the loopback speed-test fake behind a scripted
// CONNECT proxy on the kernel's HTTP port, with the runtime state written
// through the store's writers and the clock moved by the test per read.
#include "services/diagnostics/throughput/tcp_throughput_probe.h"

#include "probe_fixture.h"
#include "services/common/node_quality/quality_probe.h"

namespace pyrrox::diagnostic_throughput {
namespace {

using namespace test;

const std::vector<std::string> kBodyKeys = with_timing({
    "status", "measurementUsable", "selectedNodeId", "endpointHost", "viaLocalProxy", "httpStatus", "contentLength",
    "transferEncoding", "contentType", "completionReason", "readError", "bodyReadLimited", "bodyReadComplete",
    "eofObserved", "completedMaxBytes", "timeoutBudgetReached", "totalBytes", "bodyBytes", "readCount",
    "maxReadGapMs", "lastReadOffsetMs", "bodyGrowthObserved", "bodyStallObserved", "elapsedMs",
    "responseHeadersElapsedMs", "firstBodyByteElapsedMs", "startupOverheadMs", "startupOverheadRatio",
    "bodyTransferElapsedMs", "averageMbps", "sustainedAverageMbps", "capacityClass", "sampleCount", "samplesMbps",
    "sampleWindows", "p10Mbps", "p50Mbps", "p95Mbps", "peakMbps", "sampleSpreadRatio",
    "sampleCoefficientOfVariation", "firstHalfAverageMbps", "secondHalfAverageMbps", "tailDegradationRatio", "bounded",
    "maxBytes", "maxDurationMs", "minBytes", "minDurationMs", "bodyStallThresholdMs", "sampleIntervalMs",
    "responseCloseBasis", "sampleRateBasis", "sampleDistributionBasis", "sampleAggregationBasis",
    "nodeQualityBandwidthMetric", "note", "probeRequestStartedAt", "probeTransferFinishedAt", "responseClosedAt",
    "runtimeNodeIdBefore", "runtimeNodeIdAfter", "runtimeStatusBefore", "runtimeStatusAfter", "intentRevisionBefore",
    "intentRevisionAfter", "appliedIntentRevisionBefore", "appliedIntentRevisionAfter", "sessionStartedAtBefore",
    "sessionStartedAtAfter", "sessionActiveAfter", "nodeIdentityStable", "runtimeStateAfterError",
    "qualityBaselineBefore", "nodeQualityRecorded",
});

class ThroughputProbe : public test::ProbeMachine {
protected:
    json::Value probe(std::optional<std::string> node = "n1", std::chrono::nanoseconds budget = 18s) {
        return run_tcp_throughput_probe(node, budget, context());
    }
};

TEST_F(ThroughputProbe, EarlyOutcomesCarryOnlyTheirKeys) {
    EXPECT_EQ(probe(std::nullopt),
              json::Value::parse(R"({"status":"skipped","reason":"selected_node_missing","selectedNodeId":null})"));

    const auto short_budget = probe("n1", 2999ms);
    EXPECT_EQ(keys_of(short_budget),
              sorted({"status", "reason", "selectedNodeId", "qualityBaselineBefore", "timingSource"}));
    EXPECT_EQ(short_budget["reason"], "diagnostic_budget_insufficient");
    EXPECT_EQ(short_budget["timingSource"], "not_started");
    EXPECT_EQ(short_budget["qualityBaselineBefore"]["selectedNodeId"], "n1");

    write_runtime("n2", runtime_state::RuntimeStatus::Connected, std::nullopt);
    const auto other_node = probe();
    EXPECT_EQ(keys_of(other_node), with_timing({"status", "reason", "selectedNodeId", "runtimeNodeIdBefore",
                                                "sessionActiveBefore", "viaLocalProxy", "qualityBaselineBefore"}));
    EXPECT_EQ(other_node["status"], "limited");
    EXPECT_EQ(other_node["reason"], "node_identity_unconfirmed");
    EXPECT_EQ(other_node["runtimeNodeIdBefore"], "n2");

    write_runtime("n1", runtime_state::RuntimeStatus::Connected, std::nullopt, false);
    EXPECT_EQ(probe()["reason"], "node_identity_unconfirmed");
    EXPECT_EQ(services_.requests(PublicService::SpeedTestDownload), 0);
    EXPECT_EQ(proxy_->connections(), 0);
}

TEST_F(ThroughputProbe, AnUnsetEndpointSendsNothingAndIsLimitedByTheBuild) {
    auto table = services_.probe_endpoints();
    table.url(DiagnosticEndpoint::SpeedTestDownload).clear();
    ScopedDiagnosticEndpoints unset(table);
    const auto d = probe();
    EXPECT_EQ(keys_of(d), sorted({"status", "reason", "selectedNodeId", "qualityBaselineBefore", "timingSource"}));
    EXPECT_EQ(d["status"], "limited");
    EXPECT_EQ(d["reason"], "speed-test download endpoint is not available in this build");
    EXPECT_EQ(proxy_->connections(), 0);
}

TEST_F(ThroughputProbe, AnUnreadableRuntimeStateIsLimited) {
    make_unreadable(paths().dir);
    const auto d = probe();
    EXPECT_EQ(keys_of(d), with_timing({"status", "reason", "error", "selectedNodeId", "viaLocalProxy",
                                       "qualityBaselineBefore"}));
    EXPECT_EQ(d["status"], "limited");
    EXPECT_EQ(d["reason"], "runtime_state_unavailable");
    EXPECT_FALSE(d["error"].get<std::string>().empty());
    EXPECT_EQ(proxy_->connections(), 0);
}

TEST_F(ThroughputProbe, FailedRequestAndRefusedStatus) {
    services_.script(PublicService::SpeedTestDownload, {ScriptedAnswer::text(503, "busy")});
    const auto refused = probe();
    EXPECT_EQ(keys_of(refused),
              with_timing({"status", "errorClass", "httpStatus", "elapsedMs", "probeRequestStartedAt",
                           "probeTransferFinishedAt", "responseClosedAt", "responseCloseBasis", "completionReason",
                           "bodyReadLimited", "bodyReadComplete", "eofObserved", "responseHeadersElapsedMs",
                           "selectedNodeId", "viaLocalProxy", "qualityBaselineBefore"}));
    EXPECT_EQ(refused["status"], "error");
    EXPECT_EQ(refused["errorClass"], "http_status");
    EXPECT_EQ(refused["httpStatus"], 503);
    EXPECT_EQ(refused["bodyReadLimited"], true);
    EXPECT_EQ(refused["eofObserved"], false);
    EXPECT_EQ(refused["probeFinishedAt"], refused["probeTransferFinishedAt"]);
    EXPECT_EQ(services_.last_user_agent(PublicService::SpeedTestDownload), "Pyrrox-Diagnostics/1.0");
    EXPECT_EQ(proxy_->targets().size(), 1u);
}

TEST_F(ThroughputProbe, ARefusedConnectionIsAConnectError) {
    proxy_.reset();  // nothing listens on the kernel's HTTP port
    const auto d = probe();
    EXPECT_EQ(keys_of(d), with_timing({"status", "errorClass", "error", "elapsedMs", "probeRequestStartedAt",
                                       "probeTransferFinishedAt", "completionReason", "bodyReadLimited",
                                       "bodyReadComplete", "responseClosedAt", "selectedNodeId", "viaLocalProxy",
                                       "qualityBaselineBefore"}));
    EXPECT_EQ(d["errorClass"], "connect");
    EXPECT_EQ(d["completionReason"], "request_error");
    EXPECT_TRUE(d["responseClosedAt"].is_null());
    EXPECT_NE(d["error"].get<std::string>().find("kind="), std::string::npos);
    EXPECT_EQ(services_.requests(PublicService::SpeedTestDownload), 0);
}

TEST_F(ThroughputProbe, UsableRunsNeedAMebibyteOverASecond) {
    struct Case {
        std::chrono::milliseconds span;
        const char* status;
        bool usable;
    };
    for (const auto& c : {Case{900ms, "partial", false}, Case{1000ms, "ok", true}}) {
        services_.script(PublicService::SpeedTestDownload, {octets(std::string(kMiB, 'x'))});
        pace(kMiB, c.span);
        const auto d = probe();
        EXPECT_EQ(keys_of(d), kBodyKeys) << c.span.count();
        EXPECT_EQ(d["status"], c.status);
        EXPECT_EQ(d["measurementUsable"], c.usable);
        EXPECT_EQ(d["completionReason"], "content_length");
        EXPECT_EQ(d["contentLength"], kMiB);
        EXPECT_EQ(d["totalBytes"], kMiB);
        EXPECT_EQ(d["elapsedMs"], static_cast<std::uint64_t>(c.span.count()));
        EXPECT_EQ(d["bodyReadComplete"], true);
        EXPECT_EQ(d["nodeIdentityStable"], true);
        EXPECT_EQ(d["nodeQualityRecorded"], c.usable);
        EXPECT_EQ(d["endpointHost"], "127.0.0.1");
        EXPECT_EQ(d["runtimeStatusBefore"], "connected");
        EXPECT_EQ(d["sessionStartedAtAfter"], "2025-03-04T05:00:00+00:00");
        EXPECT_TRUE(d["runtimeStateAfterError"].is_null());
        EXPECT_EQ(d["probeFinishedAt"], d["probeTransferFinishedAt"]);
        EXPECT_LE(d["sampleWindows"].size(), 1u);
        EXPECT_EQ(keys_of(d).front(), "appliedIntentRevisionAfter");
        EXPECT_EQ(keys_of(d).back(), "viaLocalProxy");
    }
    const auto recorded = samples_of("n1");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].source, node_quality::kDiagnosticThroughput);
    EXPECT_DOUBLE_EQ(*recorded[0].bandwidth_hint_mbps, 8.0 * kMiB / 1e6);
}

TEST_F(ThroughputProbe, ThirtyTwoMebibytesWithAndWithoutTheLength) {
    const std::string body(kThroughputMaxBytes, 'x');
    const std::pair<ScriptedAnswer, const char*> cases[] = {
        {octets(body), "content_length"},
        {octets(body, ScriptedAnswer::Kind::Chunked), "max_bytes"},
    };
    for (const auto& [answer, reason] : cases) {
        services_.script(PublicService::SpeedTestDownload, {answer});
        const auto d = probe("n1", 60s);  // the clock stands still: the whole body in no time
        EXPECT_EQ(d["completionReason"], reason);
        EXPECT_EQ(d["completedMaxBytes"], true) << reason;
        EXPECT_EQ(d["totalBytes"], kThroughputMaxBytes) << reason;
        EXPECT_EQ(d["status"], "ok") << reason;
        EXPECT_EQ(d["maxDurationMs"], 18000u) << reason;
        EXPECT_EQ(d["bodyReadLimited"], std::string(reason) == "max_bytes") << reason;
        EXPECT_EQ(d["eofObserved"], false) << reason;
        EXPECT_LE(d["readCount"].get<std::uint64_t>() * kThroughputReadSize, 2 * kThroughputMaxBytes) << reason;
        EXPECT_GE(d["readCount"].get<std::uint64_t>(), kThroughputMaxBytes / kThroughputReadSize) << reason;
    }
    EXPECT_EQ(services_.requests(PublicService::SpeedTestDownload), 2);
}

TEST_F(ThroughputProbe, EmptyBodiesAndTheBudget) {
    services_.script(PublicService::SpeedTestDownload, {ScriptedAnswer::text(200, "")});
    const auto empty = probe();
    EXPECT_EQ(keys_of(empty), kBodyKeys);
    EXPECT_EQ(empty["completionReason"], "content_length");
    EXPECT_EQ(empty["contentLength"], 0u);
    EXPECT_EQ(empty["bodyReadComplete"], true);
    EXPECT_EQ(empty["totalBytes"], 0u);
    EXPECT_EQ(empty["status"], "error");
    EXPECT_EQ(empty["nodeQualityRecorded"], false);

    services_.script(PublicService::SpeedTestDownload, {octets(std::string(4 * kMiB, 'x'))});
    pace(kMiB, 20s);  // the budget is spent within the first mebibyte
    const auto limited = probe();
    EXPECT_EQ(limited["completionReason"], "timeout_budget");
    EXPECT_EQ(limited["timeoutBudgetReached"], true);
    EXPECT_EQ(limited["bodyReadLimited"], true);
    EXPECT_EQ(limited["status"], "partial");
    EXPECT_LT(limited["totalBytes"].get<std::uint64_t>(), kMiB);
    EXPECT_TRUE(samples_of("n1").empty());
}

TEST_F(ThroughputProbe, ANewSessionDuringTheTransferIsLimitedAndNotRecorded) {
    services_.script(PublicService::SpeedTestDownload, {octets(std::string(2 * kMiB, 'x'))});
    pace(2 * kMiB, 2000ms);
    const auto paced = after_read_;
    after_read_ = [this, paced, restarted = false](std::uint64_t bytes) mutable {
        paced(bytes);
        if (restarted || bytes < kMiB) return;
        restarted = true;  // the host restarted the session half-way
        write_runtime("n1", runtime_state::RuntimeStatus::Connected, "2025-03-04T05:05:00+00:00");
    };
    const auto d = probe();
    EXPECT_EQ(d["status"], "limited");
    EXPECT_EQ(d["measurementUsable"], true);
    EXPECT_EQ(d["nodeIdentityStable"], false);
    EXPECT_EQ(d["sessionStartedAtBefore"], "2025-03-04T05:00:00+00:00");
    EXPECT_EQ(d["sessionStartedAtAfter"], "2025-03-04T05:05:00+00:00");
    EXPECT_EQ(d["nodeQualityRecorded"], false);
    EXPECT_TRUE(samples_of("n1").empty());
}

TEST_F(ThroughputProbe, AnUnreadableStateAfterTheTransferNullsTheAfterKeys) {
    services_.script(PublicService::SpeedTestDownload, {octets(std::string(2 * kMiB, 'x'))});
    pace(2 * kMiB, 2000ms);
    const auto paced = after_read_;
    after_read_ = [this, paced](std::uint64_t bytes) {
        paced(bytes);
        if (bytes != 2 * kMiB) return;
        make_unreadable(paths().dir);
    };
    const auto d = probe();
    EXPECT_EQ(keys_of(d), kBodyKeys);
    EXPECT_EQ(d["status"], "limited");
    EXPECT_EQ(d["nodeIdentityStable"], false);
    EXPECT_FALSE(d["runtimeStateAfterError"].get<std::string>().empty());
    for (const char* key : {"runtimeNodeIdAfter", "runtimeStatusAfter", "intentRevisionAfter",
                            "appliedIntentRevisionAfter", "sessionStartedAtAfter", "sessionActiveAfter"})
        EXPECT_TRUE(d[key].is_null()) << key;
    EXPECT_EQ(d["totalBytes"], 2 * kMiB);
}

}  // namespace
}  // namespace pyrrox::diagnostic_throughput

namespace pyrrox::diagnostic_throughput {
namespace {

// After a healthy run the node died: the kernel's listener refuses the tunnel
// (its 502). That failure replaces the healthy figure in the node's quality,
// so the report's node-quality rows no longer show the node fast and
// faultless; a listener that is not there at all says nothing of the node and
// leaves the quality as it was.
TEST_F(ThroughputProbe, ANodeThatCouldNotBeReachedReplacesItsHealthyFigure) {
    services_.script(PublicService::SpeedTestDownload, {octets(std::string(kMiB, 'x'))});
    pace(kMiB, 1000ms);
    ASSERT_EQ(probe()["nodeQualityRecorded"], true);
    ASSERT_TRUE(samples_of("n1").at(0).bandwidth_hint_mbps.has_value());

    proxy_.reset();  // nothing at the kernel's HTTP port
    const auto absent = probe();
    EXPECT_EQ(absent["errorClass"], "connect");
    EXPECT_FALSE(absent.contains("nodeQualityRecorded")) << absent.dump();
    ASSERT_EQ(samples_of("n1").size(), 1u);
    EXPECT_TRUE(samples_of("n1")[0].bandwidth_hint_mbps.has_value());

    proxy_.emplace(ScriptedConnectProxy::Script{502, 0, kLocalHttpProxyPort});
    const auto dead = probe();
    EXPECT_EQ(dead["status"], "error");
    EXPECT_EQ(dead["completionReason"], "request_error");
    EXPECT_EQ(dead["nodeQualityRecorded"], true) << dead.dump();
    const auto samples = samples_of("n1");
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].source, node_quality::kDiagnosticThroughput);
    EXPECT_FALSE(samples[0].bandwidth_hint_mbps.has_value());
    EXPECT_EQ(samples[0].error_class, dead["errorClass"].get<std::string>());

    const auto summary = node_quality::summarize_node_quality("n1", samples, settings::NetworkProfile::Stable);
    EXPECT_FALSE(summary.bandwidth_hint_mbps.has_value());
    EXPECT_EQ(summary.failure_rate, 1.0);
    EXPECT_EQ(summary.last_error_class, samples[0].error_class);
    EXPECT_EQ(summary.last_sampled_at, samples[0].sampled_at);
    EXPECT_EQ(services_.requests(PublicService::SpeedTestDownload), 1);
}

}  // namespace
}  // namespace pyrrox::diagnostic_throughput

namespace pyrrox::diagnostic_throughput {
namespace {

// Whose failure a failed download is. After a healthy run of the node, each
// failure either replaces the node's healthy figure with a failed sample (the
// node's side failed: the kernel never answered, or the node answered nothing
// through the tunnel) or leaves it (the site answered a status, or was slow
// once its TLS session was up through a node that carried it).
TEST_F(ThroughputProbe, AFailureCountsAgainstTheNodeOnlyWhenTheNodesSideFailed) {
    struct Case {
        const char* what;
        std::optional<ScriptedConnectProxy::Script> proxy;  // the kernel's listener
        std::optional<ScriptedAnswer> site;                 // the speed-test site's answer
        bool counted;
    };
    const Case cases[] = {
        {"the site answers 502", ScriptedConnectProxy::Script{200, 0, kLocalHttpProxyPort},
         ScriptedAnswer::text(502, "bad gateway"), false},
        {"the site stalls after its TLS handshake", ScriptedConnectProxy::Script{200, 0, kLocalHttpProxyPort},
         ScriptedAnswer{ScriptedAnswer::Kind::Stall, 503, ""}, false},
        {"the tunnel is up and the node answers nothing",
         ScriptedConnectProxy::Script{200, 0, kLocalHttpProxyPort, /*silent_tunnel=*/true}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(node_quality::node_quality_store_path().value());
        proxy_.emplace(ScriptedConnectProxy::Script{200, 0, kLocalHttpProxyPort});
        services_.script(PublicService::SpeedTestDownload, {octets(std::string(kMiB, 'x'))});
        pace(kMiB, 1000ms);
        ASSERT_EQ(probe()["nodeQualityRecorded"], true);
        after_read_ = nullptr;

        proxy_.reset();
        proxy_.emplace(*c.proxy);
        if (c.site) services_.script(PublicService::SpeedTestDownload, {*c.site});
        const auto d = probe("n1", 3s);
        EXPECT_EQ(d["status"], "error") << d.dump();
        const auto samples = samples_of("n1");
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(d.contains("nodeQualityRecorded") && d["nodeQualityRecorded"] == true, c.counted) << d.dump();
        EXPECT_EQ(samples[0].error_class.has_value(), c.counted) << d.dump();
        EXPECT_EQ(samples[0].bandwidth_hint_mbps.has_value(), !c.counted);
        if (c.counted) {
            EXPECT_EQ(samples[0].error_class, "timeout");
        }
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_throughput
