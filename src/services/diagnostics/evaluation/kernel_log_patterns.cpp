#include "services/diagnostics/evaluation/kernel_log_patterns.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_evaluation {

namespace {

// The pressure keys and the transport each counts (the rule of
// `matches_kernel_log_pattern` for them).
const std::map<std::string_view, std::string_view> kPressureKeys = {
    {"udpBufferPressureCount", "udp"}, {"tcpBufferPressureCount", "tcp"}, {"otherSocketPressureCount", "unknown"}};

}  // namespace

json::Value aggregate_kernel_log_pattern_counters(std::span<const std::string> lines) {
    constexpr std::size_t kSamplesPerKey = 3;
    constexpr std::size_t kKeys = kKernelLogPatternKeys.size();
    std::array<std::uint64_t, kKeys> counts{};
    std::array<json::Value, kKeys> firsts;
    for (json::Value& first : firsts) first = json::Value::array();
    std::uint64_t policy_blocks = 0, probe_eofs = 0;
    // Each line lower-cased once, screened in one pass, and asked only the
    // patterns it can match; per key the lines still come in their order, so
    // the counts and samples are as key by key.
    for (const std::string& given : lines) {
        // Counted and kept as its words read, without the kernel's colours.
        // Most lines hold no control: they are read where they stand, uncopied.
        std::string stripped;
        std::string_view line = given;
        if (text::find_terminal_control(given) != std::string_view::npos) {
            stripped = text::strip_terminal_controls(given);
            line = stripped;
        }
        const std::string lower = text::ascii_lower(line);
        const diagnostic_log_evidence::KernelLogPatternScreen screen(lower);
        // The three pressure keys share one transport, asked once.
        std::optional<std::optional<std::string_view>> transport;
        for (std::size_t k = 0; k < kKeys && screen.may_match_any(); ++k) {
            const std::string_view key = kKernelLogPatternKeys[k];
            if (!screen.may_match(key)) continue;
            const auto pressure = kPressureKeys.find(key);
            if (pressure != kPressureKeys.end()) {
                if (!transport) transport = diagnostic_log_evidence::classify_buffer_pressure_transport_lower(lower);
                if (*transport != pressure->second) continue;
            } else if (!diagnostic_log_evidence::matches_kernel_log_pattern_lower(key, lower)) {
                continue;
            }
            ++counts[k];
            if (firsts[k].size() < kSamplesPerKey) firsts[k].push_back(std::string(line));
        }
        policy_blocks += diagnostic_log_evidence::is_blocked_quic_line_lower(lower);
        probe_eofs += diagnostic_log_evidence::is_local_http_inbound_eof_line_lower(lower);
    }
    json::Value counters = json::Value::object();
    json::Value samples = json::Value::object();
    for (std::size_t k = 0; k < kKeys; ++k) {
        const std::string_view key = kKernelLogPatternKeys[k];
        counters[std::string(key)] = counts[k];
        samples[std::string(key.substr(0, key.size() - std::string_view("Count").size()))] = std::move(firsts[k]);
    }

    json::Value census = json::Value::object();
    census["expectedPolicyBlockCount"] = policy_blocks;
    census["localHttpProbeEofCount"] = probe_eofs;
    census["patternCounters"] = std::move(counters);
    census["patternSamples"] = std::move(samples);
    return census;
}

}  // namespace pyrrox::diagnostic_evaluation
