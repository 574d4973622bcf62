// The line tests and filters of the probe window: window and target, the
// request relation within a launch, the direct-route filter and DNS evidence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/diagnostics/verdicts/probe_window_lines.h"
#include "verdict_fixtures.h"

namespace pyrrox::diagnostic_verdicts {
namespace probe_window_lines_test {

using fixtures::sing_box_line;
using fixtures::xray_line;

// Both ends belong to the window: the lines at 10:00:00 and 10:00:10 are selected below, those one
// second outside are not. The parse results are dereferenced without a check, so these texts must
// stay valid.
const TimeWindow kWindow{*timestamp::parse_rfc3339("2025-03-14T10:00:00Z"),
                         *timestamp::parse_rfc3339("2025-03-14T10:00:10Z")};
const LogLineTarget kTarget{"probe.example.com", false};

// Reduces lines to their messages, so a failed comparison prints readable text. The order is kept,
// which makes the comparisons check order too.
std::vector<std::string> texts(const std::vector<KernelLogLine>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(fixtures::message_of(line));
    return out;
}

// Each rejected line breaks one condition: a second too late or too early, another host, no time
// at all, or the host name inside a longer one. PRObe.Example.COM is accepted, so case doesn't
// matter, but xprobe.example.com and Pprobe.example.com.cdn.example are not, so the name must
// stand on its own.
TEST(ProbeWindowLines, TargetLinesNeedAnInstantInsideTheWindowAndTheHost) {
    std::vector<KernelLogLine> lines = {
        sing_box_line("10:00:00", "inbound/http[http-in]: inbound connection to probe.example.com:443"),
        sing_box_line("10:00:10", "outbound/direct[direct]: outbound connection to probe.example.com:443"),
        sing_box_line("10:00:11", "outbound/direct[direct]: outbound connection to probe.example.com:80"),
        sing_box_line("09:59:59", "outbound/direct[direct]: outbound connection to probe.example.com:8080"),
        sing_box_line("10:00:05", "outbound/direct[direct]: outbound connection to other.example.com:443"),
        sing_box_line("", "outbound/direct[direct]: outbound connection to probe.example.com:81"),
        sing_box_line("10:00:06", "outbound/direct[direct]: outbound connection to PRObe.Example.COM:8443"),
        sing_box_line("10:00:06", "outbound/direct[direct]: outbound connection to xprobe.example.com:443"),
        sing_box_line("10:00:06", "outbound/direct[direct]: outbound connection to Pprobe.example.com.cdn.example:443"),
    };
    // Two instants inside the window still give the line once.
    KernelLogLine twice = sing_box_line("10:00:02", "inbound/http[http-in]: inbound connection to probe.example.com:9");
    twice.candidate_instants.push_back(*timestamp::parse_rfc3339("2025-03-14T10:00:03Z"));
    lines.push_back(twice);
    // Instants only on either side of the window.
    KernelLogLine around = sing_box_line("09:00:00", "inbound/http[http-in]: inbound connection to probe.example.com:7");
    // The instants at 09:00 and 11:00 enclose the window without touching it. Each instant has to
    // be tested by itself; a test on the span from first to last would wrongly select this line.
    around.candidate_instants.push_back(*timestamp::parse_rfc3339("2025-03-14T11:00:00Z"));
    lines.push_back(around);

    std::vector<KernelLogLine> selected;
    LineCursor cursor(lines);
    while (auto line = next_probe_window_target_line(cursor, kWindow, kTarget)) selected.push_back(*line);
    // The last line is not a match, so an empty cursor shows that the final call also moved past
    // the lines it rejected. Without that a caller's loop could look at them again.
    EXPECT_TRUE(cursor.empty());
    // The line with two instants inside the window, port 9, appears once.
    EXPECT_EQ(texts(selected), (std::vector<std::string>{
                                   "inbound/http[http-in]: inbound connection to probe.example.com:443",
                                   "outbound/direct[direct]: outbound connection to probe.example.com:443",
                                   "outbound/direct[direct]: outbound connection to PRObe.Example.COM:8443",
                                   "inbound/http[http-in]: inbound connection to probe.example.com:9"}));
    EXPECT_EQ(selected[0].source, "launch-x-access-tail");
    EXPECT_FALSE(log_line_targets_host("outbound connection to 127.0.0.1:443", {"127.0.0.1", false}));
    EXPECT_TRUE(log_line_targets_host("outbound connection to 127.0.0.1:443", {"127.0.0.1", true}));
}

// A line is related in one of two ways. Sharing request and launch with a reference is enough at
// any time, even an hour later. Otherwise it must name the target inside the window.
TEST(ProbeWindowLines, RelatedLinesShareRequestAndLaunchElseTheWindowAndTarget) {
    const std::vector<KernelLogLine> references = {
        xray_line("10:00:01", "11111", "proxy/http: request to probe.example.com:443", "L1"),
        xray_line("10:00:01", "22222", "proxy/http: request to probe.example.com:443"),
    };
    // Request 11111 is known for launch L1, so the L2 line is another request with the same
    // number. Request 22222 is known without a launch, so it matches the line without one and not
    // the line from L1. The two 33333 lines differ in their time, and just the one at 10:00:03
    // lies in the window.
    const std::vector<KernelLogLine> lines = {
        xray_line("11:00:00", "11111", "same request and launch, long after", "L1"),
        xray_line("10:00:02", "11111", "same request, other launch", "L2"),
        xray_line("10:00:02", "22222", "same request, launch on one side only", "L1"),
        xray_line("11:00:00", "22222", "same request, no launch on either side"),
        xray_line("10:00:03", "33333", "other request naming probe.example.com:443", "L1"),
        xray_line("11:00:03", "33333", "other request naming probe.example.com:443 outside", "L1"),
    };
    // Each call builds a new scope and a new cursor, so the three runs below all start from the
    // first line.
    auto drain = [&](const std::vector<KernelLogLine>& refs, const std::optional<LogLineTarget>& target) {
        const RequestScope scope(refs);
        std::vector<KernelLogLine> out;
        LineCursor cursor(lines);
        while (auto line = next_probe_related_line(cursor, scope, target, kWindow)) out.push_back(*line);
        return texts(out);
    };
    EXPECT_EQ(drain(references, kTarget),
              (std::vector<std::string>{"same request and launch, long after", "same request, no launch on either side",
                                        "other request naming probe.example.com:443"}));
    // Without a target the second way is closed, and the 33333 line drops out.
    EXPECT_EQ(drain(references, std::nullopt),
              (std::vector<std::string>{"same request and launch, long after", "same request, no launch on either side"}));
    // Without references no request can match, which leaves the window and target.
    EXPECT_EQ(drain({}, kTarget), (std::vector<std::string>{"other request naming probe.example.com:443"}));
    // An untimestamped line of the request is related too.
    KernelLogLine untimed = references[0];
    // Both time fields are emptied so that no instant is left to go by; the request and launch
    // have to carry the relation.
    untimed.candidate_instants.clear();
    untimed.timestamp.reset();
    EXPECT_TRUE(RequestScope(references).relates(untimed));
}

// The filter drops direct routing in four xray forms: a detour to [DIRECT] in either case,
// proxy/direct, proxy/freedom and a route ending in "-> direct]". It keeps the sing-box
// outbound/direct line and the detour to [proxy].
TEST(ProbeWindowLines, DirectRouteFilterAndDnsEvidence) {
    std::vector<KernelLogLine> lines = {
        xray_line("10:00:01", "11111", "app/dispatcher: TAKING DETOUR [DIRECT] for [tcp:a.example.com:443]"),
        xray_line("10:00:01", "11112", "proxy/direct: connection opened"),
        xray_line("10:00:01", "11113", "proxy/freedom: dialing to tcp:a.example.com:443"),
        xray_line("10:00:01", "11114", "from 127.0.0.1:5 accepted tcp:a.example.com:443 [http-in -> direct]"),
        sing_box_line("10:00:01", "outbound/direct[direct]: outbound connection to a.example.com:443"),
        xray_line("10:00:01", "11115", "app/dispatcher: taking detour [proxy] for [tcp:a.example.com:443]"),
    };
    EXPECT_EQ(texts(drop_direct_policy_lines(lines)),
              (std::vector<std::string>{"outbound/direct[direct]: outbound connection to a.example.com:443",
                                        "app/dispatcher: taking detour [proxy] for [tcp:a.example.com:443]"}));

    const std::pair<const char*, bool> dns[] = {
        {"+0000 2025-03-14 10:00:01 ERROR dns: lookup failed for probe.example.com: i/o timeout", true},
        {"2025/03/14 10:00:01 [Info] app/dns: DNS-QUERY sent", true},
        {"2025/03/14 10:00:01 [Info] transport: dial doh//1.1.1.1 done", true},
        {"2025/03/14 10:00:01 [Info] transport: dial https+local://1.1.1.1/dns-query", true},
        {"2025/03/14 10:00:01 [Info] transport: dial doh://1.1.1.1 done", false},
        {"+0000 2025-03-14 10:00:01 ERROR connection: open connection to a.example.com:443 using outbound/vless[proxy]: "
         "context deadline exceeded",
         false},
    };
    // The line is printed on failure, since the loop gives no other sign of which entry failed.
    for (const auto& [line, expected] : dns) EXPECT_EQ(is_dns_evidence_line(line), expected) << line;
}

}  // namespace probe_window_lines_test
}  // namespace pyrrox::diagnostic_verdicts
