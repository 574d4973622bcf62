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
#include "services/program_routing/kernel_config/kernel_config_inputs.h"
#include "services/program_routing/rules/program_rules.h"
#include "services/common/settings/settings_records.h"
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

// The launch's policy target: `checked`, the intent's target as the caller
// checked it at its boundary, when the persisted intent is still at
// `expected_revision`; nothing without TUN or for revision 0 (nothing is read
// then). The intent file is in the user's roaming folder and can be rewritten
// at the same revision after the check: only its revision is taken from it,
// never the target whose reference names the frozen policy file.
Result<std::optional<ProgramPolicyTarget>> read_intent_program_policy_target(
    std::uint64_t expected_revision, bool tun, const std::optional<ProgramPolicyTarget>& checked);

// Freezes {enabled false, unmatchedAction "direct", no rules} under a fresh
// operation id (store locks held) and gives its target.
Result<ProgramPolicyTarget> freeze_disabled_program_policy();

// Whether the node's endpoint carries UDP; the endpoint parser's failure passes.
Result<bool> probe_node_udp_support(const runtime_state::ProxyNode& node);

// The rule-source server of this launch: the acceptance control for the
// target prepared and written, its frozen policy compiled with the UDP flag,
// a fresh token and bearer value (the bearer sealed for the journal only), a
// listener on a port of the system's choice, the two slots and a fresh
// journal replacing any earlier one, the listener started and made the
// process's one rule source (the previous one stopped).
Result<ProgramRuleSourceBinding> start_program_rule_source(const ProgramPolicyTarget& target,
                                                           std::uint64_t intent_revision, bool udp_supported,
                                                           Clock& clock = system_clock());

// Stops the rule source of `token` and empties the slot, only when the slot
// still holds that instance (a later launch's listener stays).
void stop_rule_source_if_current(std::string_view token);

// The program rules a TUN launch carries until it hands the kernel over: its
// end stops the launch's rule source unless the launch succeeded, so a failed
// launch leaves no listener behind (the journal and the files written stay).
class LaunchProgramRules {
public:
    LaunchProgramRules() = default;
    LaunchProgramRules(ProgramRuleSourceBinding binding, program_routing::ProgramRoutingSettings frozen)
        : binding_(std::move(binding)), frozen_(std::move(frozen)), armed_(true) {}
    LaunchProgramRules(LaunchProgramRules&& other) noexcept
        : binding_(std::move(other.binding_)), frozen_(std::move(other.frozen_)),
          armed_(std::exchange(other.armed_, false)) {}
    LaunchProgramRules& operator=(LaunchProgramRules&& other) noexcept;
    LaunchProgramRules(const LaunchProgramRules&) = delete;
    LaunchProgramRules& operator=(const LaunchProgramRules&) = delete;
    ~LaunchProgramRules();

    const ProgramRuleSourceBinding& binding() const { return binding_; }
    const program_routing::ProgramRoutingSettings& frozen_settings() const { return frozen_; }
    void set_frozen_settings(program_routing::ProgramRoutingSettings frozen) { frozen_ = std::move(frozen); }
    // The launch succeeded: the rule source keeps serving the kernel.
    void keep() { armed_ = false; }

private:
    ProgramRuleSourceBinding binding_;
    program_routing::ProgramRoutingSettings frozen_;
    bool armed_ = false;
};

// Steps of a TUN launch before its configuration, in order: the checked
// target while the intent holds (a disabled policy frozen without one), the
// node's UDP capability, the rule source, the frozen policy it serves.
Result<LaunchProgramRules> prepare_launch_program_rules(std::uint64_t intent_revision,
                                                        const std::optional<ProgramPolicyTarget>& checked_target,
                                                        const runtime_state::ProxyNode& node,
                                                        Clock& clock = system_clock());

// The frozen policy of the binding's target.
Result<program_routing::ProgramRoutingSettings> read_launch_frozen_policy(const ProgramRuleSourceBinding& binding);

// What the configuration builder gets of the binding.
kernel_config::ProgramRuleSourceEndpoint copy_rule_source_endpoint(const ProgramRuleSourceBinding& binding);

// `launch.json` is read back at most this large: it lies in the user's roaming
// folder and the elevated host reads it.
inline constexpr std::uint64_t kLaunchEvidenceLimit = 16384;
inline constexpr std::string_view kLaunchEvidenceKind = "host-launch-manifest";

// The receipt of the kernel `pid` started from `kernel` with `config`: its
// identity read before and after the digests (it must still be the same
// process running the kernel executable), written to `launch.json` through the
// atomic writer. "program_rules_core_exited", "program_rules_core_identity_changed",
// "program_rules_evidence_write_failed", or the failing read's text.
Result<runtime_state::ProgramPolicyReceipt> write_program_rules_launch_evidence(
    const ProgramRuleSourceBinding& binding, std::uint64_t intent_revision, std::uint32_t pid,
    const platform::Path& kernel, const platform::Path& config, const Clock& clock = system_clock());

// Makes the receipt in `launch.json` the journal's `core`, when the journal is
// still the one of `token` and the configuration is still the one the
// receipt names; writes nothing when `core` already is that receipt.
// "program_rules_launch_evidence_unavailable", "program_rules_launch_evidence_invalid",
// "program_rules_context_changed", "program_rules_hot_not_preloaded", and the
// journal update's own texts.
Result<void> publish_launch_core_receipt(std::string_view token, const platform::Path& config);

}  // namespace pyrrox::kernel_launch
