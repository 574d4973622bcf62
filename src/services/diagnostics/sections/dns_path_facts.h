// The values the DNS path section's checks share, read once per call: the
// after-connect runtime's DNS policy, state and protection plan, whether the
// kernel is sing-box, whether a remote DoH server is configured, whether the
// kernel logs were captured, and the DoH activity and failure lines of their
// tails. Pure; never fails.
#pragma once

#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_sections {

struct DnsPathFacts {
    const diagnostic_model::RunnerInput& input;
    json::Value runtime_dns_policy = nullptr;  // copies from `afterRuntime`, null when absent
    json::Value dns_state = nullptr;
    json::Value protection_plan = nullptr;
    bool sing_box_kernel = false;     // the summary's `kernel` exactly "sing-box"
    bool remote_doh_configured = false;
    bool logs_captured = false;       // `captured` the value true
    // Only with remote DoH configured and the logs captured.
    std::vector<std::string> doh_activity_lines{};
    // With remote DoH configured, captured or not; a subset of the activity filter.
    std::vector<std::string> doh_failure_lines{};
};

DnsPathFacts read_dns_path_facts(const diagnostic_model::RunnerInput& input);

}  // namespace pyrrox::diagnostic_sections
