/*
 * Gives a kernel launch its per-program routing rules and later records which kernel process
 * loaded them. prepare_launch_program_rules settles on a policy target, starts a local rule source
 * for it and wraps the binding in a guard that stops the listener unless keep() is called. Once
 * the kernel runs, write_program_rules_launch_evidence puts a receipt on disk and
 * publish_launch_core_receipt copies it into the journal, so the two must run in that order. The
 * binding's token links the parts: stopping and publishing compare it first, so an older launch
 * cannot disturb a newer one's source or journal.
 */
#include "services/recovery/kernel_launch/launch_program_rules.h"

#include "foundation/atomic_file.h"
#include "vocabulary/base64.h"
#include "foundation/record_file.h"
#include "foundation/timestamp.h"
#include "foundation/uuid_v4.h"
#include "services/program_routing/kernel_config/outbounds.h"
#include "services/kernel/kernel_process/core_identity.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/source/slot.h"
#include "services/state/sealed_store/sealed_record.h"
#include "services/program_routing/rules/policy_hash.h"
#include "services/program_routing/rules/store.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/common/vless_parser/node_endpoint.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::kernel_launch {

namespace kp = kernel_process;
namespace pr = program_routing;

Result<std::optional<ProgramPolicyTarget>> read_intent_program_policy_target(
    std::uint64_t expected_revision, bool tun, const std::optional<ProgramPolicyTarget>& checked) {
    // An empty optional is a success here, not an error: prepare_launch_program_rules answers it
    // by freezing a disabled policy.
    if (!tun || expected_revision == 0) return std::optional<ProgramPolicyTarget>{};
    auto intent = runtime_state_store::prepare_runtime_state_dir();
    if (!intent) return intent.failure();
    // Only the revisions are compared. A target checked at revision 7 is refused once the stored
    // intent is at 8, even if the program policy itself did not change in between.
    if (intent->revision != expected_revision)
        return fail(ErrorCode("runtime_intent_revision_stale"), std::string(kProgramPolicyStale));
    return checked;
}

Result<ProgramPolicyTarget> freeze_disabled_program_policy() {
    // The callback supplies the snapshot to freeze. It ignores the path it is given because the
    // disabled policy is built in memory, not read from the store.
    return pr::freeze_program_policy_under_new_operation([](const pr::Path&) -> Result<pr::SavedSnapshot> {
        pr::SavedSnapshot snapshot;
        snapshot.schema_version = 1;
        snapshot.revision = 0;
        snapshot.settings = pr::ProgramRoutingSettings{false, runtime_state::ProgramRuleAction::Direct, {}};
        // The hash is taken from the settings just assigned, so any change to them has to come
        // before this line.
        snapshot.policy_hash = pr::compute_policy_hash(snapshot.settings);
        return snapshot;
    });
}

Result<bool> probe_node_udp_support(const runtime_state::ProxyNode& node) {
    auto endpoint = vless::parse_node_endpoint(node);
    if (!endpoint) return endpoint.failure();
    // The answer depends on the transport found in the endpoint, so a node that does not parse is
    // a failure and is not reported as lacking UDP.
    return kernel_config::node_supports_udp(node, endpoint->transport);
}

Result<ProgramRuleSourceBinding> start_program_rule_source(const ProgramPolicyTarget& target,
                                                           std::uint64_t intent_revision, bool udp_supported,
                                                           Clock& clock) {
    auto dir = pr::resolve_program_routing_dir();
    if (!dir) return dir.failure();
    pr::Control control;
    {
        // Preparing and writing the control share one lock, so no other holder of it can act
        // between the two steps. The block ends before the slower work of compiling and binding.
        auto locked = pr::lock_program_routing_dir(*dir, clock);
        if (!locked) return locked.failure();
        auto prepared = pr::prepare_acceptance_control(*dir, target, intent_revision, clock);
        if (!prepared) return prepared.failure();
        control = std::move(prepared).value();
        if (auto written = pr::write_acceptance_control(*dir, control); !written) return written.failure();
    }
    auto settings = pr::read_frozen_policy(*dir, control.target);
    if (!settings) return settings.failure();
    // The UDP flag shapes the compiled rules, and the same value goes into the journal below,
    // which keeps the two in agreement.
    const pr::Content content = pr::compile_program_predicate(*settings, udp_supported);

    auto token = uuid::random_v4();
    if (!token) return token.failure();
    auto first = uuid::random_v4();
    if (!first) return first.failure();
    auto second = uuid::random_v4();
    if (!second) return second.failure();
    ProgramRuleSourceBinding binding;
    binding.target = control.target;
    binding.token = uuid::to_canonical_text(*token);
    // Each UUID gives 32 hex digits, so the value is 7 characters of prefix plus 64 digits, 71 in
    // all.
    binding.authorization = "Bearer " + uuid::to_simple_text(*first) + uuid::to_simple_text(*second);
    binding.enabled = control.desired_enabled;
    // Only the sealed form is ever written down.
    auto sealed = sealed_store::dpapi_protect(binding.authorization, "program-rule-source");
    if (!sealed) return sealed.failure();

    // Port 0 lets the system pick a free port. Binding comes before the journal is filled in,
    // because the journal has to name the real port, and the same socket is later handed to the
    // listener so the port is not given up in between.
    auto socket = program_rule_source::bind_rule_source_socket(0);
    if (!socket) return socket.failure();
    auto port = socket->local_port();
    if (!port) return fail_code(program_rules_code::source_bind_failed);
    binding.port = *port;

    // Both slots are built with the token that also becomes the journal's instance, so slots and
    // journal belong to the same launch.
    auto blocked = pr::build_publication_slot(binding.token, pr::SlotName::Blocked, content.blocked, clock);
    if (!blocked) return blocked.failure();
    auto proxy = pr::build_publication_slot(binding.token, pr::SlotName::Proxy, content.proxy, clock);
    if (!proxy) return proxy.failure();
    pr::Journal journal;
    journal.schema_version = 1;
    journal.revision = 1;
    journal.instance = binding.token;
    journal.port = binding.port;
    journal.api_port = 22110;
    // The sealed bytes are binary, so they are encoded to be stored as text.
    journal.credential = base64::encode(*sealed);
    journal.anchor_ref = target.policy_ref;
    journal.context_revision = intent_revision;
    journal.udp_supported = udp_supported;
    journal.blocked = std::move(blocked).value();
    journal.proxy = std::move(proxy).value();
    // A fresh journal starts with the accepted policy equal to the launch target. Both come from
    // the written control, while anchor_ref above comes from the caller's target.
    journal.accepted = journal.launch_target = control.target;
    journal.desired_enabled = control.desired_enabled;
    journal.mode_revision = control.mode_revision;
    {
        // The lock is taken again because the first block released it.
        auto locked = pr::lock_program_routing_dir(*dir, clock);
        if (!locked) return locked.failure();
        if (auto written = pr::write_hot_publication(*dir, journal); !written) return written.failure();
    }

    // The listener starts only after the journal is written, so the journal for its token is
    // already on disk when it can first answer a request.
    auto listener = program_rule_source::spawn_rule_source_listener(std::move(socket).value(), *dir, binding.token,
                                                                    binding.authorization);
    if (!listener) return listener.failure();
    if (auto installed = program_rule_source::install_rule_source(binding.token, std::move(listener).value());
        !installed)
        return installed.failure();
    return binding;
}

void stop_rule_source_if_current(std::string_view token) {
    std::optional<program_rule_source::ServedRuleSource> taken;
    {
        // Nothing happens when the slot cannot be locked, is empty or holds another instance. A
        // second call with the same token is therefore harmless, since the first one emptied the
        // slot.
        auto slot = program_rule_source::rule_source_slot().lock();
        if (!slot || !**slot || (**slot)->instance != token) return;
        taken = std::exchange(**slot, std::nullopt);
    }
    // Stopping happens after the lock is released, so other users of the slot do not wait for the
    // listener to end.
    program_rule_source::stop_rule_source_listener(taken->listener);
}

LaunchProgramRules& LaunchProgramRules::operator=(LaunchProgramRules&& other) noexcept {
    if (this != &other) {
        // The source held so far is stopped before binding_ is overwritten, because its token is
        // needed to find it. Without the self-assignment check above, an object assigned to itself
        // would stop its own source.
        if (armed_) stop_rule_source_if_current(binding_.token);
        binding_ = std::move(other.binding_);
        frozen_ = std::move(other.frozen_);
        armed_ = std::exchange(other.armed_, false);
    }
    return *this;
}

LaunchProgramRules::~LaunchProgramRules() {
    // Default-constructed, moved-from and kept objects are not armed, so destroying them stops
    // nothing.
    if (armed_) stop_rule_source_if_current(binding_.token);
}

Result<LaunchProgramRules> prepare_launch_program_rules(std::uint64_t intent_revision,
                                                        const std::optional<ProgramPolicyTarget>& checked_target,
                                                        const runtime_state::ProxyNode& node, Clock& clock) {
    auto target = read_intent_program_policy_target(intent_revision, true, checked_target);
    if (!target) return target.failure();
    if (!*target) {
        auto frozen = freeze_disabled_program_policy();
        if (!frozen) return frozen.failure();
        *target = std::move(frozen).value();
    }
    // The node is probed before the rule source starts, so an unusable node fails while there is
    // no listener to clean up.
    auto udp = probe_node_udp_support(node);
    if (!udp) return udp.failure();
    auto binding = start_program_rule_source(**target, intent_revision, *udp, clock);
    if (!binding) return binding.failure();
    // From here on a failure stops the listener just started.
    LaunchProgramRules rules(std::move(binding).value(), {});
    // The settings are read through the binding's target, the same frozen policy the served rule
    // sets were compiled from, so the configuration and the rule source agree.
    auto frozen = read_launch_frozen_policy(rules.binding());
    if (!frozen) return frozen.failure();
    rules.set_frozen_settings(std::move(frozen).value());
    // Returning moves the guard into the result and disarms the local one, so leaving this
    // function does not stop the listener.
    return rules;
}

Result<pr::ProgramRoutingSettings> read_launch_frozen_policy(const ProgramRuleSourceBinding& binding) {
    auto dir = pr::resolve_program_routing_dir();
    if (!dir) return dir.failure();
    return pr::read_frozen_policy(*dir, binding.target);
}

kernel_config::ProgramRuleSourceEndpoint copy_rule_source_endpoint(const ProgramRuleSourceBinding& binding) {
    // The values are matched by position. Token and authorization are both strings, so swapping
    // them could go unnoticed.
    return {binding.token, binding.authorization, binding.port, binding.enabled};
}

namespace {

// The same file, compared component by component as Windows names it.
bool same_image(std::string_view a, std::string_view b) {
    return kp::normalize_core_path(a) == kp::normalize_core_path(b);
}

}  // namespace

Result<runtime_state::ProgramPolicyReceipt> write_program_rules_launch_evidence(
    const ProgramRuleSourceBinding& binding, std::uint64_t intent_revision, std::uint32_t pid,
    const platform::Path& kernel, const platform::Path& config, const Clock& clock) {
    auto before = kp::read_running_process_identity(pid);
    if (!before) return before.failure();
    // A process that is gone reads as an empty identity, which is kept apart from a read that
    // failed.
    if (!*before) return fail_code(program_rules_code::core_exited);
    auto kernel_text = kp::canonical_windows_path(kernel);
    if (!kernel_text) return kernel_text.failure();
    // These two hashes are of paths, not file contents: they show that the process runs from the
    // expected location. The contents are hashed separately for core_binary_hash.
    auto running_hash = kp::hash_executable_path((*before)->image_path);
    if (!running_hash) return running_hash.failure();
    auto kernel_hash = kp::hash_executable_path(*kernel_text);
    if (!kernel_hash) return kernel_hash.failure();
    if (*running_hash != *kernel_hash) return fail_code(program_rules_code::core_identity_changed);

    auto policy = read_launch_frozen_policy(binding);
    if (!policy) return policy.failure();
    runtime_state::ProgramPolicyReceipt receipt;
    receipt.target = binding.target;
    receipt.intent_revision = intent_revision;
    receipt.core_pid = pid;
    receipt.core_creation_time = std::to_string((*before)->creation_time);
    receipt.core_image_hash = *kernel_hash;
    auto binary = kp::hash_file_sha256(kernel);
    if (!binary) return binary.failure();
    receipt.core_binary_hash = std::move(binary).value();
    auto digest = kp::hash_file_sha256(config);
    if (!digest) return digest.failure();
    receipt.launch_config_digest = std::move(digest).value();
    receipt.loaded_at = timestamp::format_rfc3339_utc(clock.wall_now());
    receipt.evidence_kind = std::string(kLaunchEvidenceKind);
    receipt.enabled = policy->enabled;
    // Rules are counted by their own flag, even when the policy as a whole is disabled: three
    // rules with one switched off give 2.
    for (const auto& rule : policy->rules) receipt.enabled_rule_count += rule.enabled ? 1 : 0;
    receipt.unmatched_action = policy->unmatched_action;

    auto after = kp::read_running_process_identity(pid);
    if (!after) return after.failure();
    // Windows can reuse a pid, so the pid alone proves nothing. If the kernel ended during the
    // hashing and another process took its number, the creation time differs and no receipt is
    // written.
    if (!*after || (*after)->creation_time != (*before)->creation_time ||
        !same_image((*after)->image_path, (*before)->image_path))
        return fail_code(program_rules_code::core_identity_changed);

    auto dir = pr::resolve_program_routing_dir();
    if (!dir) return fail_code(program_rules_code::evidence_write_failed);
    // The same index is used by publish_launch_core_receipt to find the file, so the two must
    // change together.
    if (!write_file_atomically(pr::join_program_routing_control_paths(*dir)[2], receipt.to_launch_file_text()))
        return fail_code(program_rules_code::evidence_write_failed);
    return receipt;
}

Result<void> publish_launch_core_receipt(std::string_view token, const platform::Path& config) {
    auto dir = pr::resolve_program_routing_dir();
    if (!dir) return fail_code(program_rules_code::launch_evidence_unavailable);
    auto text = record_file::read_file_capped(pr::join_program_routing_control_paths(*dir)[2], kLaunchEvidenceLimit);
    // An oversized file has to be singled out first, because the next line reports every other
    // failed read, and an absent file, as unavailable.
    if (!text && text.code().common() == Errc::too_large) return fail_code(program_rules_code::launch_evidence_invalid);
    if (!text || !*text) return fail_code(program_rules_code::launch_evidence_unavailable);
    auto receipt = runtime_state::ProgramPolicyReceipt::deserialize(**text);
    if (!receipt) return fail_code(program_rules_code::launch_evidence_invalid);
    auto digest = kp::hash_file_sha256(config);
    if (!digest) return digest.failure();
    // A configuration rewritten since the evidence was taken no longer matches its digest, and the
    // journal is left untouched.
    if (*digest != receipt->launch_config_digest) return fail_code(program_rules_code::context_changed);
    return pr::update_hot_publication(*dir, [&](pr::Journal& journal) -> Result<void> {
        // A later launch owns a journal of another instance.
        if (journal.instance != token) return fail_code(program_rules_code::context_changed);
        journal.core = *receipt;
        return {};
    });
}

}  // namespace pyrrox::kernel_launch
