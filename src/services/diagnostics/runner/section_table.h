// The runner's section table: the 24 sections it builds, in report order
// after the self check, each a key, a title and the builder that makes it from
// the runner input, read only. A section's issue replaces only its own entry's
// builder; the order, keys and titles stay.
#pragma once

#include <array>
#include <functional>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"
#include "services/diagnostics/runner/section_network_binding.h"
#include "services/diagnostics/sections/section_network.h"

namespace pyrrox::diagnostic_runner {

// Reads the runner input only; never fails: a builder lacking evidence
// returns its section with the statuses it chooses.
using SectionBuilder = std::function<diagnostic_model::DiagnosticSection(const diagnostic_model::RunnerInput&)>;

struct RunnerSection {
    std::string_view key;
    std::string_view title;
    SectionBuilder build;
};

struct SectionName {
    std::string_view key;
    std::string_view title;
};

inline constexpr std::size_t kRunnerSectionCount = 24;

// Keys and titles in build order (places 2 to 25 of the report).
inline constexpr std::array<SectionName, kRunnerSectionCount> kRunnerSectionNames = {{
    {"environment", "Environment"},
    {"tcp-only-evidence", "TCP-Only / M7 Evidence"},
    {"api", "API Diagnostics"},
    {"node", "Current Node"},
    {"runtime", "TUN / DNS / Takeover"},
    {"runtime-attempt-trace", "Runtime Attempt Trace"},
    {"process-launch-audit", "External Process Launch Audit"},
    {"rules", "Routing Rules"},
    {"kernel-config", "Kernel Config Summary"},
    {"network-topology", "Network Topology"},
    {"dns-path", "DNS Path"},
    {"kernel-diagnostic-logs", "Kernel Diagnostic Logs"},
    {"node-connect-dns-diagnostics", "Node Connect DNS Diagnostics"},
    {"traffic-target-dns-diagnostics", "Traffic Target DNS Diagnostics"},
    {"media-stream-diagnostics", "Media Stream Diagnostics"},
    {"media-ab-test", "Media Endpoint A/B Test"},
    {"tcp-throughput-comparison", "TCP Throughput Comparison"},
    {"rule-verification", "Rule Verification"},
    {"connectivity", "Reachability Probes"},
    {"traffic", "Traffic Counters"},
    {"media-performance", "Media Performance Diagnostics"},
    {"system", "System Network Takeover"},
    {"public-ip", "Public IP Verification"},
    {"recovery", "Recovery"},
}};

// The table the runner uses, its builders timed on `clock`; the API and node
// entries look up and request through `network`. Each entry starts as
// `not_built_section` and all 24 are then given their builders.
std::vector<RunnerSection> runner_section_table(
    const Clock& clock, diagnostic_sections::SectionNetwork network = production_section_network());

}  // namespace pyrrox::diagnostic_runner
