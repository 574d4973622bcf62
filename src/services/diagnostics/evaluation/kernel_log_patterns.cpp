#include "services/diagnostics/evaluation/kernel_log_patterns.h"

#include <cstdint>

#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"

namespace pyrrox::diagnostic_evaluation {

json::Value aggregate_kernel_log_pattern_counters(std::span<const std::string> lines) {
    constexpr std::size_t kSamplesPerKey = 3;
    json::Value counters = json::Value::object();
    json::Value samples = json::Value::object();
    for (std::string_view key : kKernelLogPatternKeys) {
        std::uint64_t count = 0;
        json::Value first = json::Value::array();
        for (const std::string& line : lines) {
            if (!diagnostic_log_evidence::matches_kernel_log_pattern(key, line)) continue;
            ++count;
            if (first.size() < kSamplesPerKey) first.push_back(line);
        }
        counters[std::string(key)] = count;
        samples[std::string(key.substr(0, key.size() - std::string_view("Count").size()))] = std::move(first);
    }
    std::uint64_t policy_blocks = 0, probe_eofs = 0;
    for (const std::string& line : lines) policy_blocks += diagnostic_log_evidence::is_blocked_quic_line(line);
    for (const std::string& line : lines) probe_eofs += diagnostic_log_evidence::is_local_http_inbound_eof_line(line);

    json::Value census = json::Value::object();
    census["expectedPolicyBlockCount"] = policy_blocks;
    census["localHttpProbeEofCount"] = probe_eofs;
    census["patternCounters"] = std::move(counters);
    census["patternSamples"] = std::move(samples);
    return census;
}

}  // namespace pyrrox::diagnostic_evaluation
