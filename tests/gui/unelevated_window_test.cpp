// The real window started without elevation (--no-startup-elevation): the
// elevated host believes only what the client's elevated processes wrote,
// so each press proves its change through the consent prompt, one prompt a
// press (the connect's host is started by the same consented child); a
// declined prompt changes nothing and says so in the person's words. After a
// host that ended under a TUN connection, the withdrawal is proven too, so
// the host the window hands the clean-up to gives the network back rather
// than connecting again.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "gui/client_window_test.h"
#include "services/kernel/kernel_process/core_inventory.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "support/processes.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;

class UnelevatedWindow : public ClientWindowTest {
protected:
    void SetUp() override {
        extra_switches = {"--no-startup-elevation"};
        start_elevated = false;
        ClientWindowTest::SetUp();
    }
    std::string screenshot_prefix() const override { return "unelevated-"; }

    std::string text(const std::string& key) const {
        std::ifstream in(source_dir() / "frontend" / "src" / "i18n" / "packs" / "en.json");
        return json::parse(in).at(key).get<std::string>();
    }

    std::string intent_bytes() {
        auto paths = runtime_state_store::runtime_state_paths();
        EXPECT_TRUE(paths) << paths.error();
        if (!paths) return {};
        std::ifstream in(paths->intent, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // The consent prompts the machine's shell was asked for so far.
    std::vector<std::string> prompts() {
        std::vector<std::string> asked;
        for (const auto& launch : machine.store("shell").value("launches", json::array())) {
            asked.push_back(launch.value("parameters", ""));
        }
        return asked;
    }

    // The press's prompts: those asked since `before`.
    std::vector<std::string> asked_since(std::size_t before) {
        auto asked = prompts();
        return {asked.begin() + static_cast<std::ptrdiff_t>(std::min(before, asked.size())), asked.end()};
    }

    std::size_t kernels_running() {
        auto kernels = kernel_process::list_managed_core_processes(build_dir());
        EXPECT_TRUE(kernels) << kernels.error();
        return kernels ? kernels->size() : 0;
    }

    static bool proves_an_intent(const std::vector<std::string>& asked) {
        return asked.size() == 1 && asked[0].starts_with("--runtime-intent-consent=");
    }

    // Connects as `label`, then disconnects: one prompt each, the host
    // following both; nothing left after.
    void connect_and_disconnect(const std::string& label, const std::string& type) {
        std::size_t asked = prompts().size();
        connect_and_wait("Connected", type);
        EXPECT_EQ(text_of(".status-labels dd"), label);
        EXPECT_GT(kernels_running(), 0u) << "no kernel carries the connection";
        auto connect_prompts = asked_since(asked);
        EXPECT_TRUE(proves_an_intent(connect_prompts)) << json(connect_prompts).dump();

        asked = prompts().size();
        press(".connect-button");
        EXPECT_TRUE(shows(".status-phase", text("toggle.off"), std::chrono::seconds(60)))
            << "the page shows " << text_of(".status-phase");
        auto disconnect_prompts = asked_since(asked);
        EXPECT_TRUE(proves_an_intent(disconnect_prompts)) << json(disconnect_prompts).dump();
        std::vector<std::string> left;
        EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(30)))
            << describe_residues(left);
        if (HasFailure()) {
            ASSERT_NO_FATAL_FAILURE(shot("failed-" + label));
        }
    }
};

TEST_F(UnelevatedWindow, EachPressIsProvenByOnePromptAndADeclinedOneChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
    ASSERT_NO_FATAL_FAILURE(choose_connection_type("Proxy", "proxy"));

    step("a declined prompt");
    machine.set("elevationPrompt", "decline");
    const std::string before = intent_bytes();
    press(".connect-button");
    EXPECT_TRUE(shows("[data-scene=notice] .toast-text", text("home.hostLaunchDeclined"), std::chrono::seconds(30)))
        << "the page shows " << text_of("[data-scene=notice]");
    EXPECT_TRUE(shows(".status-phase", text("toggle.off"), std::chrono::seconds(30)));
    EXPECT_EQ(intent_bytes(), before) << "a change nobody proved stayed in place";
    EXPECT_EQ(kernels_running(), 0u);
    if (HasFailure()) {
        ASSERT_NO_FATAL_FAILURE(shot("failed-declined"));
    }
    machine.set("elevationPrompt", "accept");

    step("proxy");
    ASSERT_NO_FATAL_FAILURE(connect_and_disconnect("Proxy", "proxy"));
    step("tun");
    ASSERT_NO_FATAL_FAILURE(choose_connection_type("TUN", "tun"));
    ASSERT_NO_FATAL_FAILURE(connect_and_disconnect("TUN", "tun"));

    step("the host killed under a TUN connection");
    connect_and_wait("Connected", "tun");
    ASSERT_NO_FATAL_FAILURE(expect_tun_on_machine());
    const auto host = running_host();
    ASSERT_TRUE(host);
    const std::size_t asked = prompts().size();
    ASSERT_NO_FATAL_FAILURE(kill_host(*host));
    // The host the hand-over started gives the machine back.
    EXPECT_TRUE(shows(".status-phase", text("toggle.off"), std::chrono::seconds(60)))
        << "the page shows " << text_of(".status-phase");
    std::vector<std::string> left;
    EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(30)))
        << describe_residues(left);
    // The withdrawal proven, then the host that gives the machine back
    // started: the window holds the runtime while it proves, so no host
    // starts in between.
    auto hand_over = asked_since(asked);
    ASSERT_EQ(hand_over.size(), 2u) << json(hand_over).dump();
    EXPECT_TRUE(proves_an_intent({hand_over[0]})) << hand_over[0];
    EXPECT_TRUE(hand_over[1].starts_with("--runtime-host ")) << hand_over[1];
    EXPECT_EQ(text_of(".connect-button .connect-state"), text("toggle.off"));
    if (HasFailure()) {
        ASSERT_NO_FATAL_FAILURE(shot("failed-host-loss"));
    }
}

}  // namespace
}  // namespace pyrrox::testing
