#include "services/kernel_launch/launch_program_rules.h"

#include "foundation/ui_language.h"
#include "foundation/uuid_v4.h"
#include "services/kernel_config/outbounds.h"
#include "services/program_routing/frozen_policy.h"
#include "services/program_routing/policy_hash.h"
#include "services/program_routing/store.h"
#include "services/runtime_state_store/state_loader.h"
#include "services/vless_parser/node_endpoint.h"

namespace pyrrox::kernel_launch {

namespace pr = program_routing;

Result<std::optional<ProgramPolicyTarget>> read_intent_program_policy_target(std::uint64_t expected_revision,
                                                                             bool tun) {
    if (!tun || expected_revision == 0) return std::optional<ProgramPolicyTarget>{};
    auto intent = runtime_state_store::prepare_runtime_state_dir();
    if (!intent) return intent.failure();
    if (intent->revision != expected_revision)
        return fail(ErrorCode("runtime_intent_revision_stale"), std::string(kProgramPolicyStale));
    return intent->program_policy_target;
}

Result<ProgramPolicyTarget> freeze_disabled_program_policy() {
    auto dir = pr::resolve_program_routing_dir();
    if (!dir) return dir.failure();
    auto locked = pr::lock_program_routing_dir(*dir);
    if (!locked) return locked.failure();
    pr::SavedSnapshot snapshot;
    snapshot.schema_version = 1;
    snapshot.revision = 0;
    snapshot.settings = pr::ProgramRoutingSettings{false, runtime_state::ProgramRuleAction::Direct, {}};
    snapshot.policy_hash = pr::compute_policy_hash(snapshot.settings);
    auto operation = uuid::random_v4();
    if (!operation) return operation.failure();
    return pr::save_program_rule_policies(*dir, snapshot, uuid::to_canonical_text(*operation));
}

Result<bool> probe_node_udp_support(const runtime_state::ProxyNode& node) {
    auto endpoint = vless::parse_node_endpoint(node);
    if (!endpoint) return endpoint.failure();
    return kernel_config::node_supports_udp(node, endpoint->transport);
}

Result<pr::ProgramRoutingSettings> read_launch_frozen_policy(const ProgramRuleSourceBinding& binding) {
    auto dir = pr::resolve_program_routing_dir();
    if (!dir) return dir.failure();
    return pr::read_frozen_policy(*dir, binding.target);
}

settings::AppSettings load_settings_or_defaults(const Result<settings::SettingsSnapshot>& loaded) {
    if (loaded) return loaded->settings;
    settings::AppSettings defaults;
    defaults.language = detect_ui_language();
    defaults.proxy_type = runtime_state::ProxyType::Tun;
    defaults.proxy_mode = runtime_state::ProxyMode::Global;
    defaults.kill_switch_enabled = false;
    defaults.network_profile = settings::NetworkProfile::Stable;
    defaults.node_quality_sampling_enabled = true;
    defaults.limited_mux_enabled = false;
    return defaults;
}

kernel_config::ProgramRuleSourceEndpoint copy_rule_source_endpoint(const ProgramRuleSourceBinding& binding) {
    return {binding.token, binding.authorization, binding.port, binding.enabled};
}

}  // namespace pyrrox::kernel_launch
