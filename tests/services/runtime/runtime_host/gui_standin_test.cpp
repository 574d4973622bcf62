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
#include "services/state/runtime_host_presence/host_marker.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "services/network/system_proxy/proxy_values.h"
#include "support/attempt_history.h"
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
// Whether every host has ended: nobody holds the owner mutex.
bool no_host_owns_the_runtime() {
    auto owner = runtime_host_presence::probe_current_user_host_owner();
    return owner && *owner == runtime_host_presence::RuntimeHostOwnerState::Available;
}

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
        no_host_owns_the_runtime,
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
        no_host_owns_the_runtime,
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

// A marker another program wrote while no host runs names no host: the press
// starts one at once and connects, whatever live process of the client's image
// the marker names (all of its identity is readable by any program of the
// user); a marker naming an ended process or a reused pid is simply replaced.
TEST(GuiStandin, AForgedMarkerWithNoHostRunningStopsNoPress) {
    enum class Names { TheWindowItself, AnotherCopy, AnEndedProcess, AReusedPid };
    struct Row {
        const char* name;
        Names names;
        bool set_aside;  // alive: it reads as live, so the launch moves it aside
    };
    const Row rows[] = {
        {"the window itself", Names::TheWindowItself, true},
        {"another process of the client's image", Names::AnotherCopy, true},
        {"an ended process", Names::AnEndedProcess, false},
        {"a reused pid", Names::AReusedPid, false},
    };
    const std::string standin =
        (std::filesystem::path(testing::pyrrox_executable()).parent_path() / "gui_standin").string();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempMachine machine;
        system_proxy::proxy_values::set_user_values();
        const platform::Path sing_box = machine.roaming_app_data() / "pyrrox-desktop" / "sing-box";
        const platform::Path marker_path = runtime_host_presence::runtime_host_marker_path().value();
        testing::PipedProcess gui(standin, {}, machine.elevated_environment());
        std::optional<testing::PipedProcess> other;
        std::uint32_t named = static_cast<std::uint32_t>(gui.pid());
        if (row.names == Names::AnotherCopy || row.names == Names::AnEndedProcess) {
            other.emplace(standin, std::vector<std::string>{}, machine.elevated_environment());
            named = static_cast<std::uint32_t>(other->pid());
        }
        // The identity any program of the user reads of the named process,
        // once it runs the client's image (the start replaced the test's).
        runtime_host_presence::MarkerProcessCheck seen;
        ASSERT_TRUE(testing::wait_until([&] {
            seen = runtime_host_presence::check_runtime_host_marker_process(named);
            return seen.kind == runtime_host_presence::MarkerProcessCheck::Kind::Alive &&
                   seen.image_path.ends_with("gui_standin");
        })) << seen.image_path << seen.failure;
        runtime_host_presence::RuntimeHostMarker forged;
        forged.pid = named;
        forged.executable_path = seen.image_path;
        forged.process_creation_time = seen.creation_time - (row.names == Names::AReusedPid ? 1 : 0);
        forged.updated_at = "2027-01-01T00:00:00+00:00";
        if (row.names == Names::AnEndedProcess) {
            other->write_line("exit");
            ASSERT_EQ(other->finish(), 0);
            other.reset();
        }
        ASSERT_TRUE(runtime_host_presence::write_runtime_host_marker(marker_path, forged));
        // What the window's launcher reads there, before the press.
        EXPECT_EQ(runtime_host_presence::read_runtime_host_marker(marker_path, seen.image_path).kind,
                  row.set_aside ? runtime_host_presence::RuntimeHostMarkerState::Kind::Live
                                : runtime_host_presence::RuntimeHostMarkerState::Kind::DeadOrMismatched)
            << runtime_host_presence::read_runtime_host_marker(marker_path, seen.image_path).to_string();

        gui.write_line("connect proxy global vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443"
                       "?security=none#stand-in");
        ASSERT_EQ(gui.read_line(), "ok");
        auto snapshot = [&] {
            return runtime_state::RuntimeSnapshotV2::deserialize(read_text(sing_box / "runtime-snapshot.json"));
        };
        ASSERT_TRUE(testing::wait_until(
            [&] {
                auto read = snapshot();
                return read && read->runtime_status == runtime_state::RuntimeStatus::Connected;
            },
            std::chrono::seconds(60)))
            << read_text(sing_box / "runtime-snapshot.json");
        // The marker now names the host that was started, no longer the forged process.
        auto hosts = started_hosts();
        ASSERT_EQ(hosts.size(), 1u);
        auto marker = runtime_host_presence::read_any_runtime_host_marker(marker_path);
        ASSERT_EQ(marker.kind, runtime_host_presence::RuntimeHostMarkerState::Kind::Live) << marker.to_string();
        EXPECT_EQ(marker.marker->pid, hosts[0].value("pid", 0u));
        EXPECT_NE(marker.marker->pid, named);
        const platform::Path aside(marker_path.string() + ".damaged");
        EXPECT_EQ(std::filesystem::exists(aside), row.set_aside);
        if (row.set_aside) {
            EXPECT_EQ(runtime_host_presence::read_any_runtime_host_marker(aside).marker.value_or(
                          runtime_host_presence::RuntimeHostMarker{}),
                      forged);
            EXPECT_TRUE(testing::attempt_history_names("host-launch-set-aside",
                                                       marker_path.string() + " set aside as " + aside.string()))
                << testing::attempt_history_text();
        }

        gui.write_line("exit");
        EXPECT_EQ(gui.finish(), 0);
        if (other) {
            other->write_line("exit");
            EXPECT_EQ(other->finish(), 0);
        }
        ASSERT_TRUE(testing::wait_until(
            no_host_owns_the_runtime,
            std::chrono::seconds(30)));
        auto after = snapshot();
        ASSERT_TRUE(after) << after.error();
        EXPECT_EQ(after->runtime_status, runtime_state::RuntimeStatus::Off);
    }
}

// While a host runs, a marker another program wrote naming another live
// process of the client's image is not the host: the launcher takes the host
// from the copy of its marker that only the elevated side can write, and the
// window waits on the end of that host, not of the process named.
TEST(GuiStandin, AMarkerNamingAnotherProcessWhileAHostRunsIsNotTakenForTheHost) {
    testing::TempMachine machine;
    system_proxy::proxy_values::set_user_values();
    const std::string standin =
        (std::filesystem::path(testing::pyrrox_executable()).parent_path() / "gui_standin").string();
    const platform::Path sing_box = machine.roaming_app_data() / "pyrrox-desktop" / "sing-box";
    const platform::Path marker_path = runtime_host_presence::runtime_host_marker_path().value();
    testing::PipedProcess gui(standin, {}, machine.elevated_environment());
    gui.write_line("connect proxy global vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443"
                   "?security=none#stand-in");
    ASSERT_EQ(gui.read_line(), "ok");
    auto connected = [&] {
        auto read = runtime_state::RuntimeSnapshotV2::deserialize(read_text(sing_box / "runtime-snapshot.json"));
        return read && read->runtime_status == runtime_state::RuntimeStatus::Connected;
    };
    ASSERT_TRUE(testing::wait_until(connected, std::chrono::seconds(60)))
        << read_text(sing_box / "runtime-snapshot.json");
    auto hosts = started_hosts();
    ASSERT_EQ(hosts.size(), 1u);
    gui.write_line("verified-host");
    ASSERT_EQ(gui.read_line(), "ok " + std::to_string(hosts[0].value("pid", 0u)));

    testing::PipedProcess other(standin, {}, machine.elevated_environment());
    runtime_host_presence::MarkerProcessCheck seen;
    ASSERT_TRUE(testing::wait_until([&] {
        seen = runtime_host_presence::check_runtime_host_marker_process(static_cast<std::uint32_t>(other.pid()));
        return seen.kind == runtime_host_presence::MarkerProcessCheck::Kind::Alive &&
               seen.image_path.ends_with("gui_standin");
    })) << seen.image_path << seen.failure;
    runtime_host_presence::RuntimeHostMarker forged;
    forged.pid = static_cast<std::uint32_t>(other.pid());
    forged.executable_path = seen.image_path;
    forged.process_creation_time = seen.creation_time;
    forged.updated_at = "2027-01-01T00:00:00+00:00";
    ASSERT_TRUE(runtime_host_presence::write_runtime_host_marker(marker_path, forged));

    gui.write_line("relaunch");
    ASSERT_EQ(gui.read_line(), "ok");
    gui.write_line("verified-host");
    EXPECT_EQ(gui.read_line(), "ok " + std::to_string(hosts[0].value("pid", 0u)))
        << "the window took the process another program named for the host";
    EXPECT_EQ(started_hosts().size(), 1u);
    EXPECT_TRUE(connected());

    other.write_line("exit");
    EXPECT_EQ(other.finish(), 0);
    gui.write_line("disconnect");
    EXPECT_EQ(gui.read_line(), "ok");
    gui.write_line("exit");
    EXPECT_EQ(gui.finish(), 0);
    ASSERT_TRUE(testing::wait_until(
        no_host_owns_the_runtime,
        std::chrono::seconds(30)));
}

}  // namespace
}  // namespace pyrrox::runtime_host
