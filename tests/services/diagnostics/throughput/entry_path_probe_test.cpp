// The entry-path A/B probe: its verdict table over variant results, and the
// two variants run in order through the scripted proxy on one budget.
#include "services/diagnostics/throughput/entry_path_ab_probe.h"

#include "probe_fixture.h"

namespace pyrrox::diagnostic_throughput {
namespace {

using namespace test;

json::Value variant_result(const char* id, std::uint64_t header_ms, std::uint64_t intent = 3,
                           const char* status = "ok", bool stable = true) {
    return {{"variantId", id},
            {"status", status},
            {"runtimeIdentityStable", stable},
            {"selectedNodeId", "n1"},
            {"intentRevisionBefore", intent},
            {"appliedIntentRevisionBefore", 3},
            {"sessionStartedAtBefore", "2025-03-04T05:00:00+00:00"},
            {"responseHeadersElapsedMs", header_ms}};
}

TEST(EntryPathVerdict, HeaderTimesIdentitiesAndEvidence) {
    struct Case {
        const char* name;
        std::vector<json::Value> results;
        const char* status;
        const char* reason;
        bool same, changed, slower;
    };
    auto without = [](json::Value v, const char* key) {
        v.erase(key);
        return v;
    };
    const Case cases[] = {
        {"120/480", {variant_result("control-tcp", 120), variant_result("youtube-entry", 480)}, "ok",
         "no_material_entry_gap", true, false, false},
        {"300/600", {variant_result("control-tcp", 300), variant_result("youtube-entry", 600)}, "warn",
         "youtube_entry_slower", true, false, true},
        {"301/600", {variant_result("control-tcp", 301), variant_result("youtube-entry", 600)}, "ok",
         "no_material_entry_gap", true, false, false},
        {"0/500", {variant_result("control-tcp", 0), variant_result("youtube-entry", 500)}, "warn",
         "youtube_entry_slower", true, false, true},
        {"identity changed", {variant_result("control-tcp", 100), variant_result("youtube-entry", 900, 4)}, "limited",
         "not_comparable_runtime_changed", false, true, false},
        {"an unstable variant",
         {variant_result("control-tcp", 100), variant_result("youtube-entry", 900, 3, "ok", false)}, "limited",
         "insufficient_variant_evidence", false, false, false},
        {"a limited variant", {variant_result("control-tcp", 100), variant_result("youtube-entry", 900, 3, "limited")},
         "limited", "insufficient_variant_evidence", false, false, false},
        {"no session start time",
         {variant_result("control-tcp", 100), without(variant_result("youtube-entry", 900), "sessionStartedAtBefore")},
         "limited", "insufficient_variant_evidence", false, false, false},
        {"control alone", {variant_result("control-tcp", 100)}, "limited", "insufficient_variant_evidence", false,
         false, false},
    };
    for (const auto& c : cases) {
        const auto v = compare_entry_path_variants(c.results);
        EXPECT_EQ(v["status"], c.status) << c.name;
        EXPECT_EQ(v["reason"], c.reason) << c.name;
        EXPECT_EQ(v["comparison"]["sameRuntimeIdentity"], c.same) << c.name;
        EXPECT_EQ(v["comparison"]["runtimeIdentityChanged"], c.changed) << c.name;
        EXPECT_EQ(v["comparison"]["youtubeEntrySlower"], c.slower) << c.name;
        EXPECT_EQ(v["comparison"]["controlResponseHeadersElapsedMs"], c.results[0]["responseHeadersElapsedMs"])
            << c.name;
        EXPECT_EQ(v["comparison"]["basis"], "responseHeadersElapsedMs");
        EXPECT_EQ(v["comparison"]["causalAttribution"], "endpoint_path_comparison_only");
    }
}

class EntryPathProbe : public ProbeMachine {};

TEST_F(EntryPathProbe, BothVariantsRunInOrderOnTheSameConnection) {
    const auto d = run_entry_path_ab_probe("n1", 16s, context());
    ASSERT_EQ(d["variants"].size(), 2u);
    EXPECT_EQ(d["variantCount"], 2u);
    EXPECT_EQ(d["variants"][0]["variantId"], "control-tcp");
    EXPECT_EQ(d["variants"][0]["endpoint"], services_.origin(PublicService::SpeedTestDownload) + "/__down?bytes=65536");
    EXPECT_EQ(d["variants"][0]["bodyBytes"], 65536u);
    EXPECT_EQ(d["variants"][1]["variantId"], "youtube-entry");
    EXPECT_EQ(d["variants"][1]["targetClass"], "youtube-entry-tls-http");
    EXPECT_EQ(d["variants"][1]["endpoint"], services_.url(PublicService::VideoCheck));
    EXPECT_EQ(d["variants"][1]["httpStatus"], 204);
    for (const auto& v : d["variants"]) EXPECT_EQ(v["status"], "ok");
    EXPECT_EQ(d["status"], "ok");  // the clock stands still: no gap
    EXPECT_EQ(d["reason"], "no_material_entry_gap");
    EXPECT_EQ(d["comparison"]["sameRuntimeIdentity"], true);
    EXPECT_EQ(d["selectedNodeId"], "n1");
    EXPECT_EQ(d["maxBodyBytesPerVariant"], 65536u);
    EXPECT_EQ(d["variantTimeoutMs"], 8000u);
    EXPECT_EQ(d["changesRuntimeIntent"], false);
    EXPECT_EQ(d["changesMuxConfiguration"], false);
    EXPECT_EQ(d["observationScope"],
              "entry_path_ab_only; bounded_sequential_http_probes; not_player_media_segments_or_mux_ab");
    EXPECT_EQ(services_.requests(PublicService::SpeedTestDownload), 1);
    EXPECT_EQ(services_.requests(PublicService::VideoCheck), 1);
}

TEST_F(EntryPathProbe, ABudgetSpentByTheControlSkipsTheVideoEntry) {
    after_read_ = [this](std::uint64_t) { time_.advance(1s); };
    const auto d = run_entry_path_ab_probe("n1", 1500ms, context());
    EXPECT_EQ(d["variants"][0]["completionReason"], "read_error");
    EXPECT_EQ(d["variants"][1]["reason"], "diagnostic_budget_insufficient");
    EXPECT_EQ(d["status"], "limited");
    EXPECT_EQ(d["reason"], "insufficient_variant_evidence");
    EXPECT_TRUE(d["comparison"]["youtubeEntryResponseHeadersElapsedMs"].is_null());
    EXPECT_EQ(services_.requests(PublicService::VideoCheck), 0);
}

TEST_F(EntryPathProbe, WithoutANodeOrAnEndpointNothingIsCompared) {
    const auto no_node = run_entry_path_ab_probe(std::nullopt, 16s, context());
    EXPECT_TRUE(no_node["selectedNodeId"].is_null());
    for (const auto& v : no_node["variants"]) EXPECT_EQ(v["reason"], "selected_node_missing");
    EXPECT_EQ(no_node["reason"], "insufficient_variant_evidence");

    auto table = services_.probe_endpoints();
    table.url(DiagnosticEndpoint::VideoConnectivity).clear();
    ScopedDiagnosticEndpoints unset(table);
    const auto d = run_entry_path_ab_probe("n1", 16s, context());
    EXPECT_EQ(d["variants"][0]["status"], "ok");
    EXPECT_EQ(d["variants"][1]["status"], "skipped");
    EXPECT_EQ(d["variants"][1]["reason"], "video site's connectivity check is not available in this build");
    EXPECT_EQ(d["variants"][1]["pathEvidence"], "not_started");
    EXPECT_EQ(d["status"], "limited");
    EXPECT_EQ(d["reason"], "insufficient_variant_evidence");
    EXPECT_EQ(services_.requests(PublicService::VideoCheck), 0);
}

}  // namespace
}  // namespace pyrrox::diagnostic_throughput
