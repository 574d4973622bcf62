// The values of the node-connect DNS section, read once: the node connection
// state S and the runtime R it came from (the final state when it names a
// target, else the after state when it does, else a non-null final state,
// else the after state), its labels, and what the five checks share of S, R,
// the attempt trace and the kernel configuration summary. Pure; never fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_sections {

struct NodeConnectFacts {
    json::Value state = nullptr;               // S, a copy; null when there is none
    const json::Value* runtime = nullptr;      // R
    const char* state_label = "";              // "finalRuntime.nodeConnectState" or "afterRuntime..."
    const char* protection_label = "";         // "finalRuntime.protectionPlan" or "afterRuntime..."
    std::optional<std::string> domain;
    std::optional<std::string> pinned_endpoint;
    bool kernel_managed = false;  // S's and R's DNS owner both exactly "sing-box"
    bool kernel_dialer = false;   // kernel-managed without a pinned endpoint
    bool failure_reason = false;
    std::vector<std::string> protected_ips;
    bool pinned_and_protected = false;
    bool cleanup_flag = false;
    bool base_captured = false;
    std::optional<std::size_t> cleanup_index;
    std::optional<std::size_t> plan_index;  // "node-connect-dns-plan", else "dns-plan"
    bool trace_complete = false;
    bool cleanup_order_proven = false;
    bool proxy_under_kernel_resolver = false;
    bool plan_consistent = false;
    json::Value remarks = nullptr;          // the summary's `remarks`.`nodeConnect`
    json::Value selected_server = nullptr;  // of the first "selected-proxy" outbound
    std::optional<std::string> address_hash;
    std::string address_kind = "unknown";
    bool uses_pinned_endpoint = false;
    bool refresh_changed = false;
    bool route_kept = false;
    bool reconnect_required = false;
};

NodeConnectFacts read_node_connect_facts(const diagnostic_model::RunnerInput& input);

}  // namespace pyrrox::diagnostic_sections
