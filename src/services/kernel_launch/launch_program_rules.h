// Program rules at a TUN kernel launch: the launch's policy target (a disabled
// policy frozen when the intent has none), whether the node carries UDP, the
// rule-source server the kernel fetches its two program rule sets from, the
// frozen policy whose rules enter the configuration, and, once the kernel's
// ports answer, the evidence of which kernel process loaded which policy
// (`launch.json` and the journal's `core`). A proxy launch runs none of this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "platform/files.h"
#include "runtime_state/program_policy.h"
#include "runtime_state/proxy_node.h"
#include "services/kernel_config/kernel_config_inputs.h"
#include "services/program_routing/program_rules.h"
#include "services/settings/settings_records.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_launch {

using runtime_state::ProgramPolicyTarget;

// The rule-source server instance a launch started.
struct ProgramRuleSourceBinding {
    ProgramPolicyTarget target;  // the acceptance control's target as written
    std::string token;           // random UUID v4, hyphenated: the rule-set paths' segment and the journal instance
    std::string authorization;   // "Bearer " + two random UUIDs v4 as 32 hex digits each
    std::uint16_t port = 0;      // of the listener on 127.0.0.1
    bool enabled = false;        // the control's desiredEnabled
};

inline constexpr std::string_view kProgramPolicyStale = "runtime_intent_revision_stale:program policy changed";

// The intent's policy target when it is still at `expected_revision`; nothing
// without TUN or for revision 0 (nothing is read then).
Result<std::optional<ProgramPolicyTarget>> read_intent_program_policy_target(std::uint64_t expected_revision,
                                                                             bool tun);

// Freezes {enabled false, unmatchedAction "direct", no rules} under a fresh
// operation id (store locks held) and gives its target.
Result<ProgramPolicyTarget> freeze_disabled_program_policy();

// Whether the node's endpoint carries UDP; the endpoint parser's failure passes.
Result<bool> probe_node_udp_support(const runtime_state::ProxyNode& node);

// The frozen policy of the binding's target.
Result<program_routing::ProgramRoutingSettings> read_launch_frozen_policy(const ProgramRuleSourceBinding& binding);

// The settings, or when they could not be loaded the launch's defaults: the UI
// language, no request rules nor direct domains, "tun", "global", kill switch
// off, "stable", quality sampling on, limited multiplexing off.
settings::AppSettings load_settings_or_defaults(const Result<settings::SettingsSnapshot>& loaded);

// What the configuration builder gets of the binding.
kernel_config::ProgramRuleSourceEndpoint copy_rule_source_endpoint(const ProgramRuleSourceBinding& binding);

}  // namespace pyrrox::kernel_launch
