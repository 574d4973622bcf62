// The routing line analysis, one line at a time: Xray lines (route and detour
// tags, resolve and DoH lines, error-like lines, a blocked QUIC line) and
// sing-box's lines as the stand-in writes them, each with or without the node
// excluded, and what it changes in an empty tally; then the sample records
// and the sample caps while the counters go on.
#include "services/diagnostics/log_evidence/routing_line_analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/json/writer.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

// A time zone without any offset: it reads each local time as UTC and returns exactly one instant,
// so no case here meets a skipped or repeated local hour. Xray lines carry no offset and need such
// a zone to be placed in time.
class RoutingZone final : public LocalZone {
public:
    std::vector<timestamp::Instant> instants_of(const LocalDateTime& t) const override {
        // Whole days since the epoch become seconds, then the time of day is added: 10:22:33 gives
        // 36000 + 1320 + 33 = 37353 seconds after midnight. The nanoseconds travel separately and
        // are not folded into the sum.
        return {{timestamp::days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second,
                 t.nanosecond}};
    }
};

const RoutingZone routing_zone;

// Starts from an empty tally on every call, so whatever the result holds comes from this one line.
// The domain and ip are the node's own targets, which the analysis counts as excluded instead of
// as ordinary destinations; leaving them out excludes nothing.
TrafficTargetRouteTally analyzed(std::string_view line, std::optional<std::string_view> domain = std::nullopt,
                                 std::optional<std::string_view> ip = std::nullopt) {
    TrafficTargetRouteTally tally;
    analyze_kernel_routing_lines(tally, "access-tail", line, domain, ip, routing_zone);
    return tally;
}

// Returns the keys in the tally's own iteration order, and checks on the way that each was counted
// once. A destination counted twice within a line therefore fails here, although the caller
// compares only the keys.
std::vector<std::string> keys_of(const TextTally& tally) {
    std::vector<std::string> keys;
    for (const auto& [key, count] : tally) {
        EXPECT_EQ(count, 1u) << key;
        keys.push_back(key);
    }
    return keys;
}

// With no samples this returns a text that matches no expected value, so the comparison fails with
// a readable message. Calling front() on the empty vector would be undefined behaviour and could
// end the whole run.
json::Value member(const std::vector<json::Value>& samples, const char* key) {
    return samples.empty() ? json::Value("no sample") : samples.front()[key];
}

TEST(RoutingLineAnalysis, WhatOneLineChanges) {
    using Texts = std::vector<std::string>;
    // One line and all it may change in an empty tally. The expectations are independent of each
    // other because one line can be a route line and a resolve line at once, as the "dns-out"
    // detours are.
    const struct Case {
        const char* line;
        // The node's own targets for this case, empty when nothing is to be excluded. The case
        // "Node.Example.COM.:443" against "node.example.com" shows that letter case and a trailing
        // dot do not prevent the exclusion.
        std::optional<std::string_view> domain, ip;
        // Counts hits, not lines: a line naming both the node's domain and its address gives 2.
        std::uint64_t excluded;
        Texts domains, addresses;
        // The three counters are judged separately from the outbound tag, so one line can raise
        // more than one: "direct-block" gives direct 1 and blocked 1. A tag such as "dns-out"
        // raises none of them.
        std::uint64_t proxy, direct, blocked;
        // The resolve sample's dnsPath, else none; the route sample's tags.
        const char* dns_path;
        // When false, no route sample may exist and the two tags below are not looked at. A line
        // can have a route sample without any tag, as the tunneling request to video.example
        // shows.
        bool route;
        // A null pointer stands for a JSON null in the sample, which is not the same as an empty
        // string.
        const char *inbound, *outbound;
        // One character is enough because route and resolve errors exclude each other: a failing
        // line that is both kinds is counted as a route error only.
        char error;  // 'r' route error, 'd' resolve error, '-' none
        // Null when the line adds no ordinary destination, even though it has a readable
        // timestamp. Xray times are kept as written, while sing-box times come back in UTC:
        // 10:22:33 at +0800 is expected as 02:22:33+00:00.
        const char* first_observed_at;
    } cases[] = {
        // Xray: the access line's "[in -> out]", and the detour marker after a level tag.
        {"2025/03/14 10:22:33 from 127.0.0.1:5000 accepted tcp:1.2.3.4:443 [socks -> proxy]", {}, {}, 0, {},
         {"1.2.3.4"}, 1, 0, 0, nullptr, true, "socks", "proxy", '-', "2025/03/14 10:22:33"},
        {"2025/03/14 10:22:34 [Info] [2000000001] app/dispatcher: taking detour [ direct-block ] for "
         "[tcp:Example.COM:443]",
         {}, {}, 0, {"example.com"}, {}, 0, 1, 1, nullptr, true, nullptr, "direct-block", '-', "2025/03/14 10:22:34"},
        // A DoH lookup, and a lookup taken by the runtime's DNS outbound (resolve and route).
        {"2025/03/14 10:22:35 [Info] app/dns: domain video.example will use DNS in order: [DOH//1.1.1.1 localhost]",
         {}, {}, 0, {"video.example"}, {}, 0, 0, 0, "kernel-doh", false, nullptr, nullptr, '-',
         "2025/03/14 10:22:35"},
        {"2025/03/14 10:22:36 [Info] [2000000002] app/dispatcher: taking detour [dns-out] for [udp:8.8.8.8:53]", {},
         {}, 0, {}, {"8.8.8.8"}, 0, 0, 0, "runtime-dns", true, nullptr, "dns-out", '-', "2025/03/14 10:22:36"},
        {"2025/03/14 10:22:37 from 127.0.0.1:5001 accepted tcp:www.example.org:443 [http >> x] sniffed domain "
         "[tun-in -> selected-proxy]",
         {}, {}, 0, {"www.example.org"}, {}, 0, 0, 0, "unknown", true, nullptr, nullptr, '-', "2025/03/14 10:22:37"},
        // Error-like: a route line, a resolve line, and a line that is both (a route error only).
        {"2025/03/14 10:22:38 [Warning] [2000000003] app/dispatcher: taking detour [selected-proxy] for "
         "[tcp:broken.example:443] > proxy/vless/outbound: failed to find an available destination",
         {}, {}, 0, {"broken.example"}, {}, 1, 0, 0, nullptr, true, nullptr, "selected-proxy", 'r',
         "2025/03/14 10:22:38"},
        {"2025/03/14 10:22:39 [Warning] app/dns: failed to lookup nohost.example > no such host", {}, {}, 0,
         {"nohost.example"}, {}, 0, 0, 0, "unknown", false, nullptr, nullptr, 'd', "2025/03/14 10:22:39"},
        {"2025/03/14 10:22:40 [Warning] [2000000004] app/dispatcher: taking detour [dns-out] for [udp:8.8.4.4:53] "
         "> app/dns: exchange failed",
         {}, {}, 0, {}, {"8.8.4.4"}, 0, 0, 0, "runtime-dns", true, nullptr, "dns-out", 'r', "2025/03/14 10:22:40"},
        // Blocked QUIC: benign, so never error-like despite "rejected"; the block tag still counts.
        {"2025/03/14 10:22:41 [Info] [2000000005] app/dispatcher: taking detour [blocked-quic] for "
         "[udp:142.250.72.14:443] > proxy/blackhole: rejected",
         {}, {}, 0, {}, {"142.250.72.14"}, 0, 0, 1, nullptr, true, nullptr, "blocked-quic", '-',
         "2025/03/14 10:22:41"},
        // The node's own targets: excluded, and a line naming only them changes nothing else.
        {"2025/03/14 10:22:42 from 127.0.0.1:5002 accepted tcp:Node.Example.COM.:443 [socks -> proxy]",
         "node.example.com", {}, 1, {}, {}, 0, 0, 0, nullptr, false, nullptr, nullptr, '-', nullptr},
        {"2025/03/14 10:22:43 [Info] proxy/vless/outbound: tunneling request to tcp:video.example:443 via "
         "203.0.113.9:443",
         "video.example", "203.0.113.9", 2, {}, {}, 0, 0, 0, nullptr, false, nullptr, nullptr, '-', nullptr},
        {"2025/03/14 10:22:44 [Info] proxy/vless/outbound: tunneling request to tcp:video.example:443 via "
         "203.0.113.9:443",
         {}, "203.0.113.9", 1, {"video.example"}, {}, 0, 0, 0, nullptr, true, nullptr, nullptr, '-',
         "2025/03/14 10:22:44"},
        // No destination, whatever failure it reports: nothing.
        {"2025/03/14 10:22:45 [Warning] common/retry: all retry attempts failed", {}, {}, 0, {}, {}, 0, 0, 0, nullptr,
         false, nullptr, nullptr, '-', nullptr},

        // sing-box (the stand-in's forms): "[<id> <age>]" is no tag and its age no destination.
        {"+0800 2025-03-14 10:22:33 INFO [3183291431 12ms] inbound/http[http-in]: inbound connection to "
         "example.com:443",
         {}, {}, 0, {"example.com"}, {}, 0, 0, 0, nullptr, false, nullptr, nullptr, '-',
         "2025-03-14T02:22:33+00:00"},
        {"+0000 2026-12-28 10:22:33 INFO [3183291431 1.5s] outbound/direct[direct]: outbound connection to "
         "127.0.0.1:8080",
         {}, {}, 0, {}, {"127.0.0.1"}, 0, 0, 0, nullptr, false, nullptr, nullptr, '-', "2026-12-28T10:22:33+00:00"},
        {"+0000 2026-12-28 10:22:34 INFO [11 2ms] outbound/block[blocked]: blocked connection to blocked.test:80", {},
         {}, 0, {"blocked.test"}, {}, 0, 0, 0, nullptr, false, nullptr, nullptr, '-', "2026-12-28T10:22:34+00:00"},
        {"+0000 2026-12-28 10:22:35 INFO [12 5ms] outbound/direct[direct-dns]: outbound connection to 223.5.5.5:53",
         {}, {}, 0, {}, {"223.5.5.5"}, 0, 0, 0, "unknown", false, nullptr, nullptr, '-', "2026-12-28T10:22:35+00:00"},
        // A DoH exchange that timed out: a resolve error through the kernel's DoH.
        {"+0000 2026-12-28 10:22:36 ERROR dns: exchange failed for video.example. IN A: Post "
         "\"https://1.1.1.1/dns-query\": dial tcp 1.1.1.1:443: i/o timeout",
         {}, {}, 0, {"video.example"}, {"1.1.1.1"}, 0, 0, 0, "kernel-doh", false, nullptr, nullptr, 'd',
         "2026-12-28T10:22:36+00:00"},
        // A refused dial through the node: the server's address excluded, the
        // destination kept; error-like but neither a route nor a resolve line.
        {"+0000 2026-12-28 10:22:37 ERROR [14 3ms] connection: open connection to origin.test:80 using "
         "outbound/vless[selected-proxy]: dial tcp 127.0.0.2:10086: connect: connection refused",
         {}, "127.0.0.2", 1, {"origin.test"}, {}, 0, 0, 0, nullptr, false, nullptr, nullptr, '-',
         "2026-12-28T10:22:37+00:00"},
        {"+0000 2026-12-28 10:22:38 ERROR [15 1ms] inbound/http[http-in]: process connection from 127.0.0.1:50312: "
         "read http request: EOF",
         {}, {}, 0, {}, {"127.0.0.1"}, 0, 0, 0, nullptr, false, nullptr, nullptr, '-', "2026-12-28T10:22:38+00:00"},
        // The fixture-only DNS forms.
        {"+0000 2026-12-28 10:22:39 ERROR dns: lookup failed for nohost.example: no such host", {}, {}, 0,
         {"nohost.example"}, {}, 0, 0, 0, "unknown", false, nullptr, nullptr, 'd', "2026-12-28T10:22:39+00:00"},
        {"+0000 2026-12-28 10:22:40 INFO sing-box started (0.12s)", {}, {}, 0, {}, {}, 0, 0, 0, nullptr, false,
         nullptr, nullptr, '-', nullptr},
    };
    for (const Case& c : cases) {
        // Puts the log line into the message of every failure in this pass, including those raised
        // inside keys_of, which could not otherwise be traced to a case.
        SCOPED_TRACE(c.line);
        const TrafficTargetRouteTally t = analyzed(c.line, c.domain, c.ip);
        EXPECT_EQ(t.excluded_node_connect_hits, c.excluded);
        EXPECT_EQ(keys_of(t.ordinary_domains), c.domains);
        EXPECT_EQ(keys_of(t.ordinary_addresses), c.addresses);
        EXPECT_EQ(t.proxy_route_count, c.proxy);
        EXPECT_EQ(t.direct_route_count, c.direct);
        EXPECT_EQ(t.blocked_route_count, c.blocked);
        EXPECT_EQ(t.first_observed_at, c.first_observed_at ? std::optional<std::string>(c.first_observed_at)
                                                           : std::nullopt);
        // A single line is both ends of the observed range, and when it is not observed at all
        // both ends stay empty.
        EXPECT_EQ(t.last_observed_at, t.first_observed_at);

        // The count and the stored samples are separate fields, so the count is checked here and
        // the sample's content only where a path is expected.
        EXPECT_EQ(t.resolve_sample_count, c.dns_path ? 1u : 0u);
        if (c.dns_path) {
            EXPECT_EQ(member(t.resolve_samples, "dnsPath"), c.dns_path);
        }
        EXPECT_EQ(t.route_sample_count, c.route ? 1u : 0u);
        if (c.route) {
            // The case's null pointer has to become an explicit null value; building a json::Value
            // from the pointer itself would not express "no tag".
            EXPECT_EQ(member(t.route_samples, "inboundTag"), c.inbound ? json::Value(c.inbound) : json::Value());
            EXPECT_EQ(member(t.route_samples, "outboundTag"), c.outbound ? json::Value(c.outbound) : json::Value());
        }
        // The counter and the sample list are checked together, since below the sample cap they
        // must move in step.
        EXPECT_EQ(t.route_error_like_count, c.error == 'r' ? 1u : 0u);
        EXPECT_EQ(t.route_error_samples.size(), c.error == 'r' ? 1u : 0u);
        EXPECT_EQ(t.resolve_error_like_count, c.error == 'd' ? 1u : 0u);
        EXPECT_EQ(t.resolve_error_samples.size(), c.error == 'd' ? 1u : 0u);
        if (c.domains.empty() && c.addresses.empty()) {
            TrafficTargetRouteTally only_excluded;
            only_excluded.excluded_node_connect_hits = c.excluded;
            EXPECT_TRUE(t == only_excluded);
        }
    }
}

TEST(RoutingLineAnalysis, SampleRecords) {
    TrafficTargetRouteTally t;
    // This one line is a resolve line (sniffed domain), a route line (detour tag) and error-like
    // ("failed"), so a single call fills three sample lists and the records can be compared side
    // by side.
    analyze_kernel_routing_lines(t, "error-media",
                                 "2025/03/14 10:22:33 [Warning] app/dispatcher: sniffed domain a.example for "
                                 "[tcp:9.9.9.9:443] [x] taking detour [proxy] GET /v?token=secret failed",
                                 std::nullopt, std::nullopt, routing_zone);
    // The text every sample must carry. Redaction replaces what follows the "?" up to the next
    // space and leaves the rest of the line, including the closing "failed", as it was.
    const char* shown =
        "2025/03/14 10:22:33 [Warning] app/dispatcher: sniffed domain a.example for [tcp:9.9.9.9:443] [x] taking "
        "detour [proxy] GET /v?[REDACTED-QUERY] failed";
    // ASSERT rather than EXPECT, because indexing an empty vector on the next line would be
    // undefined behaviour.
    ASSERT_EQ(t.resolve_samples.size(), 1u);
    // The resolve record keeps addresses as a list, whereas the route record below has a single
    // targetIp. Its dnsPath follows from the line as well: with the "proxy" detour it is
    // "runtime-remote", not the "runtime-dns" that "dns-out" gives.
    EXPECT_EQ(t.resolve_samples[0], (json::Value{{"source", "error-media"},
                                                  {"targetDomain", "a.example"},
                                                  {"resolvedIps", {"9.9.9.9"}},
                                                  {"dnsPath", "runtime-remote"},
                                                  {"outboundTag", "proxy"},
                                                  {"line", shown}}));
    ASSERT_EQ(t.route_samples.size(), 1u);
    // The "[x]" in the line is not taken for an inbound tag, so inboundTag is an explicit null.
    // The key stays in the record; it is not dropped.
    EXPECT_EQ(t.route_samples[0], (json::Value{{"source", "error-media"},
                                                {"targetDomain", "a.example"},
                                                {"targetIp", "9.9.9.9"},
                                                {"inboundTag", nullptr},
                                                {"outboundTag", "proxy"},
                                                {"sniffedDomain", "a.example"},
                                                {"line", shown}}));
    ASSERT_EQ(t.route_error_samples.size(), 1u);
    // Error records are shorter: they hold no tags and no DNS path, only where the line came from,
    // its target and the text.
    EXPECT_EQ(t.route_error_samples[0], (json::Value{{"source", "error-media"},
                                                      {"targetDomain", "a.example"},
                                                      {"targetIp", "9.9.9.9"},
                                                      {"line", shown}}));
    // The line also qualifies as a resolve line, yet its failure is counted once, on the route
    // side.
    EXPECT_EQ(t.resolve_error_like_count, 0u);

    // A resolve line without an address: an empty list; without a tag: null.
    TrafficTargetRouteTally bare;
    analyze_kernel_routing_lines(bare, "process-tail", "+0000 2026-12-28 10:22:39 DEBUG dns: lookup domain b.example",
                                 std::nullopt, std::nullopt, routing_zone);
    ASSERT_EQ(bare.resolve_samples.size(), 1u);
    // Readers can rely on the type of both members: the address list is an array even with nothing
    // in it, and only the tag becomes null.
    EXPECT_EQ(bare.resolve_samples[0]["resolvedIps"], json::Value::array());
    EXPECT_TRUE(bare.resolve_samples[0]["outboundTag"].is_null());
}

TEST(RoutingLineAnalysis, ObservedRangeByInstant) {
    TrafficTargetRouteTally t;
    // In UTC the three lines stand at 10:00:05, 08:00:00 and 09:00:01 (10:00:01 at +0100). The
    // latest comes first and the last one falls in between, so neither order of arrival nor the
    // printed clock time gives the right range.
    for (const char* line : {"+0000 2026-12-28 10:00:05 INFO [1 1ms] inbound/socks[socks-in]: inbound connection "
                             "to a.test:80",
                             "2026/12/28 08:00:00 from 127.0.0.1:1 accepted tcp:b.test:80 [socks -> direct]",
                             "+0100 2026-12-28 10:00:01 INFO [2 1ms] inbound/socks[socks-in]: inbound connection "
                             "to c.test:80"})
        analyze_kernel_routing_lines(t, "access-tail", line, std::nullopt, std::nullopt, routing_zone);
    // By instant, not by bytes ("/" sorts after "-").
    EXPECT_EQ(t.first_observed_at, "2026/12/28 08:00:00");
    // Compared as text, the Xray time with its slashes would have come out as the latest. Each end
    // keeps its own form: the first as Xray wrote it, the last converted to the UTC form.
    EXPECT_EQ(t.last_observed_at, "2026-12-28T10:00:05+00:00");
}

TEST(RoutingLineAnalysis, SamplesStopAtTheirCapsWhileCountersGoOn) {
    TrafficTargetRouteTally t;
    // Keeps every line that was fed in, so that the checks below can tell by index which one a
    // sample came from.
    std::vector<std::string> lines;
    for (int i = 0; i < 17; ++i) {
        // A route and resolve line, error-like: a route error.
        lines.push_back("2025/03/14 10:22:33 [Warning] app/dispatcher: taking detour [dns-out] for [udp:10.0.0." +
                        std::to_string(i) + ":53] > app/dns: exchange failed");
        analyze_kernel_routing_lines(t, "access-tail", lines.back(), std::nullopt, std::nullopt, routing_zone);
    }
    // By now the resolve samples are full, so these nine lines raise only their count. The resolve
    // errors have a separate list that is still empty, and nine is one more than its cap of 8.
    for (int i = 0; i < 9; ++i) {
        analyze_kernel_routing_lines(t, "error-tail",
                                     "+0000 2026-12-28 10:22:39 ERROR dns: lookup failed for n" + std::to_string(i) +
                                         ".example: no such host",
                                     std::nullopt, std::nullopt, routing_zone);
    }
    EXPECT_EQ(t.route_sample_count, 17u);
    EXPECT_EQ(t.route_samples.size(), 16u);
    // 17 lines from the first loop plus 9 from the second.
    EXPECT_EQ(t.resolve_sample_count, 26u);
    EXPECT_EQ(t.resolve_samples.size(), 16u);
    // The last sample is the sixteenth line, index 15: a full list keeps the earliest lines and
    // drops later ones, rather than sliding forward. The resolve list ends at the same line, so
    // nothing from the second loop got in.
    EXPECT_EQ(t.route_samples.back()["line"], lines[15]);
    EXPECT_EQ(t.resolve_samples.back()["line"], lines[15]);
    EXPECT_EQ(t.route_error_like_count, 17u);
    EXPECT_EQ(t.route_error_samples.size(), 8u);
    // The error lists stop at 8, so the last one kept is index 7; for the same reason the resolve
    // errors below end with n7 while n8 is only counted.
    EXPECT_EQ(t.route_error_samples.back()["line"], lines[7]);
    EXPECT_EQ(t.resolve_error_like_count, 9u);
    ASSERT_EQ(t.resolve_error_samples.size(), 8u);
    EXPECT_EQ(t.resolve_error_samples.back()["targetDomain"], "n7.example");
    // The tallies of destinations are not held to the sample caps: all 17 addresses and all 9
    // domains are there.
    EXPECT_EQ(t.ordinary_addresses.size(), 17u);
    EXPECT_EQ(t.ordinary_domains.size(), 9u);
}

TEST(RoutingLineAnalysis, ALineOfAThousandTargetsAddsThemAll) {
    std::string line = "+0000 2026-12-28 10:22:33 INFO [1 1ms] router: peers";
    for (int i = 0; i < 1000; ++i) line += " 10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":80";
    TrafficTargetRouteTally t;
    analyze_kernel_routing_lines(t, "access-tail", line, std::nullopt, "10.0.0.7", routing_zone);
    EXPECT_EQ(t.ordinary_addresses.size(), 999u);
    EXPECT_EQ(t.excluded_node_connect_hits, 1u);
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
