// A temporary machine with a hot publication whose rules have fully reached
// the running kernel: a frozen policy applied in both slots, acknowledged,
// the mode confirmed, a running copy of a program as the kernel and a runtime
// state of the journal's TUN session. Each test changes what it is about.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "foundation/timestamp.h"
#include "runtime_state/persisted_state.h"
#include "services/kernel/kernel_process/core_identity.h"
#include "services/program_routing/rules/acceptance.h"
#include "services/program_routing/rules/compiler.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/hot_status.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/policy_hash.h"
#include "services/program_routing/rules/publication.h"
#include "services/program_routing/rules/policy_files.h"
#include "support/fake_time.h"
#include "support/running_copy.h"
#include "support/temp_machine.h"

namespace pyrrox::program_routing::test {

// Builds records that agree with one another: two frozen policies, a live process as the kernel, a
// receipt taken from that process, a journal made from these and a runtime state. SetUp fills
// journal_ and state_ in memory, and status() stores the journal before it asks for the status, so
// a test edits the members first and calls status() last. A control reaches the disk through
// accept(); control_for() copies its context from journal_ as it is at that moment.
inline constexpr std::string_view kStatusInstance = "3b2f6c1e-8d4a-4f7b-9c2e-1a5d7e9f0b3c";
inline constexpr std::string_view kStatusAppliedAt = "2025-03-04T05:00:00+00:00";

// Two rules, the second disabled, "proxy" for what no rule matches.
inline ProgramRoutingSettings status_settings(std::string path) {
    ProgramRule on;
    on.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    on.enabled = true;
    on.display_name = "tool.exe";
    on.match_kind = ProgramMatchKind::ExecutablePath;
    on.match_value = std::move(path);
    on.action = ProgramRuleAction::Direct;
    ProgramRule off = on;
    off.id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    off.enabled = false;
    off.display_name = "other.exe";
    off.match_value = R"(C:\Other\other.exe)";
    // The validated form is returned, not the input, because read_frozen_policy refuses settings
    // that are not normalised.
    auto valid = validate_program_routing_settings({true, ProgramRuleAction::Proxy, {on, off}});
    // Throws because gtest's fatal assertions need a function that returns void.
    if (!valid) throw std::runtime_error(valid.error());
    return *valid;
}

class HotStatusMachine : public ::testing::Test {
protected:
    void SetUp() override {
        auto resolved = resolve_program_routing_dir();
        ASSERT_TRUE(resolved) << resolved.error();
        dir_ = *resolved;
        applied_ = freeze(status_settings(R"(C:\Tools\tool.exe)"), "5f0c8a2e-7b1d-4c3e-9a6f-2d8e1b4c7a90", 4);
        next_ = freeze(status_settings(R"(C:\Tools\next.exe)"), "a1b2c3d4-0000-4000-8000-000000000002", 5);

        kernel_ = std::make_unique<testing::RunningCopy>(machine_.root() / "drive_c" / "Pyrrox" / "sing-box.exe");
        runtime_state::ProgramPolicyReceipt core;
        core.target = applied_;
        // The same 7 stands in journal_.context_revision and in both intent revisions of state_;
        // changing one alone breaks their agreement.
        core.intent_revision = 7;
        // Process id and creation time come from the live copy. They belong together, since the
        // system can give a used id to another process.
        core.core_pid = kernel_->pid();
        core.core_creation_time = std::to_string(kernel_->creation_time());
        core.core_image_hash = *kernel_process::hash_executable_path(R"(C:\Pyrrox\sing-box.exe)");
        core.core_binary_hash = std::string(64, 'd');
        core.launch_config_digest = std::string(64, 'e');
        core.loaded_at = "2025-03-04T04:59:00+00:00";
        core.evidence_kind = "launch";
        core.enabled = true;

        // Compiled from the policy file read back, so the slots and the hash in journal_.applied
        // belong to applied_ and not to next_.
        const Content content = compile_program_predicate(*read_frozen_policy(dir_, applied_), false);
        journal_.instance = std::string(kStatusInstance);
        journal_.revision = 12;
        journal_.port = 40123;
        journal_.anchor_ref = applied_.policy_ref;
        journal_.context_revision = 7;
        journal_.core = core;
        // Needs journal_.instance, set above, because the slot is built for that instance.
        journal_.blocked = *build_publication_slot(journal_.instance, SlotName::Blocked, content.blocked, time_);
        journal_.proxy = *build_publication_slot(journal_.instance, SlotName::Proxy, content.proxy, time_);
        journal_.blocked.offered = journal_.blocked.acknowledged = true;
        journal_.proxy.offered = journal_.proxy.acknowledged = true;
        journal_.accepted = journal_.launch_target = applied_;
        journal_.applied = Applied{{}, applied_, content.hash, std::string(kStatusAppliedAt)};
        journal_.desired_enabled = true;
        // The same revision 1 is repeated as confirmed and in cleanup; raising this one alone
        // leaves the confirmation behind.
        journal_.mode_revision = 1;
        journal_.confirmed_enabled = true;
        journal_.confirmed_mode_revision = 1;
        journal_.cleanup.mode_revision = 1;

        state_.desired_running = true;
        state_.session_active = true;
        state_.proxy_type = runtime_state::ProxyType::Tun;
        state_.intent_revision = 7;
        state_.applied_intent_revision = 7;
    }

    ProgramPolicyTarget freeze(const ProgramRoutingSettings& settings, std::string_view operation,
                               std::uint64_t revision) {
        return test::freeze_saved_settings(dir_, settings, operation, revision, time_, time_);
    }

    // A control of the journal's context choosing `target`, written `age` before now.
    Control control_for(const ProgramPolicyTarget& target, std::chrono::seconds age) const {
        Control control;
        control.anchor_ref = journal_.anchor_ref;
        control.anchor = applied_;
        control.context_revision = journal_.context_revision;
        control.target = target;
        control.desired_enabled = journal_.desired_enabled;
        control.mode_revision = journal_.mode_revision;
        // Counted back from the fake clock, so a larger age gives an earlier time, and a test can
        // advance time_ to age the control further.
        control.updated_at = timestamp::format_rfc3339_utc(time_.wall_now() - age);
        return control;
    }

    // A rebuild after the change to the applied target: selected, 5 flows
    // matched, 3 closed, 1 skipped, nothing pending.
    RuleRebuild rebuild_to_applied() const {
        RuleRebuild r;
        r.batch_id = "sha256:" + std::string(64, 'a');
        // The change runs from next_ to applied_, so the rebuild ends at the policy that the
        // journal holds as applied.
        r.baseline = next_;
        r.target = applied_;
        r.mode_revision = 1;
        // Reads the receipt in journal_, so a test that clears it must not call this afterwards.
        r.core = *journal_.core;
        r.selected = true;
        r.matched = 5;
        r.closed = 3;
        r.skipped = 1;
        return r;
    }
    static FlowIdentity pending_flow() {
        // The flow starts six minutes after kStatusAppliedAt. Its id f1 is no UUID, so
        // build_flow_identity would not produce it.
        return FlowIdentity{{}, "f1", R"(C:\Tools\tool.exe)", "2025-03-04T05:06:00+00:00", "tcp"};
    }

    void store(const Journal& journal) {
        auto written = write_hot_publication(dir_, journal);
        ASSERT_TRUE(written) << written.error();
    }
    void accept(Control control) {
        auto written = write_acceptance_control(dir_, control);
        ASSERT_TRUE(written) << written.error();
    }
    // The status of `journal_` as stored now, for `state_`.
    Result<std::optional<ProgramRulesStatus>> status() {
        // Runs on each call, so edits to journal_ since the last one take effect. A failed write
        // marks the test as failed but returns from store() alone, and the status is still built.
        store(journal_);
        return build_program_rules_status(state_, time_, time_);
    }

    // Declared before kernel_, so that destruction, which runs in reverse order, takes the running
    // copy first and the machine whose folder holds its executable afterwards.
    testing::TempMachine machine_;
    testing::FakeTime time_;
    Path dir_;
    ProgramPolicyTarget applied_, next_;
    std::unique_ptr<testing::RunningCopy> kernel_;
    Journal journal_;
    runtime_state::PersistedRuntimeState state_;
};

}  // namespace pyrrox::program_routing::test
