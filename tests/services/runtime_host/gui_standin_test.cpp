// The GUI stand-in starts a real runtime host process through the launcher:
// the host passes its checks, takes the owner mutex, announces itself and runs
// its main loop, which ends at the startup recovery gate this build cannot
// pass yet, leaving its fatal snapshot and a run log line.
#include <gtest/gtest.h>

#include <filesystem>

#include "../runtime_state_store/state_fixture.h"
#include "platform/sim/process_journal.h"
#include "runtime_state/intent_snapshot.h"
#include "services/runtime_host_presence/host_mutex.h"
#include "services/system_proxy/proxy_values.h"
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

TEST(GuiStandin, LaunchedHostEndsAtTheStartupRecoveryGate) {
    testing::TempMachine machine;
    // A user's machine has its Internet Settings; the host's clean-up reads them.
    system_proxy::proxy_values::set_user_values();
    // Built beside pyrrox, as the GUI's own executable would be.
    const std::string standin =
        (std::filesystem::path(testing::pyrrox_executable()).parent_path() / "gui_standin").string();
    testing::PipedProcess gui(standin, {}, machine.elevated_environment());

    gui.write_line("disconnect");
    // A host of this build holds the owner mutex and a live marker from its
    // marker write until its exit clean-up ends; a launcher that looks in that
    // moment has its acknowledgement. Otherwise it sees both hosts exit.
    const std::string answer = gui.read_line();
    const std::string exited =
        "error: runtime host exited before launch acknowledgement after 2 attempt(s): direct child status=exit code: 1";
    ASSERT_TRUE(answer == "ok" || answer == exited) << answer;

    const platform::Path sing_box = machine.roaming_app_data() / "pyrrox-desktop" / "sing-box";
    const platform::Path logs = machine.roaming_app_data() / "pyrrox-desktop" / "logs";
    // Every host started has ended and left its log line.
    ASSERT_TRUE(testing::wait_until([&] {
        auto owner = runtime_host_presence::probe_current_user_host_owner();
        std::size_t hosts = started_hosts().size();
        return owner && *owner == runtime_host_presence::RuntimeHostOwnerState::Available && hosts > 0 &&
               run_logs(logs).size() == hosts;
    }));
    auto hosts = started_hosts();
    // Each call launches at most twice; an exit answer means both ended unacknowledged.
    EXPECT_LE(hosts.size(), 2u);
    if (answer == exited) {
        EXPECT_EQ(hosts.size(), 2u);
    }
    const std::string sid = machine.store("machine").value("userSid", "");
    for (const auto& host : hosts) {
        EXPECT_TRUE(host.value("elevated", false));
        // An elevated GUI starts the host itself: detached, without a console
        // window, in a process group of its own, every standard stream on the
        // null device.
        EXPECT_EQ(host.value("creationFlags", 0u), 0x08000208u);
        EXPECT_EQ(host["standardStreams"],
                  (nlohmann::json{{"input", "null"}, {"output", "null"}, {"error", "null"}}));
        auto arguments = host["arguments"];
        ASSERT_EQ(arguments.size(), 3u);
        EXPECT_EQ(arguments[1], "--runtime-host-expected-caller-sid=" + sid);
        // The stand-in itself is the parent the host will watch.
        EXPECT_TRUE(arguments[2].get<std::string>().starts_with(
            "--runtime-host-parent=" + std::to_string(host.value("parent", 0u)) + ":"))
            << arguments[2];
    }

    auto snapshot = runtime_state::RuntimeSnapshotV2::deserialize(read_text(sing_box / "runtime-snapshot.json"));
    ASSERT_TRUE(snapshot) << snapshot.error();
    // The exit clean-up finds nothing to take down on a machine that never connected.
    const std::string failure = "startup recovery is not available in this build";
    EXPECT_EQ(snapshot->runtime_status, runtime_state::RuntimeStatus::Error);
    EXPECT_EQ(snapshot->failure_reason, failure);
    EXPECT_EQ(snapshot->last_transition_reason, "runtime host fatal: " + failure);
    EXPECT_EQ(snapshot->applied_intent_revision, 1u);
    // The host removed its marker on the way out.
    EXPECT_FALSE(std::filesystem::exists(sing_box / "runtime-host.json"));

    auto texts = run_logs(logs);
    for (const std::string& log : texts) {
        EXPECT_NE(log.find(" runtime host failed: " + failure + "\n"), std::string::npos) << log;
    }
    gui.write_line("exit");
    EXPECT_EQ(gui.finish(), 0);
}

}  // namespace
}  // namespace pyrrox::runtime_host
