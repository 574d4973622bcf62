// The carrier request outcomes over Xray-form lines (the only form that names
// request ids and the WebSocket carrier's phrases).
#include "services/diagnostics/log_evidence/carrier_outcomes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/json/writer.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

// UTC, so that the local times of the fixtures are their instants.
class CarrierLogZone final : public LocalZone {
public:
    std::vector<timestamp::Instant> instants_of(const LocalDateTime& t) const override {
        return {{timestamp::days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second,
                 t.nanosecond}};
    }
};

constexpr const char* kDial = "transport/internet/websocket: creating connection to wss://node.example.com/ws";
constexpr const char* kFailure = "transport/internet/websocket: failed to dial WebSocket > websocket: bad handshake";

struct Fixture {
    CarrierLogZone utc;
    std::vector<KernelLogLine> lines;

    // "<time> [Info] [<request>] <message>" under `launch`; no time when `time` is empty.
    void add(std::optional<std::string> launch, std::string_view request, std::string_view time,
             std::string_view message) {
        std::string line = time.empty() ? "" : "2025/03/14 " + std::string(time) + " ";
        line += "[Info] ";
        if (!request.empty()) line += "[" + std::string(request) + "] ";
        line += message;
        lines.push_back(read_kernel_log_line(line, "xray-error-mediaCarrierLines", std::move(launch), utc));
    }
};

const json::Value* sample_of(const json::Value& out, std::string_view request) {
    for (const auto& sample : out["failureOrRetrySamples"])
        if (sample["requestId"] == request) return &sample;
    return nullptr;
}

TEST(LogEvidenceCarrierOutcomes, EmptyInputGivesZerosAndTheFixedTexts) {
    EXPECT_EQ(
        json::to_compact(summarize_carrier_request_outcomes({})),
        R"({"byTargetClass":{},"evidenceScope":"same launch and request ID; dial events exclude tunnel-write events; conflicting targets are not attributed to media","failureOrRetrySamples":[],"handshakeFailureRequests":0,"interpretation":"A WebSocket handshake HTTP failure is an upstream carrier establishment failure, not an origin video HTTP response. It does not identify which proxy or server returned it. Tunnel-write logs alone do not prove media bytes arrived.","requestCount":0,"retriedRequests":0,"sampleLimit":24,"schema":"carrier-request-outcomes-v1","unscopedLineCount":0})");
}

TEST(LogEvidenceCarrierOutcomes, GroupsKindsTargetsAndSamples) {
    Fixture f;
    // Only a handshake failure: a request with no dial, sampled.
    f.add("L1", "10001", "10:00:00", "app/dispatcher: sniffed domain: rr1---sn-a.googlevideo.com");
    f.add("L1", "10001", "10:00:01", kFailure);
    // One dial, no failure: counted, not sampled.
    f.add("L1", "10002", "10:00:00", "app/dispatcher: sniffed domain: www.example.org");
    f.add("L1", "10002", "10:00:00", kDial);
    // A failure that is also a DNS query takes part in nothing.
    f.add("L1", "10003", "10:00:00", kDial);
    f.add("L1", "10003", "10:00:01",
          "transport/internet/websocket: failed to dial WebSocket > websocket: bad handshake [dns-query]");
    // Two domains, retried, a tunnel write.
    f.add("L1", "10004", "10:00:00", "app/dispatcher: sniffed domain: a.example.org");
    f.add("L1", "10004", "10:00:00", "app/dispatcher: sniffed domain: a.example.org");
    f.add("L1", "10004", "10:00:00.500", kDial);
    f.add("L1", "10004", "10:00:01", kDial);
    f.add("L1", "10004", "10:00:02",
          "proxy/vless/outbound: tunneling request to tcp:b.example.net:443 via node.example.com:443");
    // Address targets only.
    f.add("L1", "10005", "10:00:00",
          "proxy/vless/outbound: tunneling request to tcp:203.0.113.7:443 via 198.51.100.1:443");
    f.add("L1", "10005", "10:00:01", kFailure);
    // "Tunneling" with a capital T names a target but is no tunnel write.
    f.add("L1", "10006", "10:00:00",
          "proxy/vless/outbound: Tunneling request to tcp:rr2---sn-b.googlevideo.com:443 via 198.51.100.1:443");
    f.add("L1", "10006", "10:00:01", kDial);
    f.add("L1", "10006", "10:00:02", kDial);
    // A failure before the first dial.
    f.add("L1", "10007", "10:00:00", kFailure);
    f.add("L1", "10007", "10:00:01", kDial);
    // A failure at the first dial's instant.
    f.add("L1", "10008", "10:00:05.250", kDial);
    f.add("L1", "10008", "10:00:05.250", kFailure);
    // Three failures: the last one times the request, the first two are the evidence.
    f.add("L1", "10009", "10:00:00", kDial);
    f.add("L1", "10009", "10:00:01.250", kFailure);
    f.add("L1", "10009", "10:00:03.999", kFailure);
    f.add("L1", "10009", "", kFailure);
    // Group order: launch, then request id, by bytes.
    f.add("L2", "100010", "10:00:00", kFailure);
    f.add("L10", "10001", "10:00:00", kFailure);
    f.add("L1", "100010", "10:00:00", kFailure);
    // Unscoped: no request id, or no launch id.
    f.add("L1", "", "10:00:00", kFailure);
    f.add(std::nullopt, "10001", "10:00:00", kFailure);

    json::Value out = summarize_carrier_request_outcomes(f.lines);
    EXPECT_EQ(out["unscopedLineCount"], 2u);
    EXPECT_EQ(out["requestCount"], 12u);
    EXPECT_EQ(out["retriedRequests"], 2u);
    EXPECT_EQ(out["handshakeFailureRequests"], 8u);
    EXPECT_EQ(
        json::to_compact(out["byTargetClass"]),
        R"({"conflicting-targets":{"dialAttemptEvents":2,"handshakeFailureRequests":0,"requestCount":1,"retriedRequests":1},)"
        R"("googlevideo":{"dialAttemptEvents":2,"handshakeFailureRequests":1,"requestCount":2,"retriedRequests":1},)"
        R"("other-target":{"dialAttemptEvents":1,"handshakeFailureRequests":0,"requestCount":1,"retriedRequests":0},)"
        R"("target-not-observed":{"dialAttemptEvents":4,"handshakeFailureRequests":7,"requestCount":8,"retriedRequests":0}})");

    std::vector<std::string> order;
    for (const auto& sample : out["failureOrRetrySamples"])
        order.push_back(sample["launchId"].get<std::string>() + "/" + sample["requestId"].get<std::string>());
    EXPECT_EQ(order, (std::vector<std::string>{"L1/10001", "L1/100010", "L1/10004", "L1/10005", "L1/10006", "L1/10007",
                                               "L1/10008", "L1/10009", "L10/10001", "L2/100010"}));

    const json::Value* only_failure = sample_of(out, "10001");
    ASSERT_NE(only_failure, nullptr);
    EXPECT_EQ((*only_failure)["targetClass"], "googlevideo");
    EXPECT_EQ((*only_failure)["dialAttemptEvents"], 0u);
    EXPECT_TRUE((*only_failure)["firstDialAt"].is_null());
    EXPECT_EQ((*only_failure)["lastHandshakeFailureAt"], "2025-03-14T10:00:01+00:00");
    EXPECT_TRUE((*only_failure)["dialToFailureMs"].is_null());

    const json::Value* conflict = sample_of(out, "10004");
    ASSERT_NE(conflict, nullptr);
    EXPECT_EQ((*conflict)["targetConflict"], true);
    EXPECT_EQ((*conflict)["tunnelWriteObserved"], true);
    EXPECT_EQ((*conflict)["firstDialAt"], "2025-03-14T10:00:00.500+00:00");
    EXPECT_EQ((*conflict)["failureEvidence"], json::Value::array());

    const json::Value* addresses = sample_of(out, "10005");
    ASSERT_NE(addresses, nullptr);
    EXPECT_EQ((*addresses)["targetConflict"], false);
    EXPECT_EQ((*addresses)["tunnelWriteObserved"], true);

    const json::Value* capital = sample_of(out, "10006");
    ASSERT_NE(capital, nullptr);
    EXPECT_EQ((*capital)["tunnelWriteObserved"], false);

    const json::Value* before = sample_of(out, "10007");
    ASSERT_NE(before, nullptr);
    EXPECT_FALSE((*before)["firstDialAt"].is_null());
    EXPECT_TRUE((*before)["dialToFailureMs"].is_null());

    const json::Value* same_instant = sample_of(out, "10008");
    ASSERT_NE(same_instant, nullptr);
    EXPECT_EQ((*same_instant)["dialToFailureMs"], 0u);

    const json::Value* three = sample_of(out, "10009");
    ASSERT_NE(three, nullptr);
    EXPECT_EQ((*three)["handshakeFailureEvents"], 3u);
    EXPECT_EQ((*three)["lastHandshakeFailureAt"], "2025-03-14T10:00:03.999+00:00");
    EXPECT_EQ((*three)["dialToFailureMs"], 3999u);
    ASSERT_EQ((*three)["failureEvidence"].size(), 2u);
    EXPECT_EQ((*three)["failureEvidence"][0], kernel_log_line_to_json(f.lines[21]));
    EXPECT_EQ((*three)["failureEvidence"][1], kernel_log_line_to_json(f.lines[22]));

    EXPECT_EQ(sample_of(out, "10002"), nullptr);
    EXPECT_EQ(sample_of(out, "10003"), nullptr);
}

TEST(LogEvidenceCarrierOutcomes, TheTwentyFifthRequestIsCountedWithoutSample) {
    Fixture f;
    for (int i = 0; i < 25; ++i) f.add("L1", std::to_string(20000 + i), "10:00:00", kFailure);
    json::Value out = summarize_carrier_request_outcomes(f.lines);
    EXPECT_EQ(out["requestCount"], 25u);
    EXPECT_EQ(out["handshakeFailureRequests"], 25u);
    EXPECT_EQ(out["sampleLimit"], 24u);
    ASSERT_EQ(out["failureOrRetrySamples"].size(), 24u);
    EXPECT_EQ(out["failureOrRetrySamples"][23]["requestId"], "20023");
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
