// The GUI stand-in starts a real runtime host process through the launcher:
// the host passes its checks, takes the owner mutex, announces itself, passes
// the startup recovery gate and, with nothing to run, ends after its idle
// passes with exit code 0.
#include <gtest/gtest.h>

#include <filesystem>

#include "services/state/runtime_state_store/state_fixture.h"
#include "platform/sim/process_journal.h"
#include "runtime_state/intent_snapshot.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "services/network/system_proxy/proxy_values.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::runtime_host {
namespace {

using runtime_state_store::testing_support::read_text;

std::vector<std::string> run_logs(const platform::Path& logs) {
    std::vector<std::string> texts;
    if (!std::filesystem::exists(logs)) return texts;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        if (entry.path().filename().string().starts_with("runtime-host-")) texts.push_back(read_text(entry.path()));
    }
    return texts;
}

// The runtime hosts the machine started, from its process journal.
std::vector<nlohmann::json> started_hosts() {
    std::vector<nlohmann::json> hosts;
    auto records = platform::sim::process_records();
    if (!records) return hosts;
    const nlohmann::json& list = records->is_object() ? (*records)["processes"] : *records;
    for (const auto& record : list) {
        auto arguments = record.value("arguments", nlohmann::json::array());
        if (!arguments.empty() && arguments[0] == "--runtime-host") hosts.push_back(record);
    }
    return hosts;
}

TEST(GuiStandin, HostStartedForADisconnectPassesTheGateIdlesAndLeavesCleanly) {
    testing::TempMachine machine;
    // A user's machine has its Internet Settings; the host's clean-up reads them.
    system_proxy::proxy_values::set_user_values();
    // Built beside pyrrox, as the GUI's own executable would be.
    const std::string standin =
        (std::filesystem::path(testing::pyrrox_executable()).parent_path() / "gui_standin").string();
    testing::PipedProcess gui(standin, {}, machine.elevated_environment());

    // The host runs for its ten idle passes, so the launcher sees it acknowledged.
    gui.write_line("disconnect");
    ASSERT_EQ(gui.read_line(), "ok");

    const platform::Path sing_box = machine.roaming_app_data() / "pyrrox-desktop" / "sing-box";
    const platform::Path logs = machine.roaming_app_data() / "pyrrox-desktop" / "logs";
    auto hosts = started_hosts();
    ASSERT_EQ(hosts.size(), 1u);
    const auto& host = hosts[0];
    const std::string sid = machine.store("machine").value("userSid", "");
    EXPECT_TRUE(host.value("elevated", false));
    // An elevated GUI starts the host itself: detached, without a console
    // window, in a process group of its own, every standard stream on the
    // null device.
    EXPECT_EQ(host.value("creationFlags", 0u), 0x08000208u);
    EXPECT_EQ(host["standardStreams"], (nlohmann::json{{"input", "null"}, {"output", "null"}, {"error", "null"}}));
    auto arguments = host["arguments"];
    ASSERT_EQ(arguments.size(), 3u);
    EXPECT_EQ(arguments[1], "--runtime-host-expected-caller-sid=" + sid);
    // The stand-in itself is the parent the host watches.
    EXPECT_TRUE(arguments[2].get<std::string>().starts_with(
        "--runtime-host-parent=" + std::to_string(host.value("parent", 0u)) + ":"))
        << arguments[2];

    // About nine seconds of idle passes, then the exit path and the owner mutex freed.
    ASSERT_TRUE(testing::wait_until(
        [&] {
            auto owner = runtime_host_presence::probe_current_user_host_owner();
            return owner && *owner == runtime_host_presence::RuntimeHostOwnerState::Available;
        },
        std::chrono::seconds(90)));

    // Startup recovery ran and allowed automatic recovery.
    auto report = recovery_records::StartupRecoveryReport::deserialize(read_text(sing_box / "startup-recovery-report.json"));
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->allow_auto_recovery);
    // A host that succeeds (exit code 0) leaves no run log and no fatal snapshot:
    // the runtime stays off and the disconnect's revision is applied.
    EXPECT_TRUE(run_logs(logs).empty());
    auto snapshot = runtime_state::RuntimeSnapshotV2::deserialize(read_text(sing_box / "runtime-snapshot.json"));
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->runtime_status, runtime_state::RuntimeStatus::Off);
    EXPECT_EQ(snapshot->failure_reason, std::nullopt);
    EXPECT_EQ(snapshot->applied_intent_revision, 1u);
    // The host removed its marker on the way out, and left the intent alone.
    EXPECT_FALSE(std::filesystem::exists(sing_box / "runtime-host.json"));
    auto intent = runtime_state::RuntimeIntentV2::deserialize(read_text(sing_box / "runtime-intent.json"));
    ASSERT_TRUE(intent) << intent.error();
    EXPECT_EQ(intent->revision, 1u);
    EXPECT_FALSE(intent->desired_running);

    gui.write_line("exit");
    EXPECT_EQ(gui.finish(), 0);
}

// A host applying a connection whose GUI goes away withdraws the GUI's intent
// (the next revision, not running), stops the runtime and leaves with exit code 0.
TEST(GuiStandin, HostWhoseGuiExitsWithdrawsTheIntentAndStopsTheRuntime) {
    testing::TempMachine machine;
    system_proxy::proxy_values::set_user_values();
    const std::string standin =
        (std::filesystem::path(testing::pyrrox_executable()).parent_path() / "gui_standin").string();
    const platform::Path sing_box = machine.roaming_app_data() / "pyrrox-desktop" / "sing-box";
    const platform::Path logs = machine.roaming_app_data() / "pyrrox-desktop" / "logs";
    auto snapshot = [&] {
        return runtime_state::RuntimeSnapshotV2::deserialize(read_text(sing_box / "runtime-snapshot.json"));
    };

    testing::PipedProcess gui(standin, {}, machine.elevated_environment());
    gui.write_line("connect proxy global vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443"
                   "?security=none#stand-in");
    ASSERT_EQ(gui.read_line(), "ok");
    ASSERT_TRUE(testing::wait_until(
        [&] {
            auto read = snapshot();
            return read && read->applied_intent_revision == 1 &&
                   read->runtime_status == runtime_state::RuntimeStatus::Connected;
        },
        std::chrono::seconds(60)))
        << read_text(sing_box / "runtime-snapshot.json");

    // The GUI ends; the host finds its parent gone at its next pass.
    gui.write_line("exit");
    EXPECT_EQ(gui.finish(), 0);
    ASSERT_TRUE(testing::wait_until(
        [&] {
            auto owner = runtime_host_presence::probe_current_user_host_owner();
            return owner && *owner == runtime_host_presence::RuntimeHostOwnerState::Available;
        },
        std::chrono::seconds(30)));

    auto intent = runtime_state::RuntimeIntentV2::deserialize(read_text(sing_box / "runtime-intent.json"));
    ASSERT_TRUE(intent) << intent.error();
    EXPECT_EQ(intent->revision, 2u);
    EXPECT_FALSE(intent->desired_running);
    // Every other field as the GUI staged it.
    EXPECT_TRUE(intent->active_node_id && intent->active_node_id->starts_with("standin-"));
    EXPECT_EQ(intent->proxy_type, runtime_state::ProxyType::Proxy);
    auto after = snapshot();
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->runtime_status, runtime_state::RuntimeStatus::Off);
    EXPECT_EQ(after->applied_intent_revision, 2u);
    EXPECT_TRUE(run_logs(logs).empty());
    EXPECT_FALSE(std::filesystem::exists(sing_box / "runtime-host.json"));
}

}  // namespace
}  // namespace pyrrox::runtime_host
