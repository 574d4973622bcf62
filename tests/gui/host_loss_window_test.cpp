// The real window while its runtime host is ended from outside: connected in
// TUN and the host killed (kill -9), the page leaves "Connected" for
// "Disconnecting..." while the clean-up after it runs (held at its stop of the
// kernel), then for "Not connected" and the sentence that says the connection
// ended and the network came back; in
// proxy mode, the host killed while the disconnect waits for a kernel that
// does not end when asked, the page leaves "Disconnecting..." for "Not
// connected". With every replacement of the snapshot refused (a full or
// read-only disk), the page still leaves "Connected" once the loss is found,
// for "Disconnecting..." and then the sentence, from what the GUI knows; the
// file follows once it can be written. An intent and snapshot forged by
// another program (a TUN request nobody made beside "connected" with no
// host) are set aside and start no host, the page says another program
// tried, the card never says a connection ended nor shows another type than
// the settings' "Proxy", and a press connects in proxy.
// While the state's lock is refused the page says that it cannot read the
// state, and no more once it can. The machine is back where it was before the window
// closes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gui/client_window_test.h"
#include "platform/child_process.h"
#include "platform/sim/process_journal.h"
#include "platform/win32_error.h"
#include "runtime_state/intent_snapshot.h"
#include "services/kernel/kernel_process/core_inventory.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/sim_network.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;

class HostLossWindow : public ClientWindowTest {
protected:
    std::string screenshot_prefix() const override { return "host-loss-"; }

    std::string text(const std::string& key) const {
        std::ifstream in(source_dir() / "frontend" / "src" / "i18n" / "packs" / "en.json");
        return json::parse(in).at(key).get<std::string>();
    }

    // The pid of the one kernel the connection runs, as text; empty (and a
    // failure) when there is not exactly one.
    std::string the_kernel() {
        auto kernels = kernel_process::list_managed_core_processes(build_dir());
        EXPECT_TRUE(kernels && kernels->size() == 1u);
        return kernels && kernels->size() == 1u ? std::to_string((*kernels)[0].pid) : std::string();
    }

    // Signed in, connected in proxy mode; the pid of its kernel.
    std::string connected_in_proxy() {
        EXPECT_NO_FATAL_FAILURE(sign_in_and_choose_node());
        if (HasFailure()) return {};
        EXPECT_NO_FATAL_FAILURE(choose_connection_type("Proxy", "proxy"));
        if (HasFailure()) return {};
        connect_and_wait("Connected", "proxy");
        if (HasFailure()) return {};
        return the_kernel();
    }

    // Until the machine shows none of the client's residue.
    void expect_machine_back() {
        std::vector<std::string> left;
        EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(30)))
            << describe_residues(left);
    }
};

TEST_F(HostLossWindow, AKilledHostWhileConnectedInTunIsNoticedAndTheNetworkComesBack) {
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
    ASSERT_NO_FATAL_FAILURE(connect_in_tun_global());
    ASSERT_NO_FATAL_FAILURE(expect_tun_on_machine());

    step("the host killed, the clean-up after it held at its stop of the kernel");
    const std::string kernel = the_kernel();
    if (HasFailure()) return;
    auto held = fault("TerminateProcess", platform::sim::FaultKind::Delay, 0, kernel);
    held.ms = 60000;
    inject_fault(held.next(1));
    const auto host = running_host();
    ASSERT_TRUE(host);
    ASSERT_NO_FATAL_FAILURE(kill_host(*host));
    // The page says the machine is being given back while that lasts.
    EXPECT_TRUE(shows(".status-phase", text("runtime.phase.stopping"), std::chrono::seconds(30)))
        << "the page shows " << text_of(".status-phase");
    ASSERT_NO_FATAL_FAILURE(shot("giving-back"));
    EXPECT_TRUE(wait_until([] { return calls_seen("TerminateProcess") > 0; }, std::chrono::seconds(30)));
    ASSERT_TRUE(platform::sim::clear_faults());
    const std::string ended = text("home.runtimeHostEnded");
    EXPECT_TRUE(shows(".status-phase", ended, std::chrono::seconds(30))) << "the page shows " << text_of(".status-phase");
    ASSERT_NO_FATAL_FAILURE(shot("host-ended"));
    EXPECT_EQ(text_of(".connect-button .connect-state"), text("toggle.off"));
    const json view = runtime_view();
    EXPECT_EQ(view.value("runtimeStatus", ""), "off") << view.dump().substr(0, 600);
    EXPECT_FALSE(view.value("sessionActive", true));
    ASSERT_NO_FATAL_FAILURE(expect_machine_back());
    EXPECT_FALSE(running_host());

    step("the state's lock refused: the page says it cannot read the state, until it can again");
    const auto paths = runtime_state_store::runtime_state_paths();
    ASSERT_TRUE(paths) << paths.error();
    inject_fault(fault("CreateFileW", platform::sim::FaultKind::Fail, platform::kErrorAccessDenied,
                       paths->lock.string()));
    std::string unreadable = text("home.runtimeStateUnreadable");
    unreadable.replace(unreadable.find("{recover}"), 9, text("setting.recoverNetwork"));
    EXPECT_TRUE(shows("[data-field=state-unreadable]", unreadable, std::chrono::seconds(30)));
    EXPECT_EQ(text_of(".status-phase"), ended);
    ASSERT_NO_FATAL_FAILURE(shot("state-unreadable"));
    ASSERT_TRUE(platform::sim::clear_faults());
    EXPECT_TRUE(wait_until([&] { return text_of("[data-field=state-unreadable]").starts_with("<none"); },
                           std::chrono::seconds(30)))
        << "the page still says " << text_of("[data-field=state-unreadable]");
    EXPECT_EQ(text_of(".status-phase"), ended);
}

TEST_F(HostLossWindow, AHostKilledInTheKernelsStopWindowLeavesTheWindowNotConnected) {
    const std::string kernel = connected_in_proxy();
    if (HasFailure()) return;

    step("disconnect pressed, the kernel not ending when asked");
    auto held = fault("GenerateConsoleCtrlEvent", platform::sim::FaultKind::Delay, 0, kernel);
    held.ms = 60000;
    inject_fault(held.next(1));
    click(".connect-button");
    EXPECT_TRUE(shows(".status-phase", text("runtime.phase.stopping"), std::chrono::seconds(30)));
    ASSERT_TRUE(wait_until([] { return calls_seen("GenerateConsoleCtrlEvent") > 0; }, std::chrono::seconds(30)));

    step("the host killed in the stop window");
    const auto host = running_host();
    ASSERT_TRUE(host);
    ASSERT_NO_FATAL_FAILURE(kill_host(*host));
    ASSERT_TRUE(platform::sim::clear_faults());
    EXPECT_TRUE(shows(".status-phase", text("toggle.off"), std::chrono::seconds(30))) << "the page shows " << text_of(".status-phase");
    ASSERT_NO_FATAL_FAILURE(shot("stopped-after-host-ended"));
    const json view = runtime_view();
    EXPECT_EQ(view.value("runtimeStatus", ""), "off") << view.dump().substr(0, 600);
    ASSERT_NO_FATAL_FAILURE(expect_machine_back());
}

// A disk that refuses every replacement of the snapshot, from before the host
// is killed: the page cannot learn the loss from the file. Once the loss is
// found (recorded in the attempt trace), the page leaves "Connected" for
// "Disconnecting..." while the clean-up is held, then for the sentence, with
// the cause in the view, while the file still says "connected"; once the
// disk takes writes again the file says off too.
TEST_F(HostLossWindow, ASnapshotThatCannotBeWrittenDoesNotKeepTheWindowOnConnected) {
    const std::string kernel = connected_in_proxy();
    if (HasFailure()) return;
    const auto paths = runtime_state_store::runtime_state_paths();
    ASSERT_TRUE(paths) << paths.error();
    auto snapshot_status = [&] {
        std::ifstream in(paths->snapshot);
        return json::parse(in, nullptr, false).value("runtimeStatus", "");
    };
    auto loss_found = [] {
        auto dir = runtime_state_store::runtime_attempt_trace_dir();
        if (!dir) return false;
        std::ifstream in(*dir / std::string(runtime_state_store::kAttemptSummaryFile));
        const json trace = json::parse(in, nullptr, false);
        if (!trace.is_object()) return false;
        for (const auto& event : trace.value("events", json::array())) {
            if (event.value("stage", "") == "runtime-host-lost") return true;
        }
        return false;
    };

    step("the snapshot refused, the host killed, the clean-up held at its stop of the kernel");
    inject_fault(fault("MoveFileExW", platform::sim::FaultKind::Fail, platform::kErrorAccessDenied,
                       paths->snapshot.string()));
    auto held = fault("TerminateProcess", platform::sim::FaultKind::Delay, 0, kernel);
    held.ms = 60000;
    inject_fault(held.next(1));
    const auto host = running_host();
    ASSERT_TRUE(host);
    ASSERT_NO_FATAL_FAILURE(kill_host(*host));
    ASSERT_TRUE(wait_until(loss_found, std::chrono::seconds(30))) << "the loss was never recorded";
    EXPECT_TRUE(shows(".status-phase", text("runtime.phase.stopping"), std::chrono::seconds(30)))
        << "the page shows " << text_of(".status-phase");
    ASSERT_NO_FATAL_FAILURE(shot("unwritable-giving-back"));
    EXPECT_EQ(snapshot_status(), "connected") << "the disk took a write it should have refused";

    step("the clean-up let go: the sentence, while the file still says connected");
    EXPECT_TRUE(wait_until([] { return calls_seen("TerminateProcess") > 0; }, std::chrono::seconds(30)));
    ASSERT_TRUE(platform::sim::clear_faults(std::string("TerminateProcess")));
    EXPECT_TRUE(shows(".status-phase", text("home.runtimeHostEnded"), std::chrono::seconds(30)))
        << "the page shows " << text_of(".status-phase");
    ASSERT_NO_FATAL_FAILURE(shot("unwritable-host-ended"));
    EXPECT_EQ(text_of(".connect-button .connect-state"), text("toggle.off"));
    const json view = runtime_view();
    EXPECT_EQ(view.value("runtimeStatus", ""), "off") << view.dump().substr(0, 600);
    EXPECT_FALSE(view.value("sessionActive", true));
    EXPECT_TRUE(view.value("failureReason", json()).is_string() &&
                view.value("failureReason", "").starts_with("runtime state write failed (final): "))
        << view.value("failureReason", json()).dump();
    EXPECT_EQ(snapshot_status(), "connected");

    step("the disk writable again: the file says off too");
    ASSERT_TRUE(platform::sim::clear_faults());
    EXPECT_TRUE(wait_until([&] { return snapshot_status() == "off"; }, std::chrono::seconds(60)))
        << "the file still says " << snapshot_status();
    EXPECT_TRUE(shows(".status-phase", text("home.runtimeHostEnded"), std::chrono::seconds(5)));
    ASSERT_NO_FATAL_FAILURE(expect_machine_back());
    EXPECT_FALSE(running_host());
}

// Another program of the user writes, while the window is off in proxy, an
// intent one past the snapshot's that wants TUN, beside a snapshot that says
// "connected" with no host: the window sets both aside and puts its own back,
// says another program tried, starts no host for a connection the person
// never asked for and tells of no connection ending; the card says "Proxy" as
// the settings do, and a press connects in proxy.
TEST_F(HostLossWindow, AForgedIntentStartsNothingAndAPressConnectsAsTheWindowShows) {
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
    ASSERT_NO_FATAL_FAILURE(choose_connection_type("Proxy", "proxy"));
    const auto paths = runtime_state_store::runtime_state_paths();
    ASSERT_TRUE(paths) << paths.error();
    auto read = [](const platform::Path& path) {
        std::ifstream in(path);
        return json::parse(in, nullptr, false);
    };
    // Each file replaced whole, as the client replaces its own: a read between
    // the truncation and the write of a file rewritten in place finds it torn,
    // and the window then rightly takes the pair for corrupt, not for this forgery.
    auto write = [](const platform::Path& path, const json& record) {
        platform::Path forged = path;
        forged += ".forged";
        std::ofstream(forged, std::ios::binary | std::ios::trunc) << record.dump();
        std::filesystem::rename(forged, path);
    };

    // Every text the card shows from now on: a window that was never
    // connected says nothing ended, and never shows the forged type.
    ASSERT_TRUE(keep_texts_of(".status-phase", "phase"));
    ASSERT_TRUE(keep_texts_of(".status-labels dd", "type"));
    ASSERT_TRUE(keep_texts_of("[data-scene=notice] .toast-text", "notice"));

    step("the intent and snapshot forged");
    json intent = read(paths->intent);
    ASSERT_TRUE(intent.is_object());
    const std::uint64_t applied = intent.value("revision", std::uint64_t{0});
    intent["revision"] = applied + 1;
    intent["desiredRunning"] = true;
    intent["proxyType"] = "tun";
    // None was written yet when no host ever ran: a host's own form.
    json snapshot = json::parse(runtime_state::RuntimeSnapshotV2::make_default().serialize());
    snapshot["appliedIntentRevision"] = applied;
    snapshot["runtimeStatus"] = "connected";
    snapshot["sessionActive"] = true;
    write(paths->intent, intent);
    write(paths->snapshot, snapshot);

    EXPECT_TRUE(shows("[data-scene=notice] .toast-text", text("home.foreignIntentRefused"), std::chrono::seconds(30)))
        << "the page shows " << text_of("[data-scene=notice]");
    EXPECT_TRUE(wait_until([&] { return read(paths->intent).value("desiredRunning", true) == false; },
                           std::chrono::seconds(30)))
        << "the forged request was not set aside: " << read(paths->intent).dump();
    EXPECT_EQ(read(paths->intent).value("revision", std::uint64_t{0}), applied) << "the window's own intent is not back";
    EXPECT_NE(text_of(".status-phase"), text("home.runtimeHostEnded")) << "no connection ended";
    ASSERT_NO_FATAL_FAILURE(shot("forged-intent-cleaned"));
    EXPECT_EQ(text_of(".status-labels dd"), "Proxy");
    const json phases = texts_kept("phase");
    const json notices = texts_kept("notice");
    const json types = texts_kept("type");
    for (const json* kept : {&phases, &notices}) {
        for (const auto& said : *kept) {
            EXPECT_EQ(said.get<std::string>().find(text("home.runtimeHostEnded").substr(0, 30)), std::string::npos)
                << "a window that was never connected said a connection ended: " << kept->dump();
        }
    }
    EXPECT_EQ(types, json::array({"Proxy"})) << "the card showed another type than the person's";
    EXPECT_FALSE(running_host()) << "a host was started for a connection nobody asked for";
    EXPECT_FALSE(tun_on_machine());

    step("a press connects as the window shows");
    press(".connect-button");
    EXPECT_TRUE(shows(".status-phase", "Connected", std::chrono::seconds(90)))
        << "the notice shown: " << text_of("[data-scene=notice]");
    ASSERT_NO_FATAL_FAILURE(shot("forged-intent-pressed"));
    EXPECT_EQ(text_of(".status-labels dd"), "Proxy");
    const json view = runtime_view();
    EXPECT_EQ(view.value("proxyType", ""), "proxy") << view.dump().substr(0, 600);
    EXPECT_FALSE(tun_on_machine());

    step("disconnect");
    press(".connect-button");
    EXPECT_TRUE(shows(".status-phase", text("toggle.off"), std::chrono::seconds(60)));
    ASSERT_NO_FATAL_FAILURE(expect_machine_back());
}

}  // namespace
}  // namespace pyrrox::testing
