#include "services/runtime/runtime_host/routing_rules_apply.h"

#include "services/kernel/routing_rules/compiled_route_rules.h"
#include "services/common/settings/settings_store.h"

namespace pyrrox::runtime_host {

Result<void> apply_routing_rules_to_runtime_state(runtime_state::PersistedRuntimeState& state,
                                                  const std::optional<platform::Path>& resource_dir,
                                                  const routing_rules::RefreshOptions& options) {
    auto loaded = settings::load_app_settings();
    const settings::AppSettings app =
        loaded ? loaded->settings : settings::default_settings_snapshot().settings;

    auto refreshed = routing_rules::refresh_routing_rules(resource_dir, app.control_plane_direct_domains, options);
    if (!refreshed) return std::move(refreshed).failure();

    auto compiled = routing_rules::build_kernel_route_rules(
        state.proxy_mode == runtime_state::ProxyMode::Global, state.proxy_type == runtime_state::ProxyType::Tun,
        refreshed->state.control_plane_direct_domains, refreshed->bundle.rules);

    runtime_state::RoutingRuleState rule_state = std::move(refreshed->state);
    rule_state.compiled_rule_count = compiled.rules.size();
    rule_state.compiled_rule_summary = std::move(compiled.summary);
    state.routing_rule_bundle = std::move(refreshed->bundle);
    state.routing_rule_state = std::move(rule_state);
    return success();
}

}  // namespace pyrrox::runtime_host
