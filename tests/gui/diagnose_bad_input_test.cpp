// What a person meets around the one-click diagnostics, in the real window:
// `pyrrox` pointed at the loopback account service, signed in, the
// Diagnostics screen unlocked with ten taps. To keep a run going while the
// second action lands, a peer of the run holds its answer until the test
// releases it: the account service its answer to the report's direct
// reachability request (the run is then in its report step, its mark in the
// operation gate still held), or the speed-test download of the public
// services' fakes (a run from Off then holds its temporary TUN connection).
// Every step leaves its screenshot in <build>/test-screenshots/.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "gui/client_window_test.h"
#include "platform/known_folders.h"
#include "platform/sim/network_state.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "support/fake_account_service.h"
#include "support/fake_public_services.h"
#include "support/processes.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;

// The address the report's API section asks directly, every proxy off.
constexpr const char* kServiceRoot = "/";

class DiagnoseBadInput : public ClientWindowTest {
protected:
    std::string screenshot_prefix() const override { return "bad-input-"; }
    // An address of the node's own, not the account service's: a report names
    // the node's address nowhere, and the API section names the service's.
    std::string node_address() const override { return "127.0.0.3"; }

    void TearDown() override {
        // A held answer never outlives the test's window.
        service->release_held();
        services.release_held();
        ClientWindowTest::TearDown();
        // A relaunched client a failure left behind (the driver ends its own).
        end_every_copy(pyrrox_executable());
    }

    // Signed in, the node chosen, the Diagnostics screen open.
    void open_diagnostics() {
        step("start-up, sign in and choose the node");
        ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
        step("unlock diagnostics");
        ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());
        ASSERT_TRUE(wait_for("document.querySelector('[data-section=full-run]') !== null"));
    }

    // "Run full diagnostics" pressed with the service's root held: until the
    // run reached its report step and asks it.
    void run_until_the_report_asks_the_service() {
        FakeScript held;
        held.hold = true;
        service->script(kServiceRoot, held);
        press("[data-section=full-run] button", "Run full diagnostics");
        ASSERT_TRUE(service->wait_held(1, std::chrono::seconds(240)))
            << "the run never asked the service directly: " << text_of("[data-section=full-run]");
    }

    // The run let go on and followed to its report on the screen.
    void release_and_wait_completed() {
        service->release_held();
        EXPECT_TRUE(shows_run_finished(std::chrono::seconds(240)));
    }

    // The full-run button's state: its text and whether a person can press it.
    nlohmann::json run_button() {
        return run("var b = document.querySelector('[data-section=full-run] button');"
                   "return b ? { text: b.textContent.trim(), disabled: b.disabled } : null;");
    }

    static bool tun_on_machine() {
        const auto network = platform::sim::read_network();
        if (!network) return false;
        for (const auto& adapter : (*network)["adapters"]) {
            if (windows_tun_recovery::has_own_tun_prefix(adapter.value("alias", ""))) return true;
        }
        return false;
    }

    // The report files in the simulated Downloads' "Pyrrox-Diagnostics".
    static std::vector<std::filesystem::path> report_files() {
        std::vector<std::filesystem::path> files;
        const auto folder = platform::known_folder_path(platform::KnownFolder::Downloads).value() / "Pyrrox-Diagnostics";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) files.push_back(entry.path());
        return files;
    }

    static std::string read_all(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The runtime intent the machine keeps on disk.
    static runtime_state::RuntimeIntentV2 intent_on_disk() {
        auto state = runtime_state_store::LockedRuntimeState::open();
        EXPECT_TRUE(state) << state.error();
        return state ? state->files().intent : runtime_state::RuntimeIntentV2{};
    }

    // A run from Off pressed, until its temporary TUN connection is up and
    // its throughput probe's download is held by the test.
    void run_from_off_until_throughput_held() {
        services.script(PublicService::SpeedTestDownload, {ScriptedAnswer::held(200, "")});
        press("[data-section=full-run] button", "Run full diagnostics");
        ASSERT_TRUE(services.wait_held(1, std::chrono::seconds(240)))
            << "the run never reached its throughput probe: " << text_of("[data-section=full-run]");
        EXPECT_TRUE(tun_on_machine()) << "the run's temporary connection is not on the machine";
    }

    // The command as the page sends it, straight through the page's bridge.
    nlohmann::json ask_full_run() {
        return invoke("run_full_diagnostics",
                      {{"options",
                        {{"scope", "full"}, {"redaction", "default"}, {"allowTemporaryConnection", true},
                         {"timeoutSeconds", 90}, {"mediaAbTest", true}, {"targetNodeName", nullptr}}}});
    }

    FakePublicServices services;
};

// While a run goes, the screen offers no second one (the button reads
// "Running..." and cannot be pressed); the command itself, sent through the
// bridge as a second page would send it, is refused by the run's admission
// with the system's text, and the first run goes on to its report.
TEST_F(DiagnoseBadInput, ASecondRunWhileOneGoesIsRefusedAndTheFirstCompletes) {
    ASSERT_NO_FATAL_FAILURE(open_diagnostics());

    step("the first run, held in its report step");
    ASSERT_NO_FATAL_FAILURE(run_until_the_report_asks_the_service());
    const nlohmann::json button = run_button();
    EXPECT_EQ(button.value("disabled", false), true) << button.dump();
    EXPECT_EQ(button.value("text", ""), "Running...") << button.dump();
    ASSERT_NO_FATAL_FAILURE(shot("second-run-offered-none"));

    step("a second run asked while the first goes");
    const nlohmann::json second = ask_full_run();
    EXPECT_EQ(second.value("ok", true), false) << second.dump().substr(0, 1000);
    EXPECT_EQ(second.value("error", nlohmann::json()), "diagnostics already running") << second.dump().substr(0, 1000);

    step("the first run completes");
    ASSERT_NO_FATAL_FAILURE(release_and_wait_completed());
    ASSERT_NO_FATAL_FAILURE(shot("second-run-first-completed"));
    EXPECT_TRUE(wait_until([&] { return invoke("get_runtime_state").value("value", nlohmann::json::object()).value(
                                            "runtimeStatus", "") == "off"; },
                           std::chrono::seconds(60)));
    std::vector<std::string> left;
    EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(60))) << describe_residues(left);
}

// A cache clear asked from Settings while a run from Off holds its temporary
// TUN connection (its speed-test download held by the test): the clear is not
// refused; it asks the run to hand over, the run gives its connection back at
// its next checkpoint and writes its short handoff report, and the clear
// goes on to relaunch the client, signed out, with nothing left on the machine.
TEST_F(DiagnoseBadInput, ACacheClearDuringARunTakesOverTheRunHandsBackAndTheClientRelaunches) {
    extra_switches = one_click_switches(services);
    ASSERT_NO_FATAL_FAILURE(open_diagnostics());

    step("a run from Off, held in its throughput probe");
    ASSERT_NO_FATAL_FAILURE(run_from_off_until_throughput_held());
    ASSERT_NO_FATAL_FAILURE(shot("cache-clear-run-held"));

    step("clear the cache from the settings page while the run goes");
    int old_pid = -1;
    ASSERT_NO_FATAL_FAILURE(ask_cache_clear_from_settings(/*also_program_routing=*/false, old_pid));
    nlohmann::json status;
    ASSERT_TRUE(wait_until(
        [&] {
            status = invoke("get_cache_clear_status").value("value", nlohmann::json::object());
            // No status at all until the worker publishes its first stage.
            return status.is_object() && status.value("workerActive", false);
        },
        std::chrono::seconds(30)))
        << "the clear did not start: " << status.dump().substr(0, 1000);
    ASSERT_NO_FATAL_FAILURE(shot("cache-clear-during-run"));

    step("the run let go: it hands over and the client relaunches");
    services.release_held();
    const nlohmann::json heard = follow_cache_clear_until_window_ends(old_pid);
    ASSERT_FALSE(HasFatalFailure());
    expect_cache_clear_phases_in_order(heard, {"waitingDiagnostics", "clearingLogin"});
    EXPECT_FALSE(tun_on_machine());
    std::vector<std::filesystem::path> handoffs;
    for (const auto& file : report_files()) {
        if (read_all(file).find("cache-clear-handoff") != std::string::npos) handoffs.push_back(file);
    }
    EXPECT_EQ(handoffs.size(), 1u) << "the run wrote no handoff report among " << report_files().size() << " files";

    step("the relaunched client");
    const nlohmann::json successor = relaunched_client(old_pid);
    ASSERT_TRUE(successor.is_object());
    const int new_pid = successor["pid"].get<int>();
    EXPECT_TRUE(wait_window_on_display(new_pid)) << "the relaunched client's window is not on the display: "
                                                 << successor.dump();
    nlohmann::json report;
    EXPECT_TRUE(relaunched_startup_ready(new_pid, report)) << report.dump();
    ASSERT_NO_FATAL_FAILURE(shot_settled_display("cache-clear-relaunched"));
    EXPECT_NE(stored_session().value("authFrom", ""), "account") << stored_session().dump();
    ASSERT_EQ(::kill(new_pid, SIGTERM), 0);
    EXPECT_TRUE(wait_until([&] { return machine_processes_running(machine, pyrrox_executable()).empty(); },
                           std::chrono::seconds(30)));
}

// The window's process killed while a run from Off holds its temporary TUN
// connection: the runtime host follows it out and withdraws the adapter, and
// the next start finds the machine as the person left it, Off: no residue,
// no TUN adapter, the kept intent not running, and the client does not
// connect by itself.
TEST_F(DiagnoseBadInput, AWindowKilledDuringARunFromOffLeavesTheMachineOffAtTheNextStart) {
    extra_switches = one_click_switches(services);
    ASSERT_NO_FATAL_FAILURE(open_diagnostics());
    const runtime_state::RuntimeIntentV2 off = intent_on_disk();
    ASSERT_FALSE(off.desired_running);

    step("a run from Off, held in its throughput probe");
    ASSERT_NO_FATAL_FAILURE(run_from_off_until_throughput_held());
    EXPECT_TRUE(intent_on_disk().desired_running) << "the run staged no temporary intent";
    ASSERT_NO_FATAL_FAILURE(shot("killed-run-held"));

    step("kill -9 the window's process");
    const int pid = window_pid();
    ASSERT_GT(pid, 0) << "the window's process was not found";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(wait_until([] { return !port_accepts(22108) && !port_accepts(22109) && !port_accepts(22110); },
                           std::chrono::seconds(60)));
    session.reset();
    driver.reset();
    services.release_held();

    ASSERT_NO_FATAL_FAILURE(start_again_signed_in());
    std::vector<std::string> left;
    EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(60))) << describe_residues(left);
    EXPECT_FALSE(tun_on_machine());
    const runtime_state::RuntimeIntentV2 after = intent_on_disk();
    EXPECT_FALSE(after.desired_running) << "the run's temporary intent outlived its window: revision " << after.revision;
    const nlohmann::json view = invoke("get_runtime_state").value("value", nlohmann::json::object());
    EXPECT_EQ(view.value("runtimeStatus", ""), "off") << view.dump().substr(0, 1000);
    EXPECT_EQ(text_of(".status-phase"), "Not connected");
    ASSERT_NO_FATAL_FAILURE(shot("killed-next-start"));
}

// The account service answering 500 when the report's API section asks it
// directly: the run completes, and the section says what it met, in the
// report's document and in its text.
TEST_F(DiagnoseBadInput, TheServiceAnswering500DuringTheApiSectionIsReportedAndTheRunCompletes) {
    ASSERT_NO_FATAL_FAILURE(open_diagnostics());
    const auto files_before = report_files();

    step("a run with the service's root answering 500");
    FakeScript failing;
    failing.status = 500;
    failing.body = "{\"message\":\"internal error\"}";
    failing.times = 0;
    service->script(kServiceRoot, failing);
    press("[data-section=full-run] button", "Run full diagnostics");
    EXPECT_TRUE(shows_run_finished(std::chrono::seconds(240)));
    ASSERT_NO_FATAL_FAILURE(shot("service-500-completed"));
    EXPECT_FALSE(service->requests_to(kServiceRoot).empty()) << "the API section never asked the service";

    step("the report's API section");
    nlohmann::json report;
    std::string text;
    for (const auto& file : report_files()) {
        if (std::find(files_before.begin(), files_before.end(), file) != files_before.end()) continue;
        if (file.extension() == ".txt") text = read_all(file);
        if (file.extension() != ".jsonl") continue;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
            if (parsed.is_object() && parsed.value("type", "") == "report") report = parsed["report"];
        }
    }
    ASSERT_TRUE(report.is_object()) << "no report document among " << report_files().size() << " files";
    nlohmann::json api;
    for (const auto& section : report.value("sections", nlohmann::json::array())) {
        if (section.value("key", "") == "api") api = section;
    }
    ASSERT_TRUE(api.is_object()) << report.dump().substr(0, 2000);
    nlohmann::json reachability;
    for (const auto& item : api.value("items", nlohmann::json::array())) {
        // The reachability check is named by the address it asked.
        if (item.value("name", "") == service->base_url()) reachability = item;
    }
    ASSERT_TRUE(reachability.is_object()) << api.dump().substr(0, 2000);
    EXPECT_EQ(reachability.value("status", ""), "warn") << reachability.dump();
    EXPECT_EQ(reachability.value("message", ""), "Direct HTTP response status 500") << reachability.dump();
    EXPECT_NE(api.value("status", ""), "pass") << api.dump().substr(0, 2000);
    EXPECT_NE(text.find("Direct HTTP response status 500"), std::string::npos) << text.substr(0, 3000);
}

}  // namespace
}  // namespace pyrrox::testing
