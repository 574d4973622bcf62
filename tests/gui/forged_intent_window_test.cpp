// Another program of the user, not elevated, rewrites runtime-intent.json
// while the real window is connected, in proxy and in TUN: every field of the
// intent changed alone one revision past the current one, a disconnect at
// every revision (below, equal, one above, far above), torn, removed, and the
// window's own earlier disconnect written again. Each is set aside by the
// elevated side and named in the attempt trace, the page says another program
// tried, and the adapter, its addresses, routes and DNS servers, the system
// proxy and the kernel stay exactly as the person left them; the card still
// reads "Connected" with the type the person chose, and a press disconnects.
// A settings.json that program rewrites is shown on the page before a press
// uses it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "gui/client_window_test.h"
#include "platform/sim/network_state.h"
#include "services/common/settings/settings_store.h"
#include "services/kernel/kernel_process/core_inventory.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/runtime_state_store/proven_state.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "support/processes.h"
#include "support/sim_network.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;

std::string file_bytes(const platform::Path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaced whole, renamed into place as the client writes its own files.
void write_whole(const platform::Path& path, const std::string& bytes) {
    platform::Path forged = path;
    forged += ".forged";
    std::ofstream(forged, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::rename(forged, path);
}

// What the forger writes, from the intent the file holds now and the
// window's own earlier disconnect; empty bytes remove the file.
struct Forgery {
    const char* name;
    std::function<std::string(json intent, const std::string& earlier)> bytes;
    bool torn = false;
};

json past(json intent, std::uint64_t by = 1) {
    intent["revision"] = intent.at("revision").get<std::uint64_t>() + by;
    return intent;
}

std::string changed(json intent, const char* key, json value) {
    intent = past(std::move(intent));
    intent[key] = std::move(value);
    return intent.dump(2) + "\n";
}

std::string stop_at(json intent, std::int64_t by) {
    const auto revision = intent.at("revision").get<std::uint64_t>();
    intent["revision"] = static_cast<std::uint64_t>(static_cast<std::int64_t>(revision) + by);
    intent["desiredRunning"] = false;
    return intent.dump(2) + "\n";
}

const std::vector<Forgery>& forgeries() {
    static const std::vector<Forgery> rows = {
        {"desiredRunning false", [](json i, const std::string&) { return changed(i, "desiredRunning", false); }},
        {"proxyType flipped",
         [](json i, const std::string&) { return changed(i, "proxyType", i.value("proxyType", "") == "tun" ? "proxy" : "tun"); }},
        {"proxyMode rule", [](json i, const std::string&) { return changed(i, "proxyMode", "rule"); }},
        {"activeNodeId another node", [](json i, const std::string&) { return changed(i, "activeNodeId", "forged-node"); }},
        {"killSwitchEnabled flipped",
         [](json i, const std::string&) { return changed(i, "killSwitchEnabled", !i.value("killSwitchEnabled", false)); }},
        {"settingsRevision raised",
         [](json i, const std::string&) { return changed(i, "settingsRevision", i.value("settingsRevision", 0) + 1); }},
        {"requestedIpStrategy changed",
         [](json i, const std::string&) {
             return changed(i, "requestedIpStrategy", i.value("requestedIpStrategy", "") == "ipv4" ? "auto" : "ipv4");
         }},
        {"updatedAt only", [](json i, const std::string&) { return changed(i, "updatedAt", "2030-01-01T00:00:00+00:00"); }},
        {"schemaVersion 3", [](json i, const std::string&) { return changed(i, "schemaVersion", 3); }},
        {"disconnect one below", [](json i, const std::string&) { return stop_at(i, -1); }},
        {"disconnect at the same revision", [](json i, const std::string&) { return stop_at(i, 0); }},
        {"disconnect far above", [](json i, const std::string&) { return stop_at(i, 1000000); }},
        {"torn disconnect",
         [](json i, const std::string&) {
             const std::string whole = stop_at(i, 1);
             return whole.substr(0, whole.size() / 2);
         },
         true},
        {"removed", [](json, const std::string&) { return std::string(); }},
        {"the window's own earlier disconnect again", [](json, const std::string& earlier) { return earlier; }},
    };
    return rows;
}

class ForgedIntentWindow : public ClientWindowTest {
protected:
    std::string screenshot_prefix() const override { return "forged-intent-"; }

    std::string text(const std::string& key) const {
        std::ifstream in(source_dir() / "frontend" / "src" / "i18n" / "packs" / "en.json");
        return json::parse(in).at(key).get<std::string>();
    }

    // The connection as it stands on the machine: every adapter (the TUN
    // with its DNS servers among them), address and route, the Internet
    // Settings values, and the kernel that carries it.
    json connection_picture() {
        json picture;
        auto network = platform::sim::read_network();
        EXPECT_TRUE(network) << network.error();
        if (network) {
            picture["adapters"] = (*network)["adapters"];
            picture["unicast"] = (*network)["unicast"];
            picture["routes"] = (*network)["routes"];
        }
        auto settings = system_proxy::read_internet_settings();
        picture["internetSettings"] = settings ? json::parse(settings->serialize()) : json(settings.error());
        auto kernels = kernel_process::list_managed_core_processes(build_dir());
        json pids = json::array();
        if (kernels) {
            for (const auto& kernel : *kernels) pids.push_back(kernel.pid);
        }
        picture["kernels"] = pids;
        return picture;
    }

    // The set-aside events in the attempt trace's history.
    std::vector<std::string> set_asides() {
        std::vector<std::string> found;
        auto dir = runtime_state_store::runtime_attempt_trace_dir();
        if (!dir) return found;
        std::ifstream in(*dir / std::string(runtime_state_store::kAttemptHistoryFile));
        for (std::string line; std::getline(in, line);) {
            const json entry = json::parse(line, nullptr, false);
            if (!entry.is_object()) continue;
            const json event = entry.value("event", json::object());
            if (event.value("stage", "") == runtime_state_store::kIntentSetAsideStage) {
                found.push_back(event.value("message", ""));
            }
        }
        return found;
    }

    // The toast closed as a person closes it (it may go by itself first).
    void close_toast() {
        run("var close = document.querySelector('[data-scene=notice] .toast-close'); if (close) close.click();");
        EXPECT_TRUE(wait_for("document.querySelector('[data-scene=notice]') === null", std::chrono::seconds(10)));
    }

    // Connected as `label` ("Proxy", "TUN"); then disconnected and connected
    // again, so that the window wrote a disconnect earlier: its bytes.
    std::string connected_after_an_earlier_disconnect(const std::string& label) {
        const auto paths = runtime_state_store::runtime_state_paths();
        EXPECT_TRUE(paths);
        if (!paths) return {};
        press(".connect-button");
        EXPECT_TRUE(shows(".status-phase", text("toggle.off"), std::chrono::seconds(60)));
        EXPECT_TRUE(wait_until([&] {
            return json::parse(file_bytes(paths->intent), nullptr, false).value("desiredRunning", true) == false;
        }));
        const std::string earlier = file_bytes(paths->intent);
        connect_and_wait("Connected", label == "TUN" ? "tun" : "proxy");
        return earlier;
    }

    void forge_every_row(const std::string& label) {
        const auto paths = runtime_state_store::runtime_state_paths();
        ASSERT_TRUE(paths) << paths.error();
        const std::string earlier = connected_after_an_earlier_disconnect(label);
        if (HasFailure()) return;
        const json before = connection_picture();
        ASSERT_FALSE(before["kernels"].empty()) << "no kernel carries the connection";
        close_toast();
        const std::string own = file_bytes(paths->intent);

        for (const Forgery& row : forgeries()) {
            SCOPED_TRACE(label + ": " + row.name);
            step(row.name);
            const std::size_t told = set_asides().size();
            const std::string bytes = row.bytes(json::parse(own), earlier);
            if (bytes.empty()) {
                std::filesystem::remove(paths->intent);
            } else if (row.torn) {
                std::ofstream(paths->intent, std::ios::binary | std::ios::trunc) << bytes;
            } else {
                write_whole(paths->intent, bytes);
            }
            EXPECT_TRUE(wait_until([&] { return set_asides().size() > told; }, std::chrono::seconds(30)))
                << "the forged intent was never set aside";
            EXPECT_TRUE(shows("[data-scene=notice] .toast-text", text("home.foreignIntentRefused"), std::chrono::seconds(30)))
                << "the page shows " << text_of("[data-scene=notice]");
            EXPECT_EQ(file_bytes(paths->intent), own) << "the client's own intent is not back in its place";
            EXPECT_EQ(connection_picture(), before) << "the connection changed";
            EXPECT_EQ(text_of(".status-phase"), "Connected");
            EXPECT_EQ(text_of(".status-labels dd"), label);
            if (HasFailure()) {
                ASSERT_NO_FATAL_FAILURE(shot(std::string("failed-") + label));
                return;
            }
            close_toast();
        }
        const auto named = set_asides();
        ASSERT_FALSE(named.empty());
        EXPECT_NE(named.back().find("set aside as "), std::string::npos) << named.back();
        ASSERT_NO_FATAL_FAILURE(shot("after-every-forgery-" + label));

        step("a press still disconnects");
        disconnect_and_expect_the_machine_back();
    }

    // A press disconnects, and nothing of the connection stays on the machine.
    void disconnect_and_expect_the_machine_back() {
        press(".connect-button");
        EXPECT_TRUE(shows(".status-phase", text("toggle.off"), std::chrono::seconds(60)));
        std::vector<std::string> left;
        EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(30)))
            << describe_residues(left);
    }
};

// Another program rewrites settings.json ("tun" while the person chose
// Proxy): the page's Settings and card read TUN before any press uses it, and
// the press that follows connects with what the page shows.
TEST_F(ForgedIntentWindow, ASettingsFileAnotherProgramRewritesIsShownBeforeAPressUsesIt) {
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
    ASSERT_NO_FATAL_FAILURE(choose_connection_type("Proxy", "proxy"));
    EXPECT_EQ(text_of(".status-labels dd"), "Proxy");

    step("settings.json rewritten by another program");
    const auto path = settings::settings_file_path();
    ASSERT_TRUE(path) << path.error();
    json file = json::parse(file_bytes(*path));
    ASSERT_EQ(file["settings"].value("proxyType", ""), "proxy") << file.dump();
    file["settings"]["proxyType"] = "tun";
    write_whole(*path, file.dump(2) + "\n");

    EXPECT_TRUE(shows(".status-labels dd", "TUN", std::chrono::seconds(30)))
        << "the card still reads " << text_of(".status-labels dd");
    press(".sidebar a[href='/setting']");
    EXPECT_TRUE(wait_for("document.querySelector('[data-section=type] button[aria-pressed=true]').textContent"
                         ".indexOf('TUN') >= 0"))
        << text_of("[data-section=type]");
    ASSERT_NO_FATAL_FAILURE(shot("settings-rewritten"));
    press(".sidebar a[href='/']");
    if (HasFailure()) return;

    step("a press connects as the page shows");
    // The runtime still holds the type of the last connect: pressed as it stands.
    press(".connect-button");
    EXPECT_TRUE(shows(".status-phase", "Connected", std::chrono::seconds(90)))
        << "the notice shown: " << text_of("[data-scene=notice]");
    EXPECT_EQ(text_of(".status-labels dd"), "TUN");
    EXPECT_EQ(runtime_view().value("proxyType", ""), "tun");
    ASSERT_NO_FATAL_FAILURE(expect_tun_on_machine());

    step("disconnect");
    disconnect_and_expect_the_machine_back();
}

TEST_F(ForgedIntentWindow, NoFileAnotherProgramWritesChangesAProxyConnection) {
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
    ASSERT_NO_FATAL_FAILURE(choose_connection_type("Proxy", "proxy"));
    connect_and_wait("Connected", "proxy");
    ASSERT_FALSE(HasFailure());
    forge_every_row("Proxy");
}

TEST_F(ForgedIntentWindow, NoFileAnotherProgramWritesChangesATunConnection) {
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
    ASSERT_NO_FATAL_FAILURE(connect_in_tun_global());
    ASSERT_NO_FATAL_FAILURE(expect_tun_on_machine());
    forge_every_row("TUN");
}

}  // namespace
}  // namespace pyrrox::testing
