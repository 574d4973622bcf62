// The bounded probe through the local proxy against the loopback fakes: its
// endings with their exact keys, the body read's five ends, and the budget
// that bounds the body read as a whole.
#include "services/diagnostics/throughput/local_proxy_http_probe.h"

#include "probe_fixture.h"

namespace pyrrox::diagnostic_throughput {
namespace {

using namespace test;

const std::vector<std::string> kVariantKeys = {"variantId", "targetClass", "endpoint", "endpointHost"};

std::vector<std::string> keys_with(std::vector<std::string> keys) {
    keys.insert(keys.end(), kVariantKeys.begin(), kVariantKeys.end());
    keys.push_back("viaLocalProxy");
    return with_timing(keys);
}

class LocalProxyProbe : public ProbeMachine {
protected:
    ProbeVariant variant(PublicService service = PublicService::SpeedTestDownload, std::string path = "") {
        return {"control-tcp", "generic-tls-http-entry-control", services_.url(service) + path, "127.0.0.1",
                "speed-test download endpoint"};
    }
    json::Value probe(const ProbeVariant& v, std::chrono::nanoseconds budget = 10s,
                      std::optional<std::string> node = "n1") {
        return run_local_proxy_http_probe(node, v, budget, context());
    }
};

TEST_F(LocalProxyProbe, EndingsBeforeAResponse) {
    const auto no_node = probe(variant(), 10s, std::nullopt);
    EXPECT_EQ(keys_of(no_node), keys_with({"status", "reason", "pathEvidence"}));
    EXPECT_EQ(no_node["reason"], "selected_node_missing");

    const auto short_budget = probe(variant(), 499ms);
    EXPECT_EQ(keys_of(short_budget), keys_with({"status", "reason", "selectedNodeId", "pathEvidence"}));
    EXPECT_EQ(short_budget["reason"], "diagnostic_budget_insufficient");
    EXPECT_EQ(short_budget["pathEvidence"], "not_started");
    EXPECT_EQ(probe(variant(PublicService::VideoCheck), 500ms)["status"], "ok");

    ProbeVariant unset = variant();
    unset.endpoint.clear();
    const auto not_built = probe(unset);
    EXPECT_EQ(not_built["status"], "skipped");
    EXPECT_EQ(not_built["reason"], "speed-test download endpoint is not available in this build");
    EXPECT_EQ(not_built["pathEvidence"], "not_started");

    write_runtime("n2", runtime_state::RuntimeStatus::Connected, std::nullopt);
    const auto other = probe(variant());
    EXPECT_EQ(keys_of(other), keys_with({"status", "reason", "selectedNodeId", "runtimeNodeIdBefore",
                                         "runtimeStatusBefore", "sessionActiveBefore", "intentRevisionBefore",
                                         "appliedIntentRevisionBefore", "sessionStartedAtBefore", "pathEvidence"}));
    EXPECT_EQ(other["reason"], "node_identity_unconfirmed");
    EXPECT_TRUE(other["sessionStartedAtBefore"].is_null());
    EXPECT_EQ(other["pathEvidence"], "runtime_unconfirmed");

    make_unreadable(paths().dir);
    const auto unreadable = probe(variant());
    EXPECT_EQ(keys_of(unreadable), keys_with({"status", "reason", "error", "selectedNodeId", "pathEvidence"}));
    EXPECT_EQ(unreadable["reason"], "runtime_state_unavailable");
    EXPECT_EQ(proxy_->connections(), 1);  // only the 500 ms run
}

TEST_F(LocalProxyProbe, ARequestThatFails) {
    proxy_.reset();
    const auto d = probe(variant());
    EXPECT_EQ(keys_of(d), keys_with({"status", "errorClass", "error", "elapsedMs", "probeRequestStartedAt",
                                     "probeTransferFinishedAt", "completionReason", "bodyReadLimited",
                                     "bodyReadComplete", "responseClosedAt", "selectedNodeId", "runtimeNodeIdBefore",
                                     "runtimeStatusBefore", "intentRevisionBefore", "appliedIntentRevisionBefore",
                                     "sessionStartedAtBefore", "pathEvidence"}));
    EXPECT_EQ(d["errorClass"], "connect");
    EXPECT_EQ(d["pathEvidence"], "request_failed");
    EXPECT_TRUE(d["responseClosedAt"].is_null());
}

TEST_F(LocalProxyProbe, HowTheBodyReadEnds) {
    struct Case {
        const char* name;
        PublicService service;
        std::optional<ScriptedAnswer> answer;
        const char* status;
        json::Value error_class;
        const char* reason;
        std::uint64_t bytes;
        bool eof;
        const char* path;
    };
    ScriptedAnswer short_body = octets(std::string(10, 'x'), ScriptedAnswer::Kind::ShortBody);
    short_body.announced = 1000;
    auto with_status = [](int status, ScriptedAnswer a) {
        a.status = status;
        return a;
    };
    const Case cases[] = {
        {"204 with a length of 0", PublicService::VideoCheck, std::nullopt, "ok", nullptr, "content_length", 0,
         false, "dns_tcp_tls_http"},
        {"a body to its end", PublicService::SpeedTestDownload,
         octets(std::string(10, 'x'), ScriptedAnswer::Kind::Chunked), "ok", nullptr, "eof", 10, true,
         "dns_tcp_tls_http"},
        {"404 read whole", PublicService::SpeedTestDownload, with_status(404, octets("missing")), "ok", nullptr,
         "content_length", 7, false, "dns_tcp_tls_http"},
        {"503", PublicService::SpeedTestDownload, with_status(503, octets("busy")), "error", "http_status",
         "content_length", 4, false, "http_server_error"},
        {"exactly 65536 declared", PublicService::SpeedTestDownload, octets(std::string(65536, 'x')), "ok", nullptr,
         "content_length", 65536, false, "dns_tcp_tls_http"},
        {"100000 declared", PublicService::SpeedTestDownload, octets(std::string(100000, 'x')), "limited", nullptr,
         "max_bytes", 65536, false, "dns_tcp_tls_http"},
        {"no length", PublicService::SpeedTestDownload, octets(std::string(70000, 'x'), ScriptedAnswer::Kind::Chunked),
         "limited", nullptr, "max_bytes", 65536, false, "dns_tcp_tls_http"},
        // The client reports a connection closed short of its length as a read error.
        {"short of its length", PublicService::SpeedTestDownload, short_body, "error", "body_read", "read_error", 10,
         false, "dns_tcp_tls_http"},
    };
    for (const auto& c : cases) {
        if (c.answer) services_.script(c.service, {*c.answer});
        const auto d = probe(variant(c.service));
        EXPECT_EQ(d["status"], c.status) << c.name;
        EXPECT_EQ(d["errorClass"], c.error_class) << c.name;
        EXPECT_EQ(d["completionReason"], c.reason) << c.name;
        EXPECT_EQ(d["bodyBytes"], c.bytes) << c.name;
        EXPECT_EQ(d["eofObserved"], c.eof) << c.name;
        EXPECT_EQ(d["pathEvidence"], c.path) << c.name;
        EXPECT_EQ(d["bodyReadLimited"], std::string(c.reason) == "max_bytes") << c.name;
        EXPECT_LE(d["readCount"].get<std::uint64_t>() * kLocalProbeReadSize, c.bytes + kLocalProbeReadSize) << c.name;
        EXPECT_EQ(d["runtimeIdentityStable"], true) << c.name;
        EXPECT_EQ(d["nodeIdentityStable"], true) << c.name;
        EXPECT_EQ(keys_of(d), keys_with({"status", "errorClass", "error", "selectedNodeId", "runtimeNodeIdBefore",
                                         "runtimeNodeIdAfter", "runtimeStatusBefore", "runtimeStatusAfter",
                                         "sessionActiveBefore", "sessionActiveAfter", "intentRevisionBefore",
                                         "intentRevisionAfter", "appliedIntentRevisionBefore",
                                         "appliedIntentRevisionAfter", "sessionStartedAtBefore",
                                         "sessionStartedAtAfter", "nodeIdentityStable", "runtimeIdentityStable",
                                         "httpStatus", "responseHeadersElapsedMs", "elapsedMs",
                                         "probeRequestStartedAt", "probeTransferFinishedAt", "responseClosedAt",
                                         "responseCloseBasis", "contentLength", "contentType", "bodyBytes",
                                         "readCount", "eofObserved", "completionReason", "bodyReadLimited",
                                         "bodyReadComplete", "pathEvidence"}))
            << c.name;
    }
    EXPECT_EQ(services_.last_user_agent(PublicService::SpeedTestDownload), "Pyrrox-Diagnostics/1.0");
}

TEST_F(LocalProxyProbe, AConnectingRuntimeOnTheNodeRunsButIsNotStable) {
    write_runtime("n1", runtime_state::RuntimeStatus::Connecting, "2025-03-04T05:00:00+00:00");
    const auto d = probe(variant(PublicService::VideoCheck));
    EXPECT_EQ(d["status"], "ok");
    EXPECT_EQ(d["runtimeStatusBefore"], "connecting");
    EXPECT_EQ(d["runtimeIdentityStable"], false);
}

// A server that trickles a byte per read cannot hold the probe past its
// budget: the body read ends once the budget since the request start is spent.
TEST_F(LocalProxyProbe, ATricklingBodyEndsWithTheBudget) {
    ScriptedAnswer trickle{ScriptedAnswer::Kind::Trickle, 200, std::string(40, 'x')};
    trickle.pause = 20ms;
    services_.script(PublicService::SpeedTestDownload, {trickle});
    after_read_ = [this](std::uint64_t) { time_.advance(400ms); };  // each byte seems to take 400 ms
    const auto d = probe(variant(), 1s);
    EXPECT_EQ(d["completionReason"], "read_error");
    EXPECT_EQ(d["error"], "body read exceeded the probe budget");
    EXPECT_EQ(d["status"], "error");
    EXPECT_EQ(d["errorClass"], "body_read");
    EXPECT_EQ(d["readCount"], 3u);  // the read that crossed the budget was the last
    EXPECT_LT(d["bodyBytes"].get<std::uint64_t>(), 40u);
}

}  // namespace
}  // namespace pyrrox::diagnostic_throughput
