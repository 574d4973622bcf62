#include "commands/settings/node_quality_commands.h"

#include "commands/settings/network_gated_job.h"
#include "foundation/json/enumeration.h"
#include "services/state/runtime_state_store/runtime_view_merge.h"
#include "services/common/settings/settings_store.h"

namespace pyrrox::commands::settings {
namespace {

namespace store = pyrrox::settings;
using json::Absence;
using json::field;
namespace kind = json::kind;

bool blank(const std::optional<std::string>& url) {
    return !url || url->find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

}  // namespace

const json::RecordSchema<NodeQualityProbeRequest>& NodeQualityProbeRequest::schema() {
    using S = NodeQualityProbeRequest;
    static const auto& s = *new json::RecordSchema<S>(
        "NodeQualityProbeRequest",
        {
            field<&S::nodes, kind::List<kind::Record<runtime_state::ProxyNode>>>("nodes", Absence::Required),
            field<&S::network_profile, kind::Optional<kind::Enum<store::NetworkProfile>>>("networkProfile",
                                                                                          Absence::Default),
            field<&S::force, kind::Bool>("force", Absence::Default),
        });
    return s;
}

Result<NodeQualityProbeRequest> read_node_quality_probe_request(const json::Value& value) {
    return NodeQualityProbeRequest::from_value(value);
}

Result<std::string> list_node_quality(std::optional<store::NetworkProfile> profile) {
    if (!profile) {
        auto loaded = store::load_app_settings();
        profile = loaded ? loaded->settings.network_profile : store::NetworkProfile::Stable;
    }
    return node_quality::NodeQualitySummary::serialize(node_quality::list_node_quality_summaries(*profile));
}

std::vector<runtime_state::ProxyNode> choose_probe_nodes(const std::vector<runtime_state::ProxyNode>& requested,
                                                         const std::vector<runtime_state::ProxyNode>& view_nodes) {
    if (requested.empty()) return view_nodes;
    std::vector<runtime_state::ProxyNode> chosen;
    chosen.reserve(requested.size());
    for (const runtime_state::ProxyNode& node : requested) {
        const runtime_state::ProxyNode* twin = nullptr;
        if (blank(node.url)) {
            for (const runtime_state::ProxyNode& candidate : view_nodes) {
                if (candidate.id == node.id) {
                    twin = &candidate;
                    break;
                }
            }
        }
        chosen.push_back(twin ? *twin : node);
    }
    return chosen;
}

Result<std::string> probe_node_quality(AppHandle& app, runtime_state::SharedState& shared,
                                       kernel_process::KernelProcessState& process, NodeQualityProbeRequest request,
                                       node_quality::Resolver resolver) {
    auto outcome = run_behind_network_gate(
        app, process, "node quality probe task failed: ",
        [&shared, request = std::move(request),
         resolver = std::move(resolver)]() -> Result<node_quality::NodeQualityProbeOutcome> {
            const store::AppSettings settings = store::load_settings_or_defaults(store::load_app_settings());
            const store::NetworkProfile profile = request.network_profile.value_or(settings.network_profile);
            std::vector<runtime_state::ProxyNode> view_nodes;
            {
                auto view = shared.lock();
                if (!view) return fail(runtime_state::kSharedStateLockFailed);
                view_nodes = (*view)->nodes;
            }
            return node_quality::run_node_quality_probe(choose_probe_nodes(request.nodes, view_nodes), request.force,
                                                        profile, settings.node_quality_sampling_enabled, resolver);
        });
    if (!outcome) return outcome.failure();
    return outcome->serialize();
}

}  // namespace pyrrox::commands::settings
