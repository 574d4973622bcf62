// "kernel-log-patterns": the census of the captured lines, warning on a known
// failure or pressure pattern. Two counters never warn: DNS inbound traffic
// routed to the proxy, and websocket close 1000, the normal end of every
// websocket carrier (a clean capture of a websocket node holds it).
#include <array>

#include "services/diagnostics/evaluation/kernel_log_patterns.h"
#include "services/diagnostics/evaluation/kernel_logs_facts.h"
#include "services/diagnostics/log_evidence/report_members.h"
#include "services/diagnostics/model/annotation.h"

namespace pyrrox::diagnostic_evaluation {

namespace {

namespace members = diagnostic_log_evidence::report_members;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

// A counter that yields no count is taken as 0, so an absent key and a zero one both answer false.
bool counter_holds(const json::Value& counters, std::string_view key) {
    return members::count(counters, key).value_or(0) > 0;
}

// Counts the kinds of pattern found, not the lines: udpBufferPressureCount 7 and ackTimeoutCount 1
// give 2. Counters that are not an object give 0, the same as an empty census.
std::uint64_t count_hits(const json::Value& counters) {
    if (!counters.is_object()) return 0;
    std::uint64_t hits = 0;
    for (const auto& [key, value] : counters.items()) {
        // These two keys stay in the reported counters but add no hit: a capture with 40 websocket
        // closes and nothing else has 0 hits and can still pass.
        if (key == "dnsInToProxyCount" || key == "websocketClose1000Count") continue;
        if (counter_holds(counters, key)) ++hits;
    }
    return hits;
}

// Names one class for the whole check: the first row whose counter is above 0, so the order of the
// rows is the priority. With udpBufferPressureCount 3 and kernelFatalCount 1 the answer is
// "kernel_fatal".
json::Value error_class(const json::Value& counters, std::uint64_t hits, bool coverage_complete) {
    struct Row {
        std::string_view counter;
        const char* error_class;
    };
    // A kernel that ended on a fatal line explains everything after it; a
    // node whose dials failed comes after the pressure and carrier classes.
    static constexpr std::array<Row, 9> kRows = {{{"kernelFatalCount", "kernel_fatal"},
                                                  {"udpBufferPressureCount", "udp_resource_pressure"},
                                                  {"tcpBufferPressureCount", "tcp_resource_pressure"},
                                                  {"otherSocketPressureCount", "socket_resource_pressure"},
                                                  {"tlsOrHttpFailureCount", "tls_or_http_failure"},
                                                  {"proxyRejectCount", "proxy_connect_failed"},
                                                  {"ackTimeoutCount", "proxy_connect_failed"},
                                                  {"osError11004Count", "dns_no_record"},
                                                  {"outboundDialFailureCount", "node_dial_failed"}}};
    // With 0 hits no row below could match, as neither of the keys left out of the hits has a row.
    // This line only tells an incomplete capture apart from a complete one without patterns, which
    // gets null.
    if (hits == 0 && !coverage_complete) return "observability_limited";
    for (const Row& row : kRows)
        if (counter_holds(counters, row.counter)) return row.error_class;
    // Null does not imply a pass: tunDnsDirectLanCount, contextDeadlineCount, wsasendErrorCount
    // and connectionAbortedCount count as hits but have no row, so alone they warn without a
    // class.
    return nullptr;
}

json::Value member_or_null(const json::Value& census, std::string_view key) {
    const json::Value* found = members::find(census, key);
    return found ? *found : json::Value(nullptr);
}

}  // namespace

// The census runs on lines already sorted and made unique, so its counts are of distinct texts: a
// line logged 50 times word for word counts once, and the samples are the first in sort order, not
// in time.
DiagnosticCheckResult build_kernel_log_patterns_check(const KernelLogsFacts& facts, bool coverage_complete) {
    const json::Value census = aggregate_kernel_log_pattern_counters(facts.pattern_input_lines);
    json::Value counters = member_or_null(census, "patternCounters");
    json::Value samples = member_or_null(census, "patternSamples");
    const std::uint64_t hits = count_hits(counters);

    DiagnosticStatus status = DiagnosticStatus::Warn;
    const char* message = "Captured Kernel logs contain known failure or pressure patterns";
    // Coverage matters only when nothing was found. One hit in a partial capture is still a
    // finding and warns, while 0 hits prove absence only if the capture was complete.
    if (hits == 0 && coverage_complete) {
        status = DiagnosticStatus::Pass;
        message = "Captured Kernel logs do not contain known failure or pressure patterns";
    } else if (hits == 0) {
        status = DiagnosticStatus::Limited;
        message = "Kernel log pattern counters are limited because capture coverage was incomplete";
    }

    json::Value details = json::Value::object();
    details["captured"] = facts.captured;
    // This total keeps repeats, while the next count is of unique lines with the socket pressure
    // lines added, so either can be the larger. Ten tail lines, four of them alike, and no further
    // pressure line give 10 and 7.
    details["totalTailLines"] = facts.all_tail_lines.size();
    details["patternInputLineCount"] = facts.pattern_input_lines.size();
    details["scanWindowLimited"] = facts.scan_window_limited;
    details["scanWindowLimits"] = facts.coverage;
    // Must come before the counters are moved into the details on the next statement, since it
    // still reads them.
    details["errorClass"] = error_class(counters, hits, coverage_complete);
    details["patternCounters"] = std::move(counters);
    details["patternSamples"] = std::move(samples);
    details["errorStage"] = "kernel-log-tail";
    const char* category = !facts.all_tail_lines.empty() && facts.captured ? "runtime" : "observability";
    const char* confidence = facts.error_exists || facts.process_exists ? "high" : "medium";
    return DiagnosticCheckResult::make(
        "kernel-log-patterns", status, message,
        diagnostic_model::annotate_check_details(std::move(details), category, confidence, kKernelLogEvidenceSource));
}

}  // namespace pyrrox::diagnostic_evaluation
