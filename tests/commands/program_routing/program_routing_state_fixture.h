// What the state view, switch and retry tests share: the save machine with a
// first saved and frozen revision (the launch's target), a staged runtime
// intent and snapshot, the journal and control a TUN launch's rule source
// writes, and a stand-in kernel process that the journal's receipt names.
#pragma once

#include <functional>
#include <memory>

#include "commands/program_routing/program_routing_hand_over.h"
#include "program_routing_save_fixture.h"
#include "services/recovery/kernel_launch/launch_program_rules.h"
#include "services/kernel/kernel_process/core_identity.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/journal.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "support/running_copy.h"

namespace pyrrox::commands::program_routing::test {

namespace store = pyrrox::program_routing;
using runtime_state::ProxyType;
using runtime_state::RuntimeStatus;
using runtime_state::RuntimeSnapshotV2;

inline constexpr std::uint64_t kRoutingIntent = 7;

class RoutingMachine : public SaveMachine {
protected:
    void SetUp() override {
        SaveRequest first = request(settings_with(true, {"a.exe"}), 0);
        first.freeze_for_apply = true;
        auto outcome = commit_program_routing_save(first, ProxyType::Tun, time_, time_);
        ASSERT_TRUE(outcome && outcome->frozen_target) << outcome.error();
        launched_ = *outcome->frozen_target;
    }
    void TearDown() override {
        if (source_) kernel_launch::stop_rule_source_if_current(source_->token);
    }

    // The intent at `revision` and a snapshot that applied it: an active
    // "connected" session of `type` unless `snapshot` changes that.
    void stage(bool running, ProxyType type, std::optional<ProgramPolicyTarget> target,
               const std::function<void(RuntimeSnapshotV2&)>& snapshot = {}, std::uint64_t revision = kRoutingIntent) {
        auto paths = runtime_state_store::runtime_state_paths();
        ASSERT_TRUE(paths) << paths.error();
        ASSERT_TRUE(runtime_state_store::create_runtime_state_dir(*paths));
        runtime_state::RuntimeIntentV2 intent;
        intent.revision = revision;
        intent.desired_running = running;
        intent.proxy_type = type;
        intent.program_policy_target = std::move(target);
        intent.updated_at = "2025-03-04T05:06:07+00:00";
        ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths->intent, intent));
        RuntimeSnapshotV2 staged;
        staged.applied_intent_revision = revision;
        staged.session_active = running;
        staged.actual_proxy_type = type;
        staged.runtime_status = running ? RuntimeStatus::Connected : RuntimeStatus::Off;
        staged.updated_at = "2025-03-04T05:06:09+00:00";
        if (snapshot) snapshot(staged);
        ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(paths->snapshot, staged));
    }
    void stage_tun() { stage(true, ProxyType::Tun, launched_); }

    // The journal and control a TUN launch of `launched_` writes.
    void launch() {
        auto source = kernel_launch::start_program_rule_source(launched_, kRoutingIntent, false, time_);
        ASSERT_TRUE(source) << source.error();
        source_ = std::move(source).value();
    }
    // A kernel process that the journal names as its own, so that the
    // journal describes the running kernel.
    void run_kernel() {
        kernel_ = std::make_unique<pyrrox::testing::RunningCopy>(machine_.root() / "drive_c" / "Pyrrox" /
                                                                 "sing-box.exe");
        runtime_state::ProgramPolicyReceipt receipt;
        receipt.target = launched_;
        receipt.intent_revision = kRoutingIntent;
        receipt.core_pid = kernel_->pid();
        receipt.core_creation_time = std::to_string(kernel_->creation_time());
        receipt.core_image_hash = *kernel_process::hash_executable_path(R"(C:\Pyrrox\sing-box.exe)");
        change_journal([&](store::Journal& j) { j.core = receipt; });
    }
    void change_journal(const std::function<void(store::Journal&)>& change) {
        auto changed = store::update_hot_publication(
            dir(),
            [&](store::Journal& j) -> Result<void> {
                change(j);
                return {};
            },
            time_, time_);
        ASSERT_TRUE(changed) << changed.error();
    }

    fs::path control_path() const { return store::join_program_routing_control_paths(dir())[0]; }
    fs::path journal_path() const { return store::join_program_routing_control_paths(dir())[1]; }
    std::string control_bytes() const { return fs::exists(control_path()) ? read_bytes(control_path()) : "<absent>"; }
    std::string journal_bytes() const { return fs::exists(journal_path()) ? read_bytes(journal_path()) : "<absent>"; }
    store::Control control() { return **store::read_acceptance_control(dir()); }
    store::Journal journal() { return **store::read_hot_publication(dir()); }
    // A save of `settings` on top of the current revision, frozen or not.
    SaveOutcome committed(const ProgramRoutingSettings& settings, bool freeze = false) {
        SaveRequest r = request(settings, current_revision());
        r.freeze_for_apply = freeze;
        auto outcome = commit_program_routing_save(r, ProxyType::Tun, time_, time_);
        if (!outcome) throw std::runtime_error(outcome.error());
        return std::move(outcome).value();
    }

    ProgramPolicyTarget launched_;
    std::optional<kernel_launch::ProgramRuleSourceBinding> source_;
    std::unique_ptr<pyrrox::testing::RunningCopy> kernel_;
};

}  // namespace pyrrox::commands::program_routing::test
