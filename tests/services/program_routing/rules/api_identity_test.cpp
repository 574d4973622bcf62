// The proven kernel identity: its key, its freshness on a fake monotonic clock,
// and the control-API confirmation that falls back on it when the owner tables
// find nobody: each step that must hold, broken one at a time. Nothing listens
// on the configured control-API port here, which the kernel_ports lock keeps so.
#include "services/program_routing/rules/api_identity.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/sha256.h"
#include "platform/sim/faults.h"
#include "services/kernel/live_capture/live_context.h"
#include "services/kernel/kernel_process/core_identity.h"
#include "services/program_routing/rules/api_owner.h"
#include "services/state/runtime_state_store/state_fixture.h"
#include "support/fake_time.h"
#include "support/running_copy.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::program_routing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ts = runtime_state_store::testing_support;
using platform::sim::FaultKind;

constexpr std::string_view kIdentityInstance = "3b2f6c1e-8d4a-4f7b-9c2e-1a5d7e9f0b3c";
constexpr std::uint64_t kContextRevision = 7;
constexpr std::uint16_t kConfiguredApiPort = 22110;
const std::string kLaunchConfig = R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:22110"}}})";

Journal journal_with_core() {
    Journal journal;
    journal.instance = std::string(kIdentityInstance);
    journal.port = 40123;
    journal.api_port = kConfiguredApiPort;
    journal.context_revision = kContextRevision;
    ProgramPolicyReceipt core;
    core.core_pid = 4100;
    core.core_creation_time = "133860000000000000";
    core.core_image_hash = std::string(64, 'a');
    core.core_binary_hash = std::string(64, 'b');
    core.launch_config_digest = sha256_hex(kLaunchConfig);
    journal.core = core;
    return journal;
}

TEST(ApiIdentityEvidence, TheKeyIsTheJournalsInstanceAndItsCore) {
    Journal journal = journal_with_core();
    auto key = api_identity_key(journal);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, (ApiIdentityKey{std::string(kIdentityInstance), 7, 22110, 4100, "133860000000000000",
                                    std::string(64, 'a'), std::string(64, 'b'), sha256_hex(kLaunchConfig)}));
    journal.core.reset();
    EXPECT_FALSE(api_identity_key(journal));
}

TEST(ApiIdentityEvidence, FreshForAtMostTwoWholeSecondsBelowTheMaximum) {
    testing::FakeTime time;
    const Journal journal = journal_with_core();
    EXPECT_FALSE(is_api_identity_evidence_fresh(journal, 3, time)) << "nothing stored yet";
    ASSERT_TRUE(store_api_identity_key(*api_identity_key(journal), time));

    struct AgeCase {
        std::chrono::milliseconds age;
        std::uint64_t maximum;
        bool fresh;
    };
    const std::vector<AgeCase> cases = {
        {0ms, 1, true},     {999ms, 1, true},   {1000ms, 1, false}, {2500ms, 3, true},
        {2999ms, 3, true},  {3000ms, 3, false}, {2999ms, 9, true},  {3000ms, 9, false},
        {0ms, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.age.count()) + " ms, maximum " + std::to_string(c.maximum));
        testing::FakeTime at;
        ASSERT_TRUE(store_api_identity_key(*api_identity_key(journal), at));
        at.advance(c.age);
        EXPECT_EQ(is_api_identity_evidence_fresh(journal, c.maximum, at), c.fresh);
    }

    struct KeyCase {
        const char* field;
        std::function<void(Journal&)> change;
    };
    const std::vector<KeyCase> changes = {
        {"instance", [](Journal& j) { j.instance = "0f8fad5b-d9cb-469f-a165-70867728950e"; }},
        {"contextRevision", [](Journal& j) { j.context_revision = 8; }},
        {"apiPort", [](Journal& j) { j.api_port = 22111; }},
        {"corePid", [](Journal& j) { j.core->core_pid = 4101; }},
        {"coreCreationTime", [](Journal& j) { j.core->core_creation_time = "133860000000000001"; }},
        {"coreImageHash", [](Journal& j) { j.core->core_image_hash = std::string(64, 'A'); }},
        {"coreBinaryHash", [](Journal& j) { j.core->core_binary_hash = std::string(64, 'c'); }},
        {"launchConfigDigest", [](Journal& j) { j.core->launch_config_digest = std::string(64, '0'); }},
        {"no core", [](Journal& j) { j.core.reset(); }},
    };
    testing::FakeTime now;
    ASSERT_TRUE(store_api_identity_key(*api_identity_key(journal), now));
    for (const auto& c : changes) {
        SCOPED_TRACE(c.field);
        Journal other = journal;
        c.change(other);
        EXPECT_FALSE(is_api_identity_evidence_fresh(other, 3, now));
    }
    EXPECT_TRUE(is_api_identity_evidence_fresh(journal, 3, now)) << "the stored key itself still is";
}

// A machine on which the owner check finds nobody on the configured port and
// everything behind the fallback holds: a kernel process, its journal, the
// settled "tun" connection, the launch configuration and fresh evidence.
class ConfirmationMachine {
public:
    ConfirmationMachine() {
        kernel_ = std::make_unique<testing::RunningCopy>(machine_.root() / "drive_c" / "Pyrrox" / "sing-box.exe");
        journal_ = journal_with_core();
        journal_.core->core_pid = kernel_->pid();
        journal_.core->core_creation_time = std::to_string(kernel_->creation_time());
        journal_.core->core_image_hash = *kernel_process::hash_executable_path(R"(C:\Pyrrox\sing-box.exe)");
        journal_.blocked = *build_publication_slot(journal_.instance, SlotName::Blocked, Predicate::never(), time_);
        journal_.proxy = *build_publication_slot(journal_.instance, SlotName::Proxy, Predicate::never(), time_);
        intent_ = ts::sample_intent(kContextRevision);
        intent_.proxy_type = runtime_state::ProxyType::Tun;
        snapshot_ = ts::sample_snapshot(kContextRevision);
        ts::write_text(config_path(), kLaunchConfig);
    }

    // Lays the journal and the runtime state down and stores the journal's key.
    void settle() {
        ASSERT_TRUE(write_hot_publication(*resolve_program_routing_dir(), journal_));
        ASSERT_TRUE(runtime_state_store::write_runtime_intent(state_paths().intent, intent_));
        ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(state_paths().snapshot, snapshot_));
        if (auto key = api_identity_key(journal_)) {
            ASSERT_TRUE(store_api_identity_key(*key, time_));
        }
    }

    fs::path data_dir() const { return machine_.roaming_app_data() / "pyrrox-desktop" / "sing-box"; }
    fs::path config_path() const { return data_dir() / "sing-box-config.json"; }
    runtime_state_store::RuntimeStatePaths state_paths() const { return runtime_state_store::runtime_state_paths_in(data_dir()); }
    std::uint32_t kernel_pid() const { return kernel_->pid(); }

    testing::TempMachine machine_;
    testing::FakeTime time_;
    std::unique_ptr<testing::RunningCopy> kernel_;
    Journal journal_;
    runtime_state::RuntimeIntentV2 intent_;
    runtime_state::RuntimeSnapshotV2 snapshot_;
};

TEST(ControlApiConfirmation, ALimitedCheckIsConfirmedOnlyWhenEveryStepHolds) {
    {
        ConfirmationMachine m;
        m.settle();
        ASSERT_EQ(observe_api_port_owner(m.kernel_pid(), kConfiguredApiPort), ApiOwnerVerdict::limited)
            << "something listens on the configured port";
        EXPECT_TRUE(confirm_control_api_owner(m.kernel_pid(), kConfiguredApiPort, m.time_));
    }

    struct StepCase {
        const char* what;
        std::function<void(ConfirmationMachine&)> before;  // changes what settle() lays down
        std::function<void(ConfirmationMachine&)> after;   // changes the settled machine
        std::uint16_t port = kConfiguredApiPort;
        bool other_pid = false;
    };
    const std::vector<StepCase> cases = {
        {"no journal", nullptr,
         [](ConfirmationMachine&) { fs::remove(join_program_routing_control_paths(*resolve_program_routing_dir())[1]); }},
        {"a journal naming another port, asked for it", [](ConfirmationMachine& m) { m.journal_.api_port = 22111; },
         nullptr, 22111},
        {"asked for another port than the journal's", nullptr, nullptr, 22111},
        {"no core", [](ConfirmationMachine& m) { m.journal_.core.reset(); }, nullptr},
        {"the core is another pid", nullptr, nullptr, kConfiguredApiPort, true},
        {"not tun", [](ConfirmationMachine& m) { m.snapshot_.actual_proxy_type = runtime_state::ProxyType::Proxy; },
         nullptr},
        {"not settled at the journal's revision", [](ConfirmationMachine& m) { m.intent_.revision = 8; }, nullptr},
        {"stale evidence", nullptr, [](ConfirmationMachine& m) { m.time_.advance(3s); }},
        {"another process", [](ConfirmationMachine& m) { m.journal_.core->core_creation_time = "1"; }, nullptr},
        {"the kernel ended", nullptr, [](ConfirmationMachine& m) { m.kernel_->stop(); }},
        {"a configuration digest that differs", nullptr,
         [](ConfirmationMachine& m) { ts::write_text(m.config_path(), kLaunchConfig + " "); }},
        {"the configuration cannot be read", nullptr, [](ConfirmationMachine& m) { fs::remove(m.config_path()); }},
        {"a conflict on the second check", nullptr,
         [](ConfirmationMachine& m) {
             // The digest's open comes between the two checks.
             auto spec = testing::fault("CreateFileW", FaultKind::ChangeBefore, 0, m.config_path().string());
             spec.change = {"tcp", "add", "listen", "0.0.0.0:22110", "--pid", "4242"};
             testing::inject_fault(spec.nth(1));
         }},
        {"the configuration gone before the last step", nullptr,
         [](ConfirmationMachine& m) {
             // The intent is read three times: at the port step, for the
             // digest and last; it is gone just before the last read.
             const fs::path intent = m.state_paths().intent;
             auto spec = testing::fault("CreateFileW", FaultKind::ChangeBefore, 0, intent.string());
             ASSERT_TRUE(platform::sim::add_change_hook(spec.nth(3), [intent] { fs::remove(intent); }));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConfirmationMachine m;
        if (c.before) c.before(m);
        m.settle();
        if (c.after) c.after(m);
        const std::uint32_t pid = c.other_pid ? m.kernel_pid() + 1 : m.kernel_pid();
        EXPECT_FALSE(confirm_control_api_owner(pid, c.port, m.time_));
    }
}

TEST(ControlApiConfirmation, TheOwnerTablesDecideBeforeAnyFallback) {
    ConfirmationMachine m;
    // No journal, no runtime state, no evidence: only the tables speak.
    testing::set_tcp_owner_rows({{kConfiguredApiPort, "::", m.kernel_pid()}});
    EXPECT_TRUE(confirm_control_api_owner(m.kernel_pid(), kConfiguredApiPort, m.time_));
    EXPECT_FALSE(confirm_control_api_owner(0, kConfiguredApiPort, m.time_)) << "an expected pid of 0";
    m.settle();
    testing::set_tcp_owner_rows({{kConfiguredApiPort, "127.0.0.1", 4242}});
    EXPECT_FALSE(confirm_control_api_owner(m.kernel_pid(), kConfiguredApiPort, m.time_)) << "a conflict is final";
}

}  // namespace
}  // namespace pyrrox::program_routing
