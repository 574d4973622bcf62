// One hostile kernel log line of 4.4 MB asked every question the evidence
// readers ask of a line (the line classifiers, socket and pressure classes,
// the two pattern keys that read most, media class, targets, request id,
// timestamp, query-string cut), beside one std::string::find scan of the same
// bytes; and the same line at a quarter of the size, to show the work grows
// with the line. Forms: repeated near-matches of error codes, ports and
// brackets, a run of dotted labels, invalid UTF-8 and a line full of matching
// words. Best of three; prints the figures, asserts nothing.
//   cmake --build build --target hostile_log_line_bench && build/bench/hostile_log_line_bench
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "hostile_text.h"
#include "services/diagnostics/log_evidence/kernel_log_line.h"
#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "services/diagnostics/log_evidence/log_line_text.h"
#include "services/diagnostics/log_evidence/log_targets.h"
#include "services/diagnostics/log_evidence/log_timestamps.h"
#include "services/diagnostics/log_evidence/media_classes.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"
#include "services/diagnostics/log_evidence/word_tests.h"
#include "vocabulary/text.h"

using pyrrox::bench::best_ms;
using pyrrox::bench::repeated;

namespace {

using namespace pyrrox::diagnostic_log_evidence;

// Every question, the answers folded into one number so none is optimised away.
std::size_t classify_all(const std::string& line) {
    const std::string lower = pyrrox::text::ascii_lower(line);
    std::size_t folded = 0;
    folded += is_dns_failure_line(line);
    folded += is_transport_timeout_line(line);
    folded += is_normal_websocket_close_line(line);
    folded += is_blocked_quic_line(line);
    folded += is_benign_kernel_log_line(line);
    folded += has_port_443_destination(line, "udp");
    folded += is_port443_tcp_or_udp_line(lower);
    folded += is_quic_block_evidence_line(lower);
    folded += classify_carrier_failure_line(line).has_value();
    folded += classify_socket_error_line(line).has_value();
    folded += classify_buffer_pressure_transport(line).has_value();
    folded += matches_kernel_log_pattern("connectionAbortedCount", line);
    folded += matches_kernel_log_pattern("tlsOrHttpFailureCount", line);
    folded += classify_media_line(line).has_value();
    folded += extract_log_line_targets(line).size();
    folded += extract_request_id(line).has_value();
    folded += parse_kernel_log_timestamp(line).size();
    folded += redact_query_strings(line).size();
    return folded;
}

}  // namespace

int main() {
    constexpr std::size_t kBytes = 4'400'000;
    const struct {
        const char* name;
        std::string unit;
    } forms[] = {
        {"error codes near a match", "port 10054 "},
        {"udp markers without a verb", ":to:udp:"},
        {"open brackets", "[1 "},
        {"dotted labels", "a."},
        {"invalid UTF-8", "\xC3\x28\xFF"},
        {"many matching words",
         "ERROR websocket: close 1006 wsarecv: 10054 connection reset tls handshake failed to udp:1.2.3.4:443 "
         "googlevideo.com/videoplayback?x=1 no buffer space available "},
    };
    std::printf("%-28s %12s %12s %7s %10s %9s\n", "form", "1.1 MB ms", "4.4 MB ms", "growth", "scan ms", "x scan");
    std::size_t sink = 0;
    for (const auto& form : forms) {
        const std::string quarter = repeated(form.unit, kBytes / 4);
        const std::string line = repeated(form.unit, kBytes);
        const double small = best_ms([&] { sink += classify_all(quarter); });
        const double large = best_ms([&] { sink += classify_all(line); });
        const double scan = best_ms([&] { sink += line.find("no such needle in the line"); });
        std::printf("%-28s %12.1f %12.1f %7.2f %10.3f %9.0f\n", form.name, small, large, large / small, scan,
                    large / scan);
    }
    std::printf("(folded answers %zu)\n", sink);
    return 0;
}
