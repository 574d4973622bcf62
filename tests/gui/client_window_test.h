// The real window of a client as a person meets it: `pyrrox` started with
// the test switches that point it at the loopback account service, in the
// real window on an X display (the page driven as WindowScenario drives it).
// The account's node is Debian's v2ray on 127.0.0.1 (or the loopback
// address a test names); the runtime host the
// client starts runs the stand-in kernel on the kernel's fixed ports. At the
// end the machine is checked back where it was; a failure keeps its
// screenshot in <build>/test-screenshots/.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/window_scenario.h"
#include "platform/child_process.h"
#include "support/build_paths.h"
#include "support/fake_account_service.h"
#include "support/local_servers.h"
#include "support/v2ray_peer.h"
#include "support/zero_residue.h"

namespace pyrrox::testing::window_client {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kOrigin = "origin.test";
inline constexpr const char* kOriginPage = "the page a new user fetches";
inline constexpr const char* kNodeName = "Loopback VLESS";
inline constexpr std::size_t kDownloadBytes = 5 * 1024 * 1024;
// The constant a device sign-in is signed with, shared with the service.
inline constexpr const char* kDeviceSigning = "FirstUseDeviceSigningConstantAbc";
inline const FakeAccount kAccount{"newcomer", "newcomer@example.test", "first-use-1"};

class ClientWindowTest : public WindowScenario {
protected:
    void SetUp() override;
    void TearDown() override;

    virtual std::string ui_language() const { return "en-US"; }
    bool right_to_left() const override { return ui_language().rfind("ar", 0) == 0 || ui_language().rfind("fa", 0) == 0; }
    virtual bool with_nodes() const { return true; }
    // The node's own address: another loopback one lets a test find it in a file.
    virtual std::string node_address() const { return "127.0.0.1"; }

    // The client as a person starts it, pointed at the loopback service.
    // With `extra_switches` after the service's.
    void start_client();
    // The client started again once its window went: past the gate, the
    // account still signed in, not connected.
    void start_again_signed_in();
    // The cache clear asked from the settings page and its question answered
    // (see answer_cache_clear_question), the page listening for its progress;
    // `window` the process of the window that asked.
    void ask_cache_clear_from_settings(bool also_program_routing, int& window);
    // What remains on the machine.
    std::vector<std::string> residues() { return residues_left(before, pyrrox_executable()); }
    // A figure the page shows as "<number> <unit>" (B, KB, MB, ...), in bytes; -1 when it shows none.
    double bytes_shown(const std::string& css);

    void fill_sign_in() { WindowScenario::fill_sign_in(kAccount); }
    void wait_signed_in() { WindowScenario::wait_signed_in(kAccount.username, kNodeName); }
    int window_pid() const { return WindowScenario::window_pid(pyrrox_executable()); }
    // From the start-up to the account signed in and its node chosen, as far
    // as the native side.
    void sign_in_and_choose_node();

    // The home page's status once the person pressed the connect button; how
    // long it took. The press waits until the node choice and the settings
    // the person made have reached the native side, as a person waits for the
    // page to settle.
    std::chrono::milliseconds connect_and_wait(const std::string& connected_text, const std::string& type,
                                               const std::string& wait_name = "connect");
    // TUN and Global chosen on the settings screen, then connected from the
    // home page; the runtime says so.
    void connect_in_tun_global();
    // From now on the page notes (in window.__phasePaintedAt, wall-clock ms)
    // the frame after .status-phase came to read `text` from another text.
    void watch_phase_painted(const std::string& text);
    // The stages of a connect or switch begun at `clicked`: the page's marks,
    // the host's attempt trace (its events' times), the event that brought the
    // new status and the frame that painted it; then the host's own connect
    // time and what the person waited beyond it.
    void print_connect_stages(const std::string& wait, std::int64_t clicked);
    // The stages of the start from the launch to the home page seen: the
    // window's process and its web process from /proc, the page's navigation
    // timing and its marks.
    void print_start_stages(std::int64_t launched, std::int64_t home_seen);
    // Connects as connect_and_wait does while watching the page: every time the
    // status card changes, the button's first line is noted beside it. The
    // home page is kept while connecting and once connected.
    // With `took`: how long from the press to the connected status, and the
    // stages under `wait_name`.
    void connect_watching_the_button(const std::string& connecting_text, const std::string& connected_text,
                                     const std::string& type, const std::string& wait_name = "",
                                     std::chrono::milliseconds* took = nullptr);

    // The window's web processes (the WebKitWebProcess children of its
    // process, from /proc) killed, as a fault in the renderer ends one; then
    // until the window shows its page again: a new document, past its
    // start-up gate on a screen (60 s at most; a failure naming what it showed).
    void end_web_process_until_page_back();

    // The header stays where it is while the content scrolls to its end; the
    // window itself never scrolls, not even when asked to.
    void expect_header_fixed_while_content_scrolls();
    // The client's TUN adapter on the simulated machine with its addresses and
    // routes through its gateway.
    static void expect_tun_on_machine();
    // The runtime host that runs now, from the machine's process journal.
    static std::optional<platform::ProcessIdentity> running_host();
    // kill -9 of the host, and its end seen.
    static void kill_host(const platform::ProcessIdentity& host);

    std::vector<std::string> extra_switches;
    TempDir peer_dir;
    std::unique_ptr<LocalHttpServer> origin;
    std::unique_ptr<V2rayPeer> peer;
    std::unique_ptr<FakeAccountService> service;
    MachinePicture before;
};

}  // namespace pyrrox::testing::window_client
