// A person meets the client as a new user does: `pyrrox` started with no
// arguments but the test switches that point it at the loopback account
// service, in the real window on an X display, every step done through the
// page as a person does it (clicks and typing, read back as the page's text)
// and checked on the simulated machine too. The account's node is Debian's
// v2ray on 127.0.0.1; the runtime host the client starts runs the stand-in
// kernel on the kernel's fixed ports. A second test kills the window's process
// while connected and starts the client again; a third starts it in Arabic.
// Another clears the cache from the settings page while connected and follows
// the relaunched client's purge of the retired folders beside foreign files.
// Another unlocks diagnostics and runs the proxy-only self test from its
// screen, the client's endpoint table pointed by test settings at the loopback
// fakes, whose ".test" names the v2ray node alone resolves. Another runs the
// full diagnostics from that screen, while Off and while connected.
// Every step leaves its screenshot in <build>/test-screenshots/.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <signal.h>

#include "gui/client_window_test.h"
#include "gui/stage_timing.h"
#include "kernel/kernel_harness.h"
#include "platform/known_folders.h"
#include "platform/sim/network_state.h"
#include "services/account/session_store/session_fixture.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/target_rules.h"
#include "services/cache_clear/worker/session_sign_out.h"
#include "services/program_routing/rules/store.h"
#include "services/state/sealed_store/sealed_record.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/account/session_store/credential_entries.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_proxy/proxy_values.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "support/build_paths.h"
#include "support/fake_account_service.h"
#include "support/fake_public_services.h"
#include "support/local_servers.h"
#include "support/processes.h"
#include "support/shell_probe_session.h"
#include "support/v2ray_peer.h"
#include "support/zero_residue.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;

// The traffic card's rates as the page draws them, from now on while the
// status card reads connected: each change of the card's rate state or of
// either rate, as "<rate state>|<download>|<upload>", in window.__ratesSeen.
constexpr const char* kWatchRates = R"JS(
window.__ratesSeen = [];
var note = function () {
  var card = document.querySelector('.traffic-card'), status = document.querySelector('.status-card');
  if (!card || !status || status.dataset.phase !== 'connected') return;
  var seen = card.dataset.rateState + '|' + card.querySelector('[data-field=down-rate]').textContent + '|'
    + card.querySelector('[data-field=up-rate]').textContent;
  if (window.__ratesSeen[window.__ratesSeen.length - 1] !== seen) window.__ratesSeen.push(seen);
};
new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
)JS";

class FirstUse : public ClientWindowTest {
protected:
    std::string screenshot_prefix() const override { return "first-use-"; }

    // Until a reading after the connection's first one is drawn, nothing
    // passes: the first reading ("initial": no rate window yet, but nothing
    // passed) and every one after it read 0, never "--".
    void expect_known_zero_rates_from_the_first_reading() {
        const std::string later =
            "(window.__ratesSeen || []).some(function (s) { return !/^(unknown|initial|stopped)\\|/.test(s); })";
        EXPECT_TRUE(wait_for(later, std::chrono::seconds(30))) << run("return window.__ratesSeen;").dump();
        const json seen = run("return window.__ratesSeen;");
        ASSERT_TRUE(seen.is_array() && !seen.empty()) << seen.dump();
        bool first_reading = false;
        for (const auto& each : seen) {
            const std::string text = each.get<std::string>();
            // The card before any reading of this connection came: the zeros
            // of Off that a connect keeps (nothing could pass), or unknown.
            if (!first_reading && (text == "stopped|0.00 B/s|0.00 B/s" || text == "unknown|--|--")) continue;
            if (!first_reading) {
                EXPECT_EQ(text.substr(0, text.find('|')), "initial") << "the first reading drawn: " << seen.dump();
            }
            first_reading = true;
            EXPECT_EQ(text.substr(text.find('|') + 1), "0.00 B/s|0.00 B/s")
                << "the rates from the first reading on: " << seen.dump();
        }
        EXPECT_TRUE(first_reading) << "no reading was drawn: " << seen.dump();
    }
};

TEST_F(FirstUse, SignsInConnectsSwitchesToTunDisconnectsAndSignsOut) {
    const auto user_settings = system_proxy::read_internet_settings().value();

    step("start-up");
    const auto launched = wall_ms_now();
    const auto started = Clock::now();
    ASSERT_NO_FATAL_FAILURE(start_client());
    const json status = wait_for_startup_end();
    ASSERT_EQ(status.value("phase", ""), "ready") << status.dump();
    ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
    const auto home_seen = wall_ms_now();
    std::cerr << "[ figure ] start to home page: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count() << " ms\n";
    print_start_stages(launched, home_seen);
    close_home_notice();
    // A new user continues as a visitor first: a device session, no account.
    EXPECT_TRUE(wait_until([] { return stored_session().value("authFrom", "") == "device"; })) << stored_session().dump();

    step("sign-in page");
    const auto asked_sign_in = Clock::now();
    ASSERT_NO_FATAL_FAILURE(open_sign_in());
    std::cerr << "[ figure ] sign-in page shown: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked_sign_in).count() << " ms\n";
    EXPECT_TRUE(shows(".auth-form .screen-title", "Sign in"));
    EXPECT_EQ(run("return document.documentElement.lang;"), "en-US");
    EXPECT_EQ(run("return getComputedStyle(document.querySelector('.auth-form')).direction;"), "ltr");
    ASSERT_NO_FATAL_FAILURE(shot("sign-in"));

    step("sign in: the service fails once with 500");
    FakeScript failure;
    failure.status = 500;
    failure.body = R"({"code":500,"msg":"internal error","data":null})";
    service->script("/miniapi/passport/auth/login", failure);
    ASSERT_NO_FATAL_FAILURE(fill_sign_in());
    ASSERT_TRUE(wait_for("document.querySelector('.auth-form .form-error, .auth-form [role=alert]') !== null"))
        << "no failure shown after the 500: " << text_of(".auth-form");
    const std::string shown = text_of(".auth-form .form-error, .auth-form [role=alert]");
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown.find("api."), std::string::npos) << "a text key instead of its text: " << shown;
    ASSERT_NO_FATAL_FAILURE(shot("sign-in-500"));

    step("sign in: retried, the user's record comes slowly (3 s)");
    FakeScript slow;
    slow.delay = std::chrono::seconds(3);
    service->script("/miniapi/user/info", slow);
    const auto submitted = Clock::now();
    press(".auth-form button[type=submit]");
    ASSERT_TRUE(wait_for("document.querySelector('.connect-button') !== null", std::chrono::seconds(30)));
    std::cerr << "[ figure ] sign-in to the home page: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - submitted).count() << " ms\n";
    ASSERT_NO_FATAL_FAILURE(wait_signed_in());
    EXPECT_EQ(stored_session().value("authFrom", ""), "account") << stored_session().dump();

    step("choose the node and connect in proxy mode");
    press(".sidebar a[href='/setting']");
    press("[data-section=type] button", "Proxy");
    EXPECT_TRUE(wait_for("document.querySelector('[data-section=type] button[aria-pressed=true]').textContent.indexOf('Proxy') >= 0"));
    press(".sidebar a[href='/']");
    press(".node-chip", kNodeName);
    EXPECT_TRUE(shows(".current-node-name", kNodeName));
    std::chrono::milliseconds proxy_connect{};
    run(kWatchRates);
    ASSERT_NO_FATAL_FAILURE(
        connect_watching_the_button("Connecting...", "Connected", "proxy", "proxy connect", &proxy_connect));
    expect_known_zero_rates_from_the_first_reading();
    EXPECT_TRUE(wait_for("document.querySelector('.connect-button').dataset.phase === 'connected'"));
    std::cerr << "[ figure ] click to \"connected\" (proxy): " << proxy_connect.count() << " ms\n";
    EXPECT_TRUE(shows(".status-labels dd", "Proxy"));
    const auto page = fetch_via_http_forward(22109, kOrigin, origin->port(), "/");
    EXPECT_EQ(page.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(page.body, kOriginPage);
    auto proxy = system_proxy::read_system_proxy_settings();
    ASSERT_TRUE(proxy) << proxy.error();
    EXPECT_TRUE(system_proxy::is_managed_proxy_active(*proxy)) << system_proxy::format_system_proxy_state(*proxy);

    step("the traffic figures rise with a 5 MiB download");
    const double down_before = bytes_shown("[data-field=down-total]");
    const auto download = fetch_via_http_forward(22109, kOrigin, origin->port(), "/download");
    EXPECT_EQ(download.body.size(), kDownloadBytes);
    double down_after = -1;
    EXPECT_TRUE(wait_until(
        [&] { return (down_after = bytes_shown("[data-field=down-total]")) >= std::max(0.0, down_before) + 0.99 * kDownloadBytes; },
        std::chrono::seconds(30)))
        << "downloaded: " << text_of("[data-field=down-total]") << " (before: " << down_before << " bytes)";
    EXPECT_NE(text_of("[data-field=down-rate]"), "--");
    EXPECT_NE(text_of("[data-field=session-clock]"), "00:00:00");
    ASSERT_NO_FATAL_FAILURE(shot("connected-proxy"));

    step("the program-routing page");
    press("[data-summary=program-routing]");
    ASSERT_TRUE(wait_for("location.pathname === '/program-routing' || location.href.indexOf('program-routing') >= 0"));
    ASSERT_NO_FATAL_FAILURE(shot("program-routing"));

    step("switch to TUN in the settings");
    press(".sidebar a[href='/setting']");
    // Every phase the page shows from now on, as a person watching it sees them.
    run(R"JS(
window.__phasesSeen = [];
var seen = function () {
  var phase = document.querySelector('.status-card') && document.querySelector('.status-card').dataset.phase;
  var overlay = document.querySelector('[data-scene=switching]') ? 'overlay' : null;
  [phase, overlay].forEach(function (p) { if (p && window.__phasesSeen[window.__phasesSeen.length - 1] !== p) window.__phasesSeen.push(p); });
};
new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, attributes: true });
seen();)JS");
    const auto tun_clicked = wall_ms_now();
    const auto tun_start = Clock::now();
    press("[data-section=type] button", "TUN");
    // Changing the type of a running connection asks first.
    ASSERT_TRUE(answer_native_yes("TUN")) << "no question before the type changed";
    EXPECT_TRUE(wait_for("document.querySelector('[data-section=type] button[aria-pressed=true]').textContent.indexOf('TUN') >= 0"));
    press(".sidebar a[href='/']");
    watch_phase_painted("Connected");
    // The host applies the newest intent in TUN; the page shows the switch, then "Connected".
    json view;
    EXPECT_TRUE(wait_until(
        [&] {
            view = invoke("get_runtime_state").value("value", json::object());
            return view.value("runtimeStatus", "") == "connected" && view["intentRevision"] == view["appliedIntentRevision"] &&
                   view.value("proxyType", "") == "tun" && view["proxyHealth"]["portsReady"] == true;
        },
        std::chrono::seconds(90)))
        << view.dump().substr(0, 2000);
    EXPECT_TRUE(shows(".status-phase", "Connected", std::chrono::seconds(30)));
    EXPECT_TRUE(shows(".status-labels dd", "TUN"));
    const json phases = run("return window.__phasesSeen;");
    EXPECT_TRUE(std::any_of(phases.begin(), phases.end(), [](const json& p) { return p != "connected"; }))
        << "the page never showed the switch: " << phases.dump();
    std::cerr << "[ figure ] the TUN switch to \"connected\": "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tun_start).count() << " ms\n";
    print_connect_stages("first TUN switch", tun_clicked);
    ASSERT_NO_FATAL_FAILURE(expect_tun_on_machine());
    EXPECT_EQ(system_proxy::read_internet_settings().value(), user_settings);
    const auto via_socks = fetch_via_socks(22108, kOrigin, origin->port(), "/");
    EXPECT_TRUE(via_socks.connected);
    EXPECT_EQ(via_socks.body, kOriginPage);
    ASSERT_NO_FATAL_FAILURE(shot("connected-tun"));

    step("disconnect");
    press(".connect-button");
    EXPECT_TRUE(shows(".status-phase", "Not connected", std::chrono::seconds(60)));
    std::vector<std::string> left;
    EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(60)))
        << describe_residues(left);
    ASSERT_NO_FATAL_FAILURE(shot("disconnected"));

    step("connect again in TUN, then disconnect");
    const auto tun_again = connect_and_wait("Connected", "tun", "later TUN connect");
    std::cerr << "[ figure ] click to \"connected\" (TUN, later connect): " << tun_again.count() << " ms\n";
    ASSERT_NO_FATAL_FAILURE(expect_tun_on_machine());
    press(".connect-button");
    EXPECT_TRUE(shows(".status-phase", "Not connected", std::chrono::seconds(60)));
    EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(60)))
        << describe_residues(left);

    step("sign out");
    press(".identity-chip");
    press(".identity-actions button", "Sign out");
    press(".dialog .primary");
    EXPECT_TRUE(wait_until([] { return stored_session().value("authFrom", "") != "account"; }))
        << stored_session().dump();
    EXPECT_TRUE(shows(".identity-name", "Visitor"));
    EXPECT_TRUE(shows("[data-scene=notice] .toast-text", "You are signed out and continue as a visitor."));
    ASSERT_NO_FATAL_FAILURE(open_sign_in());
    ASSERT_NO_FATAL_FAILURE(shot("signed-out"));
}

TEST_F(FirstUse, AKilledWindowLeavesNothingBehindAndTheNextStartIsSignedIn) {
    const auto user_settings = system_proxy::read_internet_settings().value();

    step("start-up and sign in");
    ASSERT_NO_FATAL_FAILURE(start_client());
    ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
    ASSERT_NO_FATAL_FAILURE(open_sign_in());
    ASSERT_NO_FATAL_FAILURE(fill_sign_in());
    ASSERT_NO_FATAL_FAILURE(wait_signed_in());

    step("connect in proxy mode");
    press(".sidebar a[href='/setting']");
    press("[data-section=type] button", "Proxy");
    press(".sidebar a[href='/']");
    press(".node-chip", kNodeName);
    connect_and_wait("Connected", "proxy");
    EXPECT_EQ(fetch_via_http_forward(22109, kOrigin, origin->port(), "/").body, kOriginPage);
    ASSERT_NE(system_proxy::read_internet_settings().value(), user_settings);

    step("kill -9 the window's process");
    const int pid = window_pid();
    ASSERT_GT(pid, 0) << "the window's process was not found";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // The host follows its parent out and withdraws what it set up.
    EXPECT_TRUE(wait_until(
        [] { return !port_accepts(22108) && !port_accepts(22109) && !port_accepts(22110); },
        std::chrono::seconds(60)));
    EXPECT_TRUE(wait_until([&] { return system_proxy::read_internet_settings().value() == user_settings; },
                           std::chrono::seconds(30)));
    session.reset();
    driver.reset();

    ASSERT_NO_FATAL_FAILURE(start_again_signed_in());
    EXPECT_EQ(stored_session().value("authFrom", ""), "account");
    std::vector<std::string> left;
    EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(60)))
        << describe_residues(left);
    EXPECT_EQ(system_proxy::read_internet_settings().value(), user_settings);
    ASSERT_NO_FATAL_FAILURE(shot("after-crash"));
}

// The cache clear as a person asks it from the settings page while
// connected in proxy mode, with foreign files planted where the clear retires
// folders: a hard link in the web view's folder to a file in Documents, and in
// the local application cache two files and a link to a folder in Documents.
// The question is answered "Also clear app routing settings" on the display,
// the page's progress is read until its process ends, the relaunched client
// (started without the test switches, so its purge runs on the real clock) is
// watched from outside until a purge round has attempted both folders, then
// ended by its pid; a new session on the same machine shows the result.
TEST_F(FirstUse, ClearsTheCacheAndTheRelaunchedClientPurgesTheRetiredFoldersAroundForeignFiles) {
    namespace fs = std::filesystem;
    const auto user_settings = system_proxy::read_internet_settings().value();
    const auto env = cache_clear::resolve_cache_clear_environment().value();
    const fs::path original = env.local_app_data / cache_clear::kOriginalWebviewFolder;
    const fs::path app_cache = env.local_app_data / cache_clear::kAppCacheFolder;
    const fs::path documents = platform::known_folder_path(platform::KnownFolder::Documents).value();
    const fs::path foreign_file = documents / "household-notes.txt";
    const fs::path foreign_folder = documents / "photos";
    const auto write = [](const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    };
    const auto bytes_of = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    step("start-up");
    ASSERT_NO_FATAL_FAILURE(start_client());
    ASSERT_EQ(wait_for_startup_end().value("phase", ""), "ready");
    ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
    close_home_notice();

    step("sign in");
    ASSERT_NO_FATAL_FAILURE(open_sign_in());
    ASSERT_NO_FATAL_FAILURE(fill_sign_in());
    ASSERT_NO_FATAL_FAILURE(wait_signed_in());

    step("choose the node and connect in proxy mode");
    press(".sidebar a[href='/setting']");
    press("[data-section=type] button", "Proxy");
    EXPECT_TRUE(wait_for("document.querySelector('[data-section=type] button[aria-pressed=true]').textContent.indexOf('Proxy') >= 0"));
    press(".sidebar a[href='/']");
    press(".node-chip", kNodeName);
    (void)connect_and_wait("Connected", "proxy");
    ASSERT_TRUE(system_proxy::is_managed_proxy_active(system_proxy::read_system_proxy_settings().value()));

    step("planted files");
    ASSERT_TRUE(fs::is_directory(original)) << "the window's web data is not in " << original;
    write(foreign_file, "the household's own notes");
    write(foreign_folder / "summer.jpg", "the household's own photo");
    fs::create_hard_link(foreign_file, original / "notes-link.txt");
    ASSERT_EQ(fs::hard_link_count(foreign_file), 2u);
    write(app_cache / "updates" / "package.bin", "an old download");
    write(app_cache / "thumbnails.db", "old thumbnails");
    fs::create_directory_symlink(foreign_folder, app_cache / "photos-link");
    // Every session credential the sign-out removes, the account's own among them.
    for (const auto& [service_name, entry] : cache_clear_worker::kSignOutCredentials) {
        if (!session_store::read_credential_entry(service_name, entry).value()) {
            session_store::testing::put_entry(service_name, entry, "{}");
        }
    }
    const fs::path sealed = sealed_store::sealed_record_path().value();
    ASSERT_TRUE(fs::exists(sealed));
    const fs::path report_path = machine.roaming_app_data() / "pyrrox-desktop" / "startup-report.json";

    step("clear the cache from the settings page");
    int old_pid = -1;
    ASSERT_NO_FATAL_FAILURE(ask_cache_clear_from_settings(/*also_program_routing=*/true, old_pid));
    const json dialogs = machine.store("dialogs")["taskDialogs"];
    ASSERT_EQ(dialogs.size(), 1u) << dialogs.dump();
    EXPECT_EQ(dialogs[0]["answer"], 101) << dialogs.dump();

    step("the progress heard by the page until its process ends");
    const json heard = follow_cache_clear_until_window_ends(old_pid);
    ASSERT_FALSE(HasFatalFailure());

    // Before the relaunched client could do anything of its own: the network
    // quiesced, the user's proxy back, the session and its credentials gone.
    EXPECT_FALSE(port_accepts(22108) || port_accepts(22109) || port_accepts(22110));
    EXPECT_EQ(system_proxy::read_internet_settings().value(), user_settings);
    EXPECT_EQ(session_store::testing::entries_present(), std::vector<std::string>{});
    for (const auto& [service_name, entry] : cache_clear_worker::kSignOutCredentials) {
        EXPECT_FALSE(session_store::read_credential_entry(service_name, entry).value()) << service_name << "/" << entry;
    }
    EXPECT_FALSE(fs::exists(sealed));

    // The page hears every phase in its order, none skipped. The phases after
    // the login clearing follow it within a few hundred milliseconds and the
    // restart ends the process right after them: what the page heard last may
    // go with it before a read takes it (the store below keeps the outcome).
    // The login clearing itself is read while the sign-out is held.
    expect_cache_clear_phases_in_order(heard, {"recovering", "clearingLogin"},
                                       {"preparing", "inspecting", "recovering", "clearingLogin",
                                        "clearingProgramRouting", "switchingProfile", "restartRequested"});

    step("the relaunched client, seen from outside");
    const json successor = relaunched_client(old_pid);
    ASSERT_TRUE(successor.is_object());
    EXPECT_EQ(successor["arguments"].dump().find("--test-"), std::string::npos) << successor.dump();
    const int new_pid = successor["pid"].get<int>();
    EXPECT_TRUE(wait_until([&] {
        return machine_processes_running(machine, pyrrox_executable()) == std::vector<int>{new_pid};
    })) << "the old client did not end";
    EXPECT_TRUE(watch_relaunched_window(new_pid)) << "the relaunched client's window is not on the display";
    print_cache_clear_stages(heard, new_pid);
    json report;
    EXPECT_TRUE(relaunched_startup_ready(new_pid, report)) << report.dump();

    const auto store_now = [&] { return cache_clear::read_cache_clear_state(env).value().store; };
    cache_clear::Store store = store_now();
    ASSERT_TRUE(store.operation);
    const std::string operation_id = store.operation->id;
    EXPECT_EQ(store.operation->phase, cache_clear::CacheClearPhase::Completed);
    EXPECT_TRUE(store.operation->restart_requested_at);
    EXPECT_TRUE(store.operation->clear_program_routing);
    EXPECT_TRUE(store.operation->program_routing_cleared);
    EXPECT_EQ(store.active_profile, std::optional<std::string>(operation_id));
    EXPECT_TRUE(fs::is_directory(env.local_app_data / cache_clear::kGenerationsFolder / operation_id));
    const auto rules = program_routing::read_program_routing_store(program_routing::resolve_program_routing_dir().value());
    ASSERT_TRUE(rules) << rules.error();
    ASSERT_TRUE(rules->cache_clear_operation);
    EXPECT_EQ(rules->cache_clear_operation->operation_id, operation_id);
    EXPECT_TRUE(rules->records.empty());

    step("the purge's first round that attempted both folders");
    const auto retired_of = [](const cache_clear::Store& s, cache_clear::TargetKind kind) {
        const auto found = std::find_if(s.retired_targets.begin(), s.retired_targets.end(),
                                        [&](const auto& t) { return t.target.kind == kind; });
        return found == s.retired_targets.end() ? std::optional<cache_clear::RetiredTarget>() : *found;
    };
    // Round 1 comes 2 s after ready, a round given way to the user 15 s after
    // it, the last 60 s after that. The first round that attempted both ends
    // with the web view's folder gone and the cache's reason as its own.
    ASSERT_TRUE(wait_until(
        [&] {
            store = store_now();
            const auto cache = retired_of(store, cache_clear::TargetKind::AppCache);
            return !retired_of(store, cache_clear::TargetKind::OriginalWebview) && cache && cache->attempts > 0 &&
                   store.last_purge && !store.last_purge->round_active && store.last_purge->remaining_targets == 1 &&
                   store.last_purge->last_error == cache->deferred_reason;
        },
        std::chrono::seconds(120)))
        << store.serialize();
    ASSERT_TRUE(store.last_purge);
    EXPECT_EQ(store.last_purge->remaining_targets, 1u) << store.serialize();
    EXPECT_EQ(store.last_purge->last_error, "cache_clear_delete_reparse_rejected") << store.serialize();
    EXPECT_FALSE(fs::exists(original));
    EXPECT_EQ(bytes_of(foreign_file), "the household's own notes");
    EXPECT_EQ(fs::hard_link_count(foreign_file), 1u);
    const auto cache = retired_of(store, cache_clear::TargetKind::AppCache);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->deferred_reason, "cache_clear_delete_reparse_rejected") << store.serialize();
    // One attempt a round: a read that comes after round 2 (15 s on, easily
    // reached on a loaded machine) sees that round's attempt too.
    EXPECT_GE(cache->attempts, 1u) << store.serialize();
    EXPECT_LE(cache->attempts, store.last_purge->round) << store.serialize();
    EXPECT_TRUE(fs::is_symlink(app_cache / "photos-link"));
    EXPECT_EQ(fs::read_symlink(app_cache / "photos-link"), foreign_folder);
    EXPECT_EQ(bytes_of(foreign_folder / "summer.jpg"), "the household's own photo");
    // The relaunched window as it stands on the display, long painted by now.
    ASSERT_NO_FATAL_FAILURE(shot_display("cache-clear-relaunched"));
    // No share link or node UUID in what the clear and the purge keep.
    for (const fs::path& kept : {cache_clear::cache_clear_state_path(env.roaming_app_data), report_path}) {
        const std::string text = bytes_of(kept);
        EXPECT_EQ(text.find("vless://"), std::string::npos) << kept;
        EXPECT_EQ(text.find(V2rayPeer::kUuid), std::string::npos) << kept;
    }

    step("the relaunched client ended by its pid");
    ASSERT_EQ(::kill(new_pid, SIGTERM), 0);
    EXPECT_TRUE(wait_until([&] { return machine_processes_running(machine, pyrrox_executable()).empty(); },
                           std::chrono::seconds(30)));

    step("a new session on the same machine");
    ASSERT_NO_FATAL_FAILURE(start_client());
    ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
    close_home_notice();
    EXPECT_TRUE(shows(".identity-name", "Visitor", std::chrono::seconds(30)));
    // The relaunched client said that the cache was cleared; this later start
    // has nothing new to say of it.
    EXPECT_EQ(run("return document.querySelector('[data-scene=cache-clear]') === null;"), true)
        << text_of("[data-scene=cache-clear]");
    EXPECT_NE(stored_session().value("authFrom", ""), "account") << stored_session().dump();
    const json status = invoke("get_cache_clear_status");
    ASSERT_EQ(status.value("ok", false), true) << status.dump();
    const json& value = status["value"];
    EXPECT_EQ(value.value("operationId", ""), operation_id) << value.dump();
    EXPECT_EQ(value.value("phase", ""), "completed") << value.dump();
    EXPECT_EQ(value.value("generation", -1), 0) << value.dump();
    EXPECT_EQ(value.value("workerActive", true), false) << value.dump();
    EXPECT_EQ(value.value("cacheDeferred", false), true) << value.dump();
    EXPECT_EQ(value.dump().find(V2rayPeer::kUuid), std::string::npos) << value.dump();
    ASSERT_NO_FATAL_FAILURE(shot("cache-clear-signed-out"));
}

// The kernel's data folder turned into a link while the client runs: the
// connect is refused, nothing is written where the link points, and the
// refusal reaches the home page in the person's words, without the path.
TEST_F(FirstUse, AConnectRefusedForALinkedKernelFolderSaysWhy) {
    step("start-up, sign in and choose the node");
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
    wait_intent_reached("tun");
    EXPECT_TRUE(wait_until([&] { return run("return document.querySelector('.status-card').dataset.phase;") == "off"; }));

    step("the kernel folder becomes a link");
    const auto roaming = platform::known_folder_path(platform::KnownFolder::RoamingAppData).value();
    const std::filesystem::path kernel_folder = roaming / "pyrrox-desktop" / "sing-box";
    const std::filesystem::path kept = roaming / "pyrrox-desktop" / "sing-box.kept";
    const std::filesystem::path outside = peer_dir.path() / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::rename(kernel_folder, kept);
    std::filesystem::create_directory_symlink(outside, kernel_folder);

    step("connect");
    press(".connect-button");
    EXPECT_TRUE(wait_until(
        [&] { return text_of("[data-scene=notice]").find("Pyrrox cannot use its data folder") != std::string::npos; },
        std::chrono::seconds(30)))
        << "the notice shown: " << text_of("[data-scene=notice]");
    // The person's words name no path of the machine.
    EXPECT_EQ(text_of("[data-scene=notice]").find(roaming.string()), std::string::npos) << text_of("[data-scene=notice]");
    EXPECT_EQ(text_of("[data-scene=notice]").find("pyrrox-desktop"), std::string::npos) << text_of("[data-scene=notice]");
    ASSERT_NO_FATAL_FAILURE(shot("connect-refused-linked-kernel-folder"));
    EXPECT_TRUE(std::filesystem::is_empty(outside)) << "something was written where the link points";
    EXPECT_EQ(run("return document.querySelector('.status-card').dataset.phase;"), "off");

    // The folder given back, so the machine is as the test found it.
    std::filesystem::remove(kernel_folder);
    std::filesystem::rename(kept, kernel_folder);
}

// The home page does not wait for the account service: with every answer of
// the service held, or each one a 500, the start still passes the gate to the
// home page; the service's answers come after it.
TEST_F(FirstUse, TheHomePageDoesNotWaitForTheAccountService) {
    const char* paths[] = {"/miniapi/passport/auth/deviceLogin", "/miniapi/passport/comm/checkClientInfo",
                           "/miniapi/passport/auth/protocol", "/miniapi/user/info", "/miniapi/client/appSubscribe",
                           "/miniapi/user/notice/details", "/miniapi/user/plan/fetch"};
    struct Case {
        const char* name;
        bool hold;
    };
    for (const Case& each : {Case{"every answer held", true}, Case{"every answer a 500", false}}) {
        SCOPED_TRACE(each.name);
        step(each.name);
        service->clear_scripts();
        if (each.hold) service->hold_again();
        for (const char* path : paths) {
            FakeScript script;
            script.times = 0;
            if (each.hold) {
                script.hold = true;
            } else {
                script.status = 500;
                script.body = R"({"code":500,"msg":"internal error","data":null})";
            }
            service->script(path, script);
        }
        ASSERT_NO_FATAL_FAILURE(start_client());
        ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
        // The start did reach for the service: the home page came while it was held.
        if (each.hold) {
            EXPECT_TRUE(service->wait_held(1, std::chrono::seconds(20)));
        }
        service->release_held();
        const int pid = window_pid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        session.reset();
        driver.reset();
        EXPECT_TRUE(wait_until(
            [] {
                auto owner = runtime_host_presence::probe_current_user_host_owner();
                return owner && *owner == runtime_host_presence::RuntimeHostOwnerState::Available;
            },
            std::chrono::seconds(60)));
    }
}

// The start's own steps as its performance capture keeps them (written when
// the process ends): each one once, in the order the start takes them, and
// each step's time from the process's start for bench/first_paint.sh.
TEST_F(FirstUse, TheStartRecordsItsOwnStepsInOrder) {
    TempDir capture;
    extra_environment = {{"PYRROX_PERF_OUTPUT_DIR", capture.path()},
                         {"PYRROX_PERF_RUN_ID", "first-paint"},
                         {"PYRROX_PERF_SOURCE_SHA", "0000000"},
                         {"PYRROX_PERF_SCENARIO", "connect"}};
    ASSERT_NO_FATAL_FAILURE(start_client());
    ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
    const int gui = window_pid();
    ASSERT_GT(gui, 0);
    const auto launched = process_start_wall_ms(gui);
    ASSERT_TRUE(launched.has_value());
    // The page goes with the process: the script answers before it asks.
    run_async("var done = arguments[arguments.length - 1];"
              "setTimeout(function () { window.__PYRROX_IPC__.invoke('quit_app', {}); }, 50); done(true);");
    const auto fragment = std::filesystem::path(capture.path()) / "performance-first-paint-gui.json";
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(fragment); }, std::chrono::seconds(30)));
    std::ifstream in(fragment);
    const json document = json::parse(in, nullptr, false);
    ASSERT_TRUE(document.is_object());
    std::vector<std::pair<std::string, std::pair<std::int64_t, std::int64_t>>> steps;
    for (const auto& event : document.value("events", json::array())) {
        if (event.value("category", "") != "gui.start") continue;
        const auto began = rfc3339_wall_ms(event.value("startedAt", ""));
        const auto ended = rfc3339_wall_ms(event.value("finishedAt", ""));
        ASSERT_TRUE(began && ended) << event.dump();
        steps.push_back({event.value("stage", ""), {*began, *ended}});
    }
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    std::vector<std::string> order;
    for (const auto& [stage, span] : steps) {
        order.push_back(stage);
        std::cerr << "[ figure ] start native " << stage << " began: " << (span.first - *launched) << " ms\n";
        std::cerr << "[ figure ] start native " << stage << " ended: " << (span.second - *launched) << " ms\n";
    }
    EXPECT_EQ(order, (std::vector<std::string>{"cache-startup-probe-wait", "managed-states", "app-context",
                                               "single-instance", "shell-open", "event-loop-ready", "main-window",
                                               "app-set-up", "startup-view-acknowledged"}));
}

// The floor the start is measured against, in the same run: the project's
// own shell alone (the shell probe) from its launch to its static page loaded
// in the window "main".
class StartFloor : public ShellProbeTest {};

TEST_F(StartFloor, TheShellProbeShowsItsStaticPage) {
    const auto launched = Clock::now();
    ASSERT_NO_FATAL_FAILURE(start_probe());
    ASSERT_NO_FATAL_FAILURE(open_window("main"));
    EXPECT_EQ(run("return window.__probeLabel;"), "main");
    std::cerr << "[ figure ] floor: shell probe start to its page: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - launched).count() << " ms\n";
}

// A person unlocks diagnostics with ten taps on the About screen's version
// line and runs the proxy-only self test on the account's node: it passes, and
// its result file is in the simulated machine's logs folder.
class SelfTestFromTheWindow : public FirstUse {
protected:
    std::string screenshot_prefix() const override { return "self-test-"; }

    FakePublicServices services;
};

TEST_F(SelfTestFromTheWindow, TheDiagnosticsScreenRunsTheSelfTestAndItPasses) {
    extra_switches = self_test_switches(services);
    step("start-up and sign in");
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());

    step("unlock diagnostics");
    ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());

    step("run the self test");
    ASSERT_TRUE(wait_for("document.querySelector('[data-section=self-test]') !== null"));
    ASSERT_NO_FATAL_FAILURE(shot("diagnostics"));
    press("[data-action=self-test]", "Run proxy-only self test");
    EXPECT_TRUE(shows("[data-section=self-test] [data-field=status]", "Status: Pass", std::chrono::seconds(180)))
        << "the screen shows: " << text_of("[data-section=self-test]");
    ASSERT_NO_FATAL_FAILURE(shot("passed"));

    step("the result file on the machine");
    const auto files = self_test_result_files(machine);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(text_of("[data-section=self-test] [data-field=result-path]"), "Result file: " + files[0].string());
    std::ifstream stream(files[0]);
    const json kept = json::parse(stream, nullptr, false);
    EXPECT_EQ(kept.value("status", ""), "pass") << kept.dump().substr(0, 2000);
    EXPECT_FALSE(kept.contains("resultPath"));
    EXPECT_EQ(services.requests(PublicService::SpeedTestApi), 1);
    EXPECT_EQ(services.requests(PublicService::SpeedTestDownload), 3);
}

// A person runs the full diagnostics from the window: started while Off, the
// run connects for its length (the simulated machine shows the TUN adapter),
// walks its steps through the collection, gives the machine back to Off in
// its recovery and ends with its report ("Open report"); started while
// connected, it keeps the session and its intent.
class FullRunFromTheWindow : public FirstUse {
protected:
    std::string screenshot_prefix() const override { return "full-run-"; }

    static bool tun_on_machine() {
        const auto network = platform::sim::read_network();
        if (!network) return false;  // read again on the next round
        for (const auto& adapter : (*network)["adapters"]) {
            if (windows_tun_recovery::has_own_tun_prefix(adapter.value("alias", ""))) return true;
        }
        return false;
    }

    json runtime_view() { return invoke("get_runtime_state").value("value", json::object()); }

    // The step list's states, "<step>=<state>" for the steps from "preflight"
    // to "runtime-after", "recovery" and "done".
    std::string steps_shown() {
        const json states = run(R"JS(
return ['preflight', 'connect', 'wait-connected', 'runtime-after', 'recovery', 'done'].map(function (s) {
  var e = document.querySelector('[data-step="' + s + '"]');
  return s + '=' + (e ? e.dataset.state : 'none');
}).join(' ');)JS");
        return states.is_string() ? states.get<std::string>() : states.dump();
    }

    // The run pressed; whether the TUN adapter showed on the machine before
    // the run said it completed.
    bool run_until_completed() {
        press("[data-section=full-run] button", "Run full diagnostics");
        bool tun_seen = false;
        wait_until(
            [&] {
                tun_seen = tun_seen || tun_on_machine();
                return run("return document.querySelector('[data-section=full-run] [data-field=finished]') !== null;") == true;
            },
            std::chrono::seconds(240));
        EXPECT_TRUE(shows_run_finished(std::chrono::seconds(1)));
        EXPECT_TRUE(wait_for("document.querySelectorAll('[data-section=full-run] button').length === 2"))
            << "no report to open: " << text_of("[data-section=full-run]");
        return tun_seen;
    }

    static constexpr const char* kAllDone =
        "preflight=done connect=done wait-connected=done runtime-after=done recovery=done done=done";
    // A session kept: nothing to wait for and nothing to recover, so neither step reads done.
    static constexpr const char* kSessionKept =
        "preflight=done connect=done wait-connected=skipped runtime-after=done recovery=skipped done=done";
};

TEST_F(FullRunFromTheWindow, FromOffItConnectsForTheRunAndGivesBackConnectedItKeepsTheSession) {
    step("start-up, sign in and choose the node");
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
    EXPECT_TRUE(shows(".status-phase", "Not connected"));

    step("unlock diagnostics");
    ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());
    ASSERT_TRUE(wait_for("document.querySelector('[data-section=full-run]') !== null"));

    step("run from Off: connected for the run, then given back");
    EXPECT_FALSE(tun_on_machine());
    const json off = runtime_view();
    EXPECT_TRUE(run_until_completed()) << "the run never showed the TUN adapter on the machine";
    EXPECT_TRUE(wait_until([&] { return steps_shown() == kAllDone; })) << steps_shown();
    ASSERT_NO_FATAL_FAILURE(shot("from-off-completed"));
    EXPECT_TRUE(wait_until([&] { return runtime_view().value("runtimeStatus", "") == "off"; }, std::chrono::seconds(60)))
        << runtime_view().dump().substr(0, 1000);
    // Staged at R + 1, given back at R + 2.
    EXPECT_EQ(runtime_view()["intentRevision"], off["intentRevision"].get<std::uint64_t>() + 2);
    std::vector<std::string> left;
    EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(60))) << describe_residues(left);
    press(".sidebar a[href='/']");
    EXPECT_TRUE(shows(".status-phase", "Not connected", std::chrono::seconds(30)));
    ASSERT_NO_FATAL_FAILURE(shot("from-off-home"));

    step("run while connected: the session stays");
    const std::string type = runtime_view().value("proxyType", "");
    connect_and_wait("Connected", type, "connect before the run");
    const json connected = runtime_view();
    ASSERT_EQ(connected.value("runtimeStatus", ""), "connected") << connected.dump().substr(0, 1000);
    ASSERT_TRUE(connected["connectionStartedAt"].is_string()) << connected.dump().substr(0, 1000);
    press(".sidebar a[href='/diagnostics']");
    ASSERT_TRUE(wait_for("document.querySelector('[data-section=full-run]') !== null"));
    run_until_completed();
    EXPECT_TRUE(wait_until([&] { return steps_shown() == kSessionKept; })) << steps_shown();
    ASSERT_NO_FATAL_FAILURE(shot("connected-completed"));
    const json after = runtime_view();
    EXPECT_EQ(after.value("runtimeStatus", ""), "connected");
    EXPECT_EQ(after.value("sessionActive", false), true);
    EXPECT_EQ(after["intentRevision"], connected["intentRevision"]);
    // The same session, not one started again.
    EXPECT_EQ(after["connectionStartedAt"], connected["connectionStartedAt"]);
    press(".sidebar a[href='/']");
    EXPECT_TRUE(shows(".status-phase", "Connected"));
    ASSERT_NO_FATAL_FAILURE(shot("connected-home"));

    step("disconnect");
    press(".connect-button");
    EXPECT_TRUE(shows(".status-phase", "Not connected", std::chrono::seconds(60)));
}

// The one-click run from Off in Arabic: the Diagnostics screen right to
// left, its step list in the Arabic catalogue's words while it runs and at
// its result, kept as "running" and "completed".
class FullRunInArabic : public FullRunFromTheWindow {
protected:
    std::string ui_language() const override { return "ar-SA"; }
    std::string screenshot_prefix() const override { return "full-run-ar-"; }

    static json arabic_pack() {
        std::ifstream stream(source_dir() / "frontend/src/i18n/packs/ar.json");
        return json::parse(stream, nullptr, false);
    }
    // The page's visible step labels, in order.
    json step_labels() {
        return run("return Array.prototype.map.call(document.querySelectorAll('[data-section=full-run] [data-step]'),"
                   " function (e) { return e.firstElementChild.textContent.trim(); });");
    }
};

TEST_F(FullRunInArabic, TheDiagnosticsScreenRunsRightToLeftInArabic) {
    const json pack = arabic_pack();
    ASSERT_TRUE(pack.is_object()) << "the Arabic pack does not read";
    const auto text = [&](const std::string& key) { return pack.value("diagnostics." + key, "missing " + key); };
    step("start-up, sign in and choose the node");
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());

    step("unlock diagnostics");
    ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());
    ASSERT_TRUE(wait_for("document.querySelector('[data-section=full-run]') !== null"));
    EXPECT_EQ(run("return document.documentElement.dir;"), "rtl");
    EXPECT_EQ(run("return getComputedStyle(document.querySelector('[data-screen=diagnostics]')).direction;"), "rtl");

    step("the run in progress");
    press("[data-section=full-run] button", text("run"));
    ASSERT_TRUE(wait_for("document.querySelectorAll('[data-section=full-run] [data-step]').length > 0"))
        << text_of("[data-section=full-run]");
    ASSERT_NO_FATAL_FAILURE(shot("running"));
    // The run's own connection shows in its steps, not in an overlay over them.
    EXPECT_EQ(run("return document.querySelector('[data-scene=switching]') === null;"), true);
    json expected = json::array();
    for (const auto& id : run("return Array.prototype.map.call(document.querySelectorAll('[data-section=full-run] "
                              "[data-step]'), function (e) { return e.dataset.step; });"))
        expected.push_back(text("progressStep." + id.get<std::string>()));
    EXPECT_EQ(step_labels(), expected);

    step("the result");
    EXPECT_TRUE(shows_run_finished(std::chrono::seconds(240), "ar"));
    EXPECT_TRUE(wait_until([&] { return steps_shown() == kAllDone; })) << steps_shown();
    EXPECT_TRUE(wait_for("document.querySelectorAll('[data-section=full-run] button').length === 2"));
    ASSERT_NO_FATAL_FAILURE(shot("completed"));
    EXPECT_EQ(step_labels(), expected);
    EXPECT_NE(text_of("[data-section=full-run]").find(text("openReport")), std::string::npos);
    // No English word left on the screen's run section.
    const std::string shown = text_of("[data-section=full-run]");
    for (const char* english : {"Diagnostics", "Run", "Done", "Waiting", "Open report", "Pre-checks"})
        EXPECT_EQ(shown.find(english), std::string::npos) << "English left: " << english << " in " << shown;
    std::vector<std::string> left;
    EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(60))) << describe_residues(left);
}

class FirstUseInArabic : public FirstUse {
protected:
    std::string ui_language() const override { return "ar-SA"; }
    std::string screenshot_prefix() const override { return "first-use-ar-"; }
};

TEST_F(FirstUseInArabic, TheSignInPageIsArabicRightToLeft) {
    step("start-up");
    ASSERT_NO_FATAL_FAILURE(start_client());
    ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
    EXPECT_TRUE(shows(".status-phase", "غير متصل"));
    close_home_notice();

    step("sign-in page");
    const auto asked_sign_in = Clock::now();
    ASSERT_NO_FATAL_FAILURE(open_sign_in());
    std::cerr << "[ figure ] sign-in page shown: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked_sign_in).count() << " ms\n";
    EXPECT_TRUE(shows(".auth-form .screen-title", "تسجيل الدخول"));
    EXPECT_EQ(run("return document.documentElement.lang;"), "ar-SA");
    EXPECT_EQ(run("return document.documentElement.dir;"), "rtl");
    EXPECT_EQ(run("return getComputedStyle(document.querySelector('.auth-form')).direction;"), "rtl");
    // Every label of the form in Arabic: none left in English or as a key.
    const json labels = run("return Array.prototype.map.call(document.querySelectorAll('.auth-form label span, .auth-form button, .auth-form a'), function (e) { return e.textContent.trim(); });");
    for (const auto& label : labels) {
        const std::string text = label.get<std::string>();
        if (text.empty() || text == "TUN") continue;
        EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xD8 && static_cast<unsigned char>(c) <= 0xDB; }))
            << "not Arabic: " << text;
    }
    ASSERT_NO_FATAL_FAILURE(shot("sign-in"));

    step("back Home, connect in proxy mode");
    press("[data-action=back]");
    ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
    press(".sidebar a[href='/setting']");
    press("[data-section=type] button:first-child");
    EXPECT_TRUE(wait_for("document.querySelector('[data-section=type] button:first-child').getAttribute('aria-pressed') === 'true'"));
    press(".sidebar a[href='/']");
    press(".node-chip", kNodeName);
    run(kWatchRates);
    ASSERT_NO_FATAL_FAILURE(connect_watching_the_button("جارٍ الاتصال...", "متصل", "proxy"));
    expect_known_zero_rates_from_the_first_reading();

    step("disconnect");
    press(".connect-button");
    EXPECT_TRUE(shows(".status-phase", "غير متصل", std::chrono::seconds(60)));
}

// A service that offers no node: Home says to choose one and its button
// promises nothing, Nodes says there are none and what to do, the visitor
// finds the way back from the sign-in screen, the header stays in place
// while Settings scrolls, and a full diagnostics run, unlocked on About,
// finds no node to connect and still ends with its report.
class FirstUseWithoutNodes : public FirstUse {
protected:
    bool with_nodes() const override { return false; }
    std::string screenshot_prefix() const override { return "no-nodes-"; }

    void walk_without_nodes() {
        step("start-up");
        ASSERT_NO_FATAL_FAILURE(start_client());
        // The page reads the machine's display language from its first frame on.
        EXPECT_EQ(run("return navigator.language.slice(0, 2);"), ui_language().substr(0, 2));
        ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
        close_home_notice();

        step("home without a node");
        EXPECT_TRUE(wait_for("document.querySelector('.connect-button').disabled === true"));
        EXPECT_TRUE(wait_for("document.querySelector('.connect-hint') !== null && "
                             "document.querySelector('.connect-hint').textContent === "
                             "document.querySelector('.current-node-name').textContent"));
        ASSERT_NO_FATAL_FAILURE(shot("home-no-node"));

        step("nodes, empty");
        press(".current-node");
        ASSERT_TRUE(wait_for("document.querySelector('[data-state=empty] h2') !== null")) << text_of("main");
        ASSERT_NO_FATAL_FAILURE(shot("nodes-empty"));

        step("sign in as a visitor, and back");
        press("[data-state=empty] button");
        ASSERT_TRUE(wait_for("document.querySelector('input[name=\"identifier\"]') !== null"));
        ASSERT_NO_FATAL_FAILURE(shot("sign-in-visitor"));
        press("[data-action=back]");
        ASSERT_NO_FATAL_FAILURE(wait_gate_passed());

        step("settings: the header stays while the content scrolls");
        press(".sidebar a[href='/setting']");
        ASSERT_TRUE(wait_for("document.querySelector('[data-section=type]') !== null"));
        ASSERT_NO_FATAL_FAILURE(shot("settings"));
        ASSERT_NO_FATAL_FAILURE(expect_header_fixed_while_content_scrolls());
        ASSERT_NO_FATAL_FAILURE(shot("settings-scrolled"));

        step("diagnostics: ten taps unlock them, the run finds no node to connect and ends with its report");
        ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());
        press("[data-section=full-run] button");
        // The run took its before snapshots, found no node to connect, went
        // on without a connection and completed with a report to open.
        EXPECT_TRUE(wait_for("document.querySelector('[data-section=full-run] .settings-status') !== null && "
                             "document.querySelector('[data-section=full-run] .settings-error') === null && "
                             "document.querySelector('[data-step=preflight]').dataset.state === 'done' && "
                             "document.querySelector('[data-step=connect]').dataset.state === 'failed' && "
                             // What a failed connect left undone reads as skipped, never as done.
                             "document.querySelector('[data-step=wait-connected]').dataset.state === 'skipped' && "
                             "document.querySelector('[data-step=throughput]').dataset.state === 'skipped' && "
                             "document.querySelector('[data-step=public-ip-after]').dataset.state === 'skipped' && "
                             "document.querySelector('[data-step=done]').dataset.state === 'done' && "
                             "document.querySelectorAll('[data-section=full-run] button').length === 2",
                             std::chrono::seconds(180)))
            << text_of("[data-section=full-run]");
        ASSERT_NO_FATAL_FAILURE(shot("diagnostics-completed"));
        // In the steps' own words, in the screen's language: the throughput
        // says why it sampled nothing, the wait that never ran says skipped.
        std::ifstream stream(source_dir() / "frontend/src/i18n/packs" / (ui_language().substr(0, 2) + ".json"));
        const json pack = json::parse(stream, nullptr, false);
        ASSERT_TRUE(pack.is_object()) << ui_language();
        const auto step_says = [&](const std::string& step) {
            return text_of("[data-section=full-run] [data-step=\"" + step + "\"] span:last-child");
        };
        EXPECT_EQ(step_says("throughput"), pack.value("diagnostics.progressMessage.throughputSkipped", "missing"));
        EXPECT_EQ(step_says("wait-connected"), pack.value("diagnostics.progressSkipped", "missing"));
    }
};

class FirstUseWithoutNodesInArabic : public FirstUseWithoutNodes {
protected:
    std::string ui_language() const override { return "ar-SA"; }
    std::string screenshot_prefix() const override { return "no-nodes-ar-"; }
};

TEST_F(FirstUseWithoutNodes, EveryScreenLeadsSomewhere) { walk_without_nodes(); }

TEST_F(FirstUseWithoutNodesInArabic, EveryScreenLeadsSomewhere) { walk_without_nodes(); }

}  // namespace
}  // namespace pyrrox::testing
