// The page ranks and labels nodes by measured quality: `list_node_quality`
// answers the stored summaries of one network profile, `probe_node_quality`
// measures nodes (a timed TCP connect to each server), stores the new samples
// and answers them with the updated summaries. The setting
// `nodeQualitySamplingEnabled` switches the measuring off.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/shell/app_handle.h"
#include "foundation/json/record.h"
#include "runtime_state/proxy_node.h"
#include "runtime_state/runtime_view.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/common/node_quality/quality_probe.h"
#include "services/common/settings/settings_records.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::settings {

// The argument `request`: an object (other keys ignored) or an array of one
// to three values in this order. `nodes` is required, each node read as the
// node list of `apply_nodes` reads it; `networkProfile` null counts as absent;
// `force` absent is false, null or a non-boolean fails.
struct NodeQualityProbeRequest : pyrrox::json::RecordForms<NodeQualityProbeRequest> {
    std::vector<runtime_state::ProxyNode> nodes;
    std::optional<pyrrox::settings::NetworkProfile> network_profile;
    bool force = false;

    static const pyrrox::json::RecordSchema<NodeQualityProbeRequest>& schema();
};
Result<NodeQualityProbeRequest> read_node_quality_probe_request(const pyrrox::json::Value& value);

// The argument's profile, else the settings' profile, else "stable".
Result<std::string> list_node_quality(std::optional<pyrrox::settings::NetworkProfile> profile);

// The nodes to measure: the view's list when the request has none; otherwise
// the request's, each node whose `url` is absent or blank replaced by the
// view's node of the same id when there is one.
std::vector<runtime_state::ProxyNode> choose_probe_nodes(const std::vector<runtime_state::ProxyNode>& requested,
                                                         const std::vector<runtime_state::ProxyNode>& view_nodes);

// In one blocking job: the startup network gate, the settings (their defaults
// when they cannot be read), the view's nodes, the probe. `resolver` stands in
// for the system's name resolution (tests).
Result<std::string> probe_node_quality(AppHandle& app, runtime_state::SharedState& shared,
                                       kernel_process::KernelProcessState& process, NodeQualityProbeRequest request,
                                       node_quality::Resolver resolver = platform::resolve_tcp);

}  // namespace pyrrox::commands::settings
