// The traffic-target DNS summary over a report: the order of the top lists,
// the shape of the summary without sources, the node exclusions as the
// runtime context gives them, and each line analysed once under the first
// list that holds it.
#include "services/diagnostics/log_evidence/traffic_target_dns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/json/writer.h"
#include "launch_report_fixture.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

using testing::LaunchReport;
using Texts = std::vector<std::string>;

// Keeps the order of the list, since the tests compare the whole sequence and not just its
// members.
Texts values_of(const json::Value& top) {
    Texts values;
    for (const auto& entry : top) values.push_back(entry["value"].get<std::string>());
    return values;
}

// The order is by count, highest first, then by the bytes of the value, lowest first, and the list
// ends after sixteen entries.
TEST(TrafficTargetDns, TopCountsOrder) {
    TextTally seventeen_equal, one_smallest;
    Texts first_sixteen;
    // Names run from t10 to t26; with two digits in each, byte order and number order are the
    // same.
    for (int i = 0; i < 17; ++i) {
        std::string name = "t" + std::to_string(10 + i);
        seventeen_equal[name] = 1;
        // Index 3 is t13, the one name with the smaller count.
        one_smallest[name] = i == 3 ? 1 : 2;
        if (i < 16) first_sixteen.push_back(name);
    }
    // Taking t13 out of t10 to t25 leaves fifteen names, and t26 fills the sixteenth place. This
    // shows that the cut comes after sorting: t13 stands early by name but loses its place by
    // count.
    Texts without_t13 = first_sixteen;
    without_t13.erase(without_t13.begin() + 3);
    without_t13.push_back("t26");
    const struct {
        TextTally tally;
        Texts values;
    } cases[] = {
        {{}, {}},
        {{{"b", 2}, {"a", 2}, {"c", 5}}, {"c", "a", "b"}},
        {{{"ab", 1}, {"b", 1}, {"a", 1}}, {"a", "ab", "b"}},
        {{{"z", 1}, {"\xc3\xa9", 1}, {"Z", 1}}, {"Z", "z", "\xc3\xa9"}},  // bytes, unsigned
        {seventeen_equal, first_sixteen},
        {one_smallest, without_t13},
    };
    for (const auto& c : cases) {
        const json::Value top = top_counts_json(c.tally);
        ASSERT_TRUE(top.is_array());
        EXPECT_EQ(values_of(top), c.values);
        // Looks each count up by its value, so a right order with counts swapped between entries
        // would still fail.
        for (const auto& entry : top) EXPECT_EQ(entry["count"], c.tally.at(entry["value"].get<std::string>()));
    }
    // Pins the exact serialized form as well, with "count" ahead of "value" in each entry.
    EXPECT_EQ(json::to_compact(top_counts_json({{"b", 2}, {"c", 5}})),
              R"([{"count":5,"value":"c"},{"count":2,"value":"b"}])");
}

TEST(TrafficTargetDns, SummaryOfAReportWithoutSources) {
    // Every field is present even with nothing to report: lists are empty, counts are 0, and the
    // exclusions and observation times are null rather than left out.
    const char* empty =
        R"({"excludedNodeConnectDomain":null,"excludedNodeConnectHits":0,"excludedPinnedEndpointIp":null,)"
        R"("note":"trafficTargetDns is scoped to ordinary user traffic targets and is separated from nodeConnectDns.",)"
        R"("resolve":{"errorSamples":[],"ordinaryDomainTop":[],"ordinaryIpTop":[],"resolveErrorLikeCount":0,)"
        R"("resolveSampleCount":0,"samples":[]},"route":{"blockedRouteCount":0,"directRouteCount":0,)"
        R"("errorLikeCount":0,"errorSamples":[],"firstObservedAt":null,"lastObservedAt":null,"proxyRouteCount":0,)"
        R"("routeSampleCount":0,"samples":[]}})";
    // An empty object, a bare string, a "logs" member of the wrong type and an empty launch list
    // must all give this same summary instead of an error.
    for (const json::Value& report : {json::Value::object(), json::Value("logs"), json::Value{{"logs", 3}},
                                      json::Value{{"launches", json::Value::array()}}}) {
        EXPECT_EQ(json::to_compact(summarize_traffic_target_dns(json::Value::object(), report)), empty)
            << report.dump();
    }
}

TEST(TrafficTargetDns, NodeExclusionsAsTheRuntimeContextGivesThem) {
    LaunchReport logs;
    logs.lines("", "access", "tail",
               {testing::sing_box_line("10:00:00", "inbound/socks[socks-in]: inbound connection to Node.Test.:443"),
                testing::sing_box_line("10:00:01",
                                       "connection: open connection to node.test:443 using "
                                       "outbound/vless[selected-proxy]: dial tcp 198.51.100.7:443: connect: "
                                       "connection refused"),
                testing::sing_box_line("10:00:02", "inbound/socks[socks-in]: inbound connection to origin.test:80")});
    // The first line names "node.test." (a trailing dot stays before a port).
    const json::Value node_ip = "198.51.100.7";
    // Hits count matching values, not lines. The address alone gives 1 and leaves node.test in the
    // domain list, though both stand in the same line. The domain alone gives 2, with and without
    // the trailing dot. Both together give 3. A context value that is not a string excludes
    // nothing and is reported as null.
    const struct {
        json::Value context;
        json::Value domain, ip;
        std::uint64_t hits;
        Texts domains, ips;
    } cases[] = {
        {json::Value::object(), nullptr, nullptr, 0, {"node.test", "node.test.", "origin.test"}, {"198.51.100.7"}},
        {"runtime", nullptr, nullptr, 0, {"node.test", "node.test.", "origin.test"}, {"198.51.100.7"}},
        {{{"nodeConnectState", "node.test"}}, nullptr, nullptr, 0, {"node.test", "node.test.", "origin.test"}, {"198.51.100.7"}},
        {{{"nodeConnectState", {{"domain", 5}, {"pinnedEndpointIp", node_ip}}}},
         nullptr, node_ip, 1, {"node.test", "node.test.", "origin.test"}, {}},
        {{{"nodeConnectState", {{"domain", "NODE.test"}, {"pinnedEndpointIp", node_ip}}}},
         "NODE.test", node_ip, 3, {"origin.test"}, {}},
        {{{"nodeConnectState", {{"domain", "node.test."}, {"pinnedEndpointIp", json::Value::array()}}}},
         "node.test.", nullptr, 2, {"origin.test"}, {"198.51.100.7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.context.dump());
        const json::Value summary = summarize_traffic_target_dns(c.context, logs.report);
        // The domain is reported as the context wrote it, "NODE.test" for example, although the
        // comparison ignores case and a trailing dot.
        EXPECT_EQ(summary["excludedNodeConnectDomain"], c.domain);
        EXPECT_EQ(summary["excludedPinnedEndpointIp"], c.ip);
        EXPECT_EQ(summary["excludedNodeConnectHits"], c.hits);
        EXPECT_EQ(values_of(summary["resolve"]["ordinaryDomainTop"]), c.domains);
        EXPECT_EQ(values_of(summary["resolve"]["ordinaryIpTop"]), c.ips);
        // The tally the runner reads takes the node-connect state itself.
        const TrafficTargetRouteTally tally =
            analyze_traffic_target_routes(json::member_or_null(c.context, "nodeConnectState"), logs.report);
        // Both entry points have to arrive at the same number for the same state.
        EXPECT_EQ(tally.excluded_node_connect_hits, c.hits);
    }
}

TEST(TrafficTargetDns, EachLineOnceUnderTheFirstListThatHoldsIt) {
    // Builds line n with its own host and second, so equal numbers mean identical lines. The
    // number has to be a single digit to keep the time well formed.
    auto route = [](int n) {
        return "2025/03/14 10:00:0" + std::to_string(n) + " from 127.0.0.1:5000 accepted tcp:h" + std::to_string(n) +
               ".example:443 [socks -> proxy]";
    };
    LaunchReport logs;
    logs.lines("L1", "access", "tail", {route(1)})
        .lines("L1", "access", "mediaLines", {route(1), route(2)})
        .lines("L1", "error", "tail", {route(2), route(3)})
        .lines("L2", "error", "mediaLines", {route(4)})
        .lines("L2", "process", "tail", {route(3), route(5)})
        .lines("L2", "process", "mediaLines", {route(5), route(6), route(6)})
        .lines("L2", "process", "unsniffedTcp443Lines", {route(7)});
    const TrafficTargetRouteTally tally = analyze_traffic_target_routes(nullptr, logs.report);
    Texts sources;
    for (const auto& sample : tally.route_samples) sources.push_back(sample["source"].get<std::string>());
    EXPECT_EQ(sources,
              (Texts{"access-tail", "access-media", "error-tail", "error-media", "process-tail", "process-media"}));
    EXPECT_EQ(tally.proxy_route_count, 6u);
    // A line analysed twice would show up here as a host counted twice.
    for (const auto& [domain, count] : tally.ordinary_domains) EXPECT_EQ(count, 1u) << domain;
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
