// The pattern census of kernel log lines, and the socket evidence: pressure
// and error lines, class counts, the transport split and the pressure checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "services/diagnostics/evaluation/kernel_log_patterns.h"
#include "services/diagnostics/evaluation/kernel_logs_fixture.h"
#include "services/diagnostics/evaluation/socket_pressure_evidence.h"

namespace pyrrox::diagnostic_evaluation {
namespace {

using diagnostic_model::DiagnosticStatus;
using testing::input_with;
using testing::kernel_line;
using testing::LaunchReport;
using Lines = std::vector<std::string>;

// Sample log lines are run through two groups of functions. The census takes a flat list of lines
// and returns counters with a few samples per pattern; the socket evidence takes a launch report
// or ready lists and returns sorted lines, class sums, a split by transport and three checks. The
// constants are shared by the tests, and most are already wrapped by kernel_line. This one is bare
// text, because the counting test appends a number before wrapping it, so that its five lines
// differ.
const std::string kDeadline =
    "connection: open connection to example.test:443 using outbound/vless[proxy]: "
    "dial tcp 203.0.113.7:443: context deadline exceeded";
// This line and the next show one policy block in two forms, an ERROR that names the listen and an
// INFO that names the packet. Both count as expected blocks, so the level does not decide.
const std::string kBlockedQuic =
    kernel_line("ERROR",
                "connection: listen packet connection using  using outbound/block[blocked-quic]: "
                "operation not permitted");
const std::string kBlockedQuicPacket =
    kernel_line("INFO", "outbound/block[blocked-quic]: blocked packet connection to 142.250.72.14:443");
// The peer is a loopback address and the request ends before it is read; the census counts this
// apart from the failure patterns.
const std::string kProbeEof =
    kernel_line("ERROR", "inbound/http[http-in]: process connection from 127.0.0.1:50512: read http request: EOF");
// The same outbound as the deadline line, but the failure lies in the certificate and there is no
// dial text.
const std::string kTlsFailure =
    kernel_line("ERROR",
                "connection: open connection to example.test:443 using outbound/vless[proxy]: tls: failed "
                "to verify certificate: x509: certificate signed by unknown authority");
// Pressure is told here by the long Windows message, and the transport by "listen udp".
const std::string kUdpPressure =
    kernel_line("ERROR",
                "connection: listen packet connection using outbound/direct[direct]: listen udp 0.0.0.0:0: bind: An "
                "operation on a socket could not be performed because the system lacked sufficient buffer space or "
                "because a queue was full.");
// Pressure is told here by the error name alone, in lower case, and the transport by "write tcp".
const std::string kTcpPressure =
    kernel_line("ERROR",
                "connection: connection upload closed: write tcp 172.19.0.1:50123->203.0.113.7:443: wsasend: "
                "wsaenobufs");

// With no lines the census still has its full shape, so callers can read each counter and sample
// list without testing for presence.
TEST(KernelLogPatternCensus, TheEmptyListHoldsEveryKeyAtZero) {
    const json::Value census = aggregate_kernel_log_pattern_counters({});
    ASSERT_EQ(census.size(), 4u);
    EXPECT_EQ(census["expectedPolicyBlockCount"], 0u);
    EXPECT_EQ(census["localHttpProbeEofCount"], 0u);
    ASSERT_EQ(census["patternCounters"].size(), 15u);
    ASSERT_EQ(census["patternSamples"].size(), 15u);
    for (std::string_view key : kKernelLogPatternKeys) {
        // A sample key is the counter key without its last five characters, the word Count:
        // osError11004Count gives osError11004. A key with another ending would break this
        // derivation.
        const std::string sample_key(key.substr(0, key.size() - 5));
        EXPECT_EQ(census["patternCounters"][std::string(key)], 0u) << key;
        EXPECT_EQ(census["patternSamples"][sample_key], json::Value::array()) << sample_key;
    }
    // The loop takes its names from the key list itself; these two are spelled out, so that a
    // changed name in that list is noticed.
    EXPECT_TRUE(census["patternSamples"].contains("osError11004"));
    EXPECT_TRUE(census["patternSamples"].contains("websocketClose1000"));
}

// Counters and samples follow different limits: the counter takes all six deadline lines, the
// samples stop at three.
TEST(KernelLogPatternCensus, CountsEveryMatchAndKeepsTheFirstThreeInInputOrder) {
    Lines lines;
    for (int i = 0; i < 5; ++i) lines.push_back(kernel_line("ERROR", kDeadline + " #" + std::to_string(i)));
    lines.push_back(lines[1]);  // a repeat counts again
    // Inserting at the front moves the deadline lines up by one. From here on lines[1] to lines[3]
    // are #0 to #2, whereas the repeat pushed above was a copy of #1.
    lines.insert(lines.begin(), kProbeEof);
    lines.push_back(kBlockedQuic);
    lines.push_back(kBlockedQuicPacket);
    lines.push_back(kTlsFailure);
    const json::Value census = aggregate_kernel_log_pattern_counters(lines);
    const json::Value& counters = census["patternCounters"];
    EXPECT_EQ(counters["contextDeadlineCount"], 6u);
    // The samples are whole lines in the order of the input, and the repeat is too late to be
    // among them.
    EXPECT_EQ(census["patternSamples"]["contextDeadline"], json::Value::array({lines[1], lines[2], lines[3]}));
    // The system's own QUIC block and its loopback probe are noise of their own.
    EXPECT_EQ(census["expectedPolicyBlockCount"], 2u);
    // The blocked lines must not count a second time as proxy rejects, or normal policy would look
    // like a failing node.
    EXPECT_EQ(counters["proxyRejectCount"], 0u);
    EXPECT_EQ(census["localHttpProbeEofCount"], 1u);
    EXPECT_EQ(counters["tlsOrHttpFailureCount"], 1u);
    EXPECT_EQ(census["patternSamples"]["tlsOrHttpFailure"], json::Value::array({kTlsFailure}));
}

// The kernel's fatal line and the node's failed dials, in the kernel's own
// forms, each counted under its key alone and kept as its sample.
TEST(KernelLogPatternCensus, FatalLinesAndTheNodesFailedDials) {
    struct Case {
        std::string line;
        const char* key;  // nullptr: neither key
    };
    // The prefix is shared by dial failures and by the certificate failure near the end of the
    // table, so the text after it has to decide.
    const std::string dial = "connection: open connection to example.test:443 using outbound/vless[selected-proxy]: ";
    // The fatal rows cover the level with and without a timestamp, the kernel_line form and a bare
    // panic. The rows without a key hold the near misses: the word fatal in a host name or inside
    // a message, a panic quoted in an ERROR line, and dial errors that belong to a block or direct
    // outbound or to a rule-set download.
    const Case cases[] = {
        {"+0000 2025-03-14 10:22:33 FATAL[0000] start inbound/http[http-in]: listen tcp 127.0.0.1:22109: bind: "
         "address already in use",
         "kernelFatalCount"},
        {"FATAL[0000] start service: start inbound/mixed[mixed-in]: listen tcp 127.0.0.1:22108: bind: address "
         "already in use",
         "kernelFatalCount"},
        {kernel_line("FATAL", "start service: initialize outbound[selected-proxy]: missing server"), "kernelFatalCount"},
        {kernel_line("PANIC", "runtime error: invalid memory address"), "kernelFatalCount"},
        // A panic the kernel did not recover, as its runtime writes it, and the lines after it.
        {"panic: runtime error: invalid memory address or nil pointer dereference", "kernelFatalCount"},
        {"[signal SIGSEGV: segmentation violation code=0x1 addr=0x18 pc=0x1a2b3c4]", nullptr},
        {"goroutine 1 [running]:", nullptr},
        {kernel_line("ERROR", "router: fetch rule-set cn: decode: panic: bad"), nullptr},
        {kernel_line("ERROR", dial + "dial tcp 127.0.0.1:40123: connect: connection refused"),
         "outboundDialFailureCount"},
        {kernel_line("ERROR", dial + "dial tcp 127.0.0.1:40123: i/o timeout"), "outboundDialFailureCount"},
        {kernel_line("ERROR", dial + "dial tcp 198.51.100.7:443: connect: no route to host"),
         "outboundDialFailureCount"},
        {kernel_line("ERROR", dial + "dial udp 198.51.100.7:443: connect: network is unreachable"),
         "outboundDialFailureCount"},
        // Windows' texts, and a node's outbound under another tag.
        {kernel_line("ERROR", dial + "dial tcp 198.51.100.7:443: connectex: A connection attempt failed because the "
                                     "connected party did not properly respond after a period of time, or established "
                                     "connection failed because connected host has failed to respond."),
         "outboundDialFailureCount"},
        {kernel_line("ERROR", dial + "dial tcp 198.51.100.7:443: connectex: No connection could be made because the "
                                     "target machine actively refused it."),
         "outboundDialFailureCount"},
        {kernel_line("ERROR",
                     "connection: open connection to example.test:443 using outbound/vless[proxy-tokyo-2]: dial tcp "
                     "198.51.100.7:443: i/o timeout"),
         "outboundDialFailureCount"},
        {kernel_line("ERROR",
                     "connection: open connection to example.test:443 using outbound/block[blocked]: dial tcp "
                     "198.51.100.7:443: i/o timeout"),
         nullptr},
        {kernel_line("ERROR",
                     "connection: open connection to 10.0.0.1:443 using outbound/direct[direct]: dial tcp "
                     "10.0.0.1:443: connect: connection refused"),
         nullptr},
        {kernel_line("ERROR",
                     "router: fetch rule-set geosite-cn: Get \"http://127.0.0.1:5/cn.srs\": dial tcp 127.0.0.1:5: "
                     "connect: connection refused"),
         nullptr},
        {kernel_line("ERROR", dial + "tls: failed to verify certificate: x509: certificate signed by unknown "
                                     "authority"),
         nullptr},
        {kernel_line("INFO", "inbound/http[http-in]: inbound connection to fatal.example.test:443"), nullptr},
        {kernel_line("ERROR", "connection: connection download closed: fatal alert"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each line is counted on its own, so the counters can only be 1 or 0 and no row can hide
        // another.
        const json::Value census = aggregate_kernel_log_pattern_counters(Lines{c.line});
        // Both keys are checked for every row; a line counted under the wrong key fails twice,
        // once for each.
        for (const char* key : {"kernelFatalCount", "outboundDialFailureCount"}) {
            // The null test has to come first, since a string_view must not be built from a null
            // pointer. The view compares the text, where two char pointers would compare
            // addresses.
            const bool counted = c.key != nullptr && std::string_view(c.key) == key;
            EXPECT_EQ(census["patternCounters"][key], counted ? 1u : 0u) << key;
            const std::string sample(std::string_view(key).substr(0, std::string_view(key).size() - 5));
            EXPECT_EQ(census["patternSamples"][sample], counted ? json::Value::array({c.line}) : json::Value::array())
                << key;
        }
    }
}

// Lines are merged over launches and sources into one sorted list without repeats, while class
// counts are added up by class name.
TEST(KernelLogSocketEvidence, PressureAndErrorLinesSortedUniqueClassesSummed) {
    LaunchReport report;
    // The lines go in as b, a and, from another source, b again; the result must be a, b.
    report.lines("launch-1", "access", "socketPressureLines", {"b pressure", "a pressure"});
    report.lines("launch-1", "process", "socketPressureLines", {"b pressure"});
    report.lines("launch-2", "error", "socketErrorLines", {"z error", "m error", "z error"});
    // An entry that is not text is passed over and does not spoil the rest of its list.
    report.source("launch-2", "error")["socketErrorLines"].push_back(5);
    // The largest count sits in one launch and 1 more in the other: the sum has to stay at the
    // maximum instead of wrapping to 0. A count given as text is not read.
    report.source("launch-1", "access")["socketErrorClassCounts"] = {
        {"bind-conflict", 2}, {"other-socket-error", std::numeric_limits<std::uint64_t>::max()}, {"text", "4"}};
    // The bind conflicts add up to 2 + 3 = 5. A negative or fractional count is no count.
    report.source("launch-2", "error")["socketErrorClassCounts"] = {
        {"bind-conflict", 3}, {"other-socket-error", 1}, {"negative", -1}, {"fraction", 1.5}};
    // An array where an object of counts belongs adds nothing, even though it holds a number.
    report.source("launch-2", "process")["socketErrorClassCounts"] = json::Value::array({1});

    EXPECT_EQ(gather_socket_pressure_lines(input_with(report.report)), (Lines{"a pressure", "b pressure"}));
    EXPECT_EQ(gather_socket_error_lines(report.report), (Lines{"m error", "z error"}));
    const std::map<std::string, std::uint64_t> expected = {
        {"bind-conflict", 5}, {"other-socket-error", std::numeric_limits<std::uint64_t>::max()}};
    // Comparing the whole map also proves that the unreadable classes are absent, not present with
    // 0.
    EXPECT_EQ(sum_socket_error_class_counts(report.report), expected);
    EXPECT_TRUE(sum_socket_error_class_counts(json::Value("x")).empty());
}

// Unlike the gathering above, the split neither sorts nor removes repeats, so the caller's list
// decides both.
TEST(KernelLogSocketEvidence, TheTransportSplitKeepsOrderAndRepeats) {
    // A line that names both transports goes to TCP alone, although the UDP dial comes first in
    // its text.
    const std::string both =
        kernel_line("ERROR", "dial udp 10.0.0.1:53 then dial tcp 10.0.0.1:443: no buffer space available");
    const std::string unmarked = kernel_line("ERROR", "connection: no buffer space available");
    // A refused dial names TCP but shows no pressure, so it must land in none of the three lists.
    const std::string no_pressure =
        kernel_line("ERROR", "connection: dial tcp 10.0.0.1:443: connect: connection refused");
    const std::string udp = kernel_line("ERROR", "connection: dial udp 10.0.0.1:53: no buffer space available");
    const Lines candidates = {kTcpPressure, udp, both, unmarked, no_pressure, kUdpPressure, udp};
    // Seven candidates give two TCP lines, three UDP lines and one unknown; the refused dial is
    // the one that drops out.
    const PressureLinesByTransport split = split_pressure_lines_by_transport(candidates);
    EXPECT_EQ(split.tcp, (Lines{kTcpPressure, both}));
    EXPECT_EQ(split.udp, (Lines{udp, kUdpPressure, udp}));
    EXPECT_EQ(split.unknown, (Lines{unmarked}));
}

// Each check depends on its own list first and on the coverage only when that list is empty.
TEST(KernelLogSocketEvidence, ThePressureChecksByListAndCoverage) {
    const Lines tail = {"tail line"};
    for (bool complete : {true, false}) {
        SCOPED_TRACE(complete);
        // The three lists are UDP, TCP and unknown, and the checks come back in the same order.
        // Swapping two arguments would still compile, since all are lists of lines.
        const auto checks = build_socket_pressure_checks({}, {}, {}, tail, complete);
        EXPECT_EQ(checks[0].name, "kernel-udp-resource-pressure");
        EXPECT_EQ(checks[1].name, "kernel-tcp-resource-pressure");
        EXPECT_EQ(checks[2].name, "kernel-unknown-socket-resource-pressure");
        for (const auto& check : checks) {
            // Finding nothing is a pass only if the whole capture was seen. With incomplete
            // coverage the absence proves little, so the status is Limited and the confidence
            // drops to medium.
            EXPECT_EQ(check.status, complete ? DiagnosticStatus::Pass : DiagnosticStatus::Limited);
            EXPECT_EQ(check.details["reasonCategory"], "observability");
            EXPECT_EQ(check.details["confidence"], complete ? "high" : "medium");
            EXPECT_EQ(check.details["evidenceSource"], "xrayDiagnosticLogs");
            EXPECT_EQ(check.details["matchCount"], 0u);
            EXPECT_EQ(check.details["captureCoverageComplete"], complete);
        }
        EXPECT_EQ(checks[0].message, complete
                                         ? "No UDP buffer or queue pressure was visible in captured Kernel error logs"
                                         : "UDP pressure absence could not be verified because capture coverage "
                                           "was incomplete");
        EXPECT_EQ(checks[1].message, complete ? "No TCP buffer or queue pressure was visible in captured Kernel logs"
                                              : "TCP pressure absence could not be verified because capture coverage "
                                                "was incomplete");
        EXPECT_EQ(checks[2].message,
                  complete ? "No unclassified socket buffer or queue pressure was visible in captured Kernel logs"
                           : "Unclassified socket pressure absence could not be verified because capture coverage was "
                             "incomplete");
        EXPECT_EQ(checks[0].details["errorTail"], json::Value::array({"tail line"}));
        EXPECT_EQ(checks[1].details["errorTail"], json::Value::array({"tail line"}));
        // The unclassified check carries no tail, which is why it has 6 details where the UDP
        // check has 7.
        EXPECT_FALSE(checks[2].details.contains("errorTail"));
        EXPECT_EQ(checks[0].details.size(), 7u);
        EXPECT_EQ(checks[2].details.size(), 6u);

        // A line seen warns whatever the coverage.
        const Lines udp = {kUdpPressure, kUdpPressure}, tcp = {kTcpPressure}, unknown = {"x"};
        // The text "x" shows that the builder takes the caller's sorting as given and does not
        // look for pressure in the lines again.
        const auto seen = build_socket_pressure_checks(udp, tcp, unknown, tail, complete);
        EXPECT_EQ(seen[0].message, "Captured Kernel error logs show local UDP buffer or queue pressure");
        EXPECT_EQ(seen[1].message, "Captured Kernel logs show local TCP buffer or queue pressure");
        EXPECT_EQ(seen[2].message,
                  "Captured Kernel logs show socket buffer or queue pressure without a reliable "
                  "TCP/UDP classification");
        // Incomplete coverage cannot weaken a line that was seen, so status and confidence are the
        // same in both rounds.
        for (const auto& check : seen) {
            EXPECT_EQ(check.status, DiagnosticStatus::Warn);
            EXPECT_EQ(check.details["confidence"], "high");
        }
        // Pressure with a known transport is put down to the environment; without one it remains a
        // matter of observability.
        EXPECT_EQ(seen[0].details["reasonCategory"], "environment");
        EXPECT_EQ(seen[1].details["reasonCategory"], "environment");
        EXPECT_EQ(seen[2].details["reasonCategory"], "observability");
        // The same line passed twice counts twice and is listed twice.
        EXPECT_EQ(seen[0].details["matchCount"], 2u);
        EXPECT_EQ(seen[0].details["matches"], json::Value::array({kUdpPressure, kUdpPressure}));
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_evaluation
