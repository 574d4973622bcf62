// What the real-window scenarios share: the client's page driven as a person
// drives it (clicks and typing, read back as the page's text), each step
// named so that a failure says where it happened, the window and the display
// kept for a person to look at, and the cache clear followed from its
// question through its progress to the relaunched client.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_account_service.h"
#include "support/fake_public_services.h"
#include "support/redaction_sweep.h"
#include "support/shell_probe_session.h"
#include "support/v2ray_peer.h"
#include "support/zero_residue.h"

namespace pyrrox::testing {

// What one full diagnostics run left: the step states the page went through,
// the report's files and its document as the JSON Lines file keeps it (the
// command's answer, whole).
struct DiagnosticsRun {
    nlohmann::json transitions = nlohmann::json::array();  // "<step>=<state>" in the order the page showed them
    std::vector<std::filesystem::path> new_files;
    nlohmann::json report = nlohmann::json::object();
    std::int64_t waited_ms = 0;  // the press to the run's end on the screen
    // How the screen ended the run: the summary's status word and text ("" when
    // none is shown), the failure text shown, whether "Open report" is offered,
    // and each step's last state.
    std::string summary_shown;
    std::string summary_text;
    std::string error_shown;
    std::string error_cause;    // the cause an unwritten report's sentence names ("" for none)
    std::string reduced_cause;  // the cause the shorter report's sentence names ("" when the report is whole)
    std::string reduced_text;   // that sentence, its details left out
    std::string finished_text;  // the last line under a written report
    bool open_offered = false;
    nlohmann::json final_states = nlohmann::json::object();
};

class WindowScenario : public ShellProbeTest {
protected:
    // Each screenshot's name begins with it, in <build>/test-screenshots/.
    virtual std::string screenshot_prefix() const = 0;

    // The step from now on; every failure within it names it.
    void step(const char* name);
    // After a failure: the last step taken, the notice shown and `more`, and
    // the window (or the display) kept as "failed".
    void report_failure(const std::string& more);

    // The current window, kept for a person to look at.
    void shot(const std::string& name);
    // The whole display: a native dialog, or a window the driver does not hold.
    void shot_display(const std::string& name);
    // The display once it settled on a page beyond the start-up scene (two
    // captures alike); a failure when that did not come within 30 s.
    void shot_settled_display(const std::string& name);

    // The visible, enabled element `css` whose text holds `text`, clicked.
    void press(const std::string& css, const std::string& text = "");
    // Answers "Yes" in the client's native question titled `title`, clicked on
    // the display where that language's reader finds it (the last button, at
    // the left in a language written right to left); false when no such window
    // showed or it never went away.
    bool answer_native_yes(const std::string& title);
    // Whether the client's interface language is written right to left.
    virtual bool right_to_left() const { return false; }
    // The visible, enabled element `css` whose text holds `text`, clicked with
    // the pointer at a point of it that is not covered, as a person clicks; a
    // failure naming what covers it when nothing of it can be hit.
    void click(const std::string& css, const std::string& text = "");
    // The same for a click that takes the window off the display: the page
    // answers nothing more after it (see WebDriverSession::click_at_leaving).
    void click_leaving(const std::string& css, const std::string& text = "");
    // Clicks into the field `css`, empties it with key presses and types
    // `value` key by key; a failure unless the field then holds `value`.
    void type_keys_into(const std::string& css, const std::string& value);
    // The input `name` of the form, typed into as type_keys_into does.
    void type_into(const std::string& name, const std::string& value);
    // One key pressed and released (a WebDriver key value, webdriver_session.h).
    void press_key(const std::string& key, const std::string& modifier = "");
    std::string text_of(const std::string& css);
    // From now on the page keeps each text `css` shows, once per change, as
    // `texts_kept(key)` answers it; kept already, nothing changes. A page
    // that loaded anew keeps anew. False when no page answers.
    bool keep_texts_of(const std::string& css, const std::string& key);
    // What the page kept under `key`; null when it keeps nothing there.
    nlohmann::json texts_kept(const std::string& key);
    // Waits until the element `css` reads `text`; its last text otherwise.
    ::testing::AssertionResult shows(const std::string& css, const std::string& text,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20));

    // The start-up scenes gone and the home page shown.
    void wait_gate_passed();
    // The service's notice greets a session once; the person closes it.
    void close_home_notice();
    void open_sign_in();
    // The account's e-mail and password typed in, the policy accepted, the form sent.
    void fill_sign_in(const FakeAccount& account);
    void wait_signed_in(const std::string& username, const std::string& node_name);
    // Until the host holds the chosen node and the connection type `type`, as
    // a person waits for the page to settle before pressing connect.
    void wait_intent_reached(const std::string& type);
    // Ten taps on the About screen's version line, as a person unlocks the
    // Diagnostics screen (kept as "unlocked"); then that screen opened.
    void unlock_diagnostics();
    // The option `value` of the select `css` picked, as the page hears a choice.
    void choose(const std::string& css, const std::string& value);
    // "Start recording" pressed on the Diagnostics screen, until Begin test
    // shows and the session file holds its first runtime snapshot; the
    // session's report id ("" after a failure).
    std::string start_manual_recording();
    // "Stop recording" pressed, until the screen offers the final report; then
    // the stages of that wait printed as "manual stop NN <stage>" figures
    // (the session's own event times, the page's marks and paint, the final
    // files' last change) for bench/window_waits.sh.
    void stop_manual_recording();

    // The connect button pressed on Home until "Not connected" shows, then
    // until nothing of the connection is left on the machine against
    // `before` (the client run from `executable`).
    void disconnect_until_settled(const MachinePicture& before, const std::string& executable);

    // The runtime state the page reads.
    nlohmann::json runtime_view();
    // The connection type `label` ("Proxy", "TUN") chosen on the settings
    // screen, then home again once the runtime holds `type` ("proxy", "tun").
    void choose_connection_type(const std::string& label, const std::string& type);

    // The client as a person starts it for a one-click run: pointed at
    // `service` (its address, its root and the device-signing constant
    // `signing`) and by their names at the public services' fakes;
    // its window found and its page loaded.
    void start_one_click_client(const FakeAccountService& service, const FakePublicServices& services,
                                const std::string& signing);

    // Waits until the run's end shows its last line, and that line is the
    // one of the report's own summary in `language`'s catalogue (so no
    // "Diagnostics completed" under a failed summary); what it read otherwise.
    ::testing::AssertionResult shows_run_finished(std::chrono::milliseconds limit, const std::string& language = "en");

    // "Run full diagnostics" pressed on the Diagnostics screen; the step list
    // watched until the run's last line shows, kept as "<name>-running"
    // while a step runs beside finished ones and "<name>-completed" at the
    // end. `while_running` is asked on every round of the wait.
    DiagnosticsRun run_full_diagnostics(const std::string& name, const std::function<void()>& while_running = [] {});
    // The same pressed in the screen's language, until the run ends on the
    // screen however it ends (the report's summary or the failure's text),
    // with nothing expected of that end.
    DiagnosticsRun run_full_diagnostics_to_its_end(const std::string& name,
                                                   const std::function<void()>& while_running = [] {});
    // Each step seen running or finished as the events came, none left
    // pending or running, none gone back to an earlier state; the run's two
    // files, and the report's own path among them.
    static void expect_steps_and_files(const DiagnosticsRun& seen);

    // The process of the window: `executable` started by the driver (with
    // --test-automation; a runtime host never gets it); -1 when none.
    int window_pid(const std::string& executable) const;

    // The page listens for the cache clear's progress from now on (before
    // the clear is asked, so that it hears every phase). The sign-out's first
    // credential removal is held, as a slow credential store would hold it,
    // until a read of the page has taken "clearingLogin": the phases after it
    // follow within a few hundred milliseconds and the restart ends the process.
    void listen_for_cache_clear_progress();
    // The cache-clear question (shown on the display, kept as
    // "cache-clear-question") answered with Return: "Keep app routing
    // settings", the default, or with `also_program_routing` the next link.
    void answer_cache_clear_question(bool also_program_routing);
    // The cache-clear question cancelled with Escape, as a person backs out.
    void cancel_cache_clear_question();
    // What the page heard of the clear's progress until the window's process
    // `pid` ended; the window kept as "cache-clear-progress" once it heard
    // some. The driver's session and the driver end with it.
    nlohmann::json follow_cache_clear_until_window_ends(int pid);
    // The sign-out's hold let go (once; nothing when none is held).
    void release_sign_out();
    // The heard phases never go back in the order the clear takes them, and
    // each of `required` was heard (the last events may go with the process
    // before a read takes them). With `path`, the phases this operation goes
    // through, the heard ones are a run of it: none outside it, none of it
    // skipped between the first and the last heard.
    void expect_cache_clear_phases_in_order(const nlohmann::json& heard, const std::vector<std::string>& required,
                                            const std::vector<std::string>& path = {});
    // The machine's record of the client the clear relaunched from `old_pid`.
    nlohmann::json relaunched_client(int old_pid);
    // Until the start-up report written by the relaunched client `pid` (after
    // it began: the old client's last one, written before it relaunched,
    // never counts) says "ready", 60 s at most; the report last read.
    bool relaunched_startup_ready(int pid, nlohmann::json& report);
    // Until a window of the relaunched client `pid` is on the display (60 s
    // at most; false otherwise), then the display watched until that window
    // shows the page past its start-up gate (a minute at most, for the
    // figures only).
    bool watch_relaunched_window(int pid);
    // The stages of the cache clear's wait printed as "cache clear NN <stage>"
    // figures for bench/window_waits.sh: the confirm in the question, each
    // phase `heard` as the clear published it, the old window's process gone,
    // the relaunched client `pid` started, its web view process, its window
    // on the display and its page past the gate painted.
    void print_cache_clear_stages(const nlohmann::json& heard, int pid) const;

    // Every copy of `executable` on this test's machine ended: asked to
    // end first, killed after 30 s.
    void end_every_copy(const std::filesystem::path& executable);

    // Once the client ended: the kernel's fixed ports free, no runtime host
    // left, no residue against `before` (the client run from `executable`).
    static void expect_machine_settled(const MachinePicture& before, const std::string& executable);

    // The instants of the cache clear's wait the test itself sees (wall clock, ms).
    struct CacheClearSeen {
        std::optional<std::int64_t> confirmed, old_window_gone, window_shown, page_painted;
    } cache_clear_seen;
    // Whether the sign-out's first credential removal is held.
    bool sign_out_held = false;

    const char* current_step = "start";

    // Where click and click_leaving press: see kPointerTarget.
    void pointer_target(const std::string& css, const std::string& text, int& x, int& y);

private:
    // The service's notice closed with the pointer when it is shown; whether it was.
    bool close_notice_in_the_way();

protected:
    std::unique_ptr<::testing::ScopedTrace> step_trace;
};

// What remains on the machine against `before`, the client run from
// `executable`; a host started by a client the web driver launched is
// unverifiable rather than dead to this test's machine, every other residue counts.
std::vector<std::string> residues_left(const MachinePicture& before, const std::string& executable);

// What the account service issued to the client (each session's token and
// auth data, a device token), as texts no report may hold.
std::vector<ForbiddenText> issued_secrets(const FakeAccountService& service);

// The account service's requests, one "METHOD path" a line, for a failure message.
std::string requests_listed(const FakeAccountService& service);

// Debian's v2ray on `address` as the account's node: inside it `origin`, the
// speed-test service's host and the echo services' hosts resolve to 127.0.0.1.
std::unique_ptr<V2rayPeer> start_node_peer(const TempDir& dir, const std::string& origin,
                                           const std::string& address = "127.0.0.1");
// The node `name` on `peer` at `address` as the account service lists it (a
// VLESS share link with the fragment `label`, for the free plan).
FakeNode node_on(const V2rayPeer& peer, const std::string& name, const std::string& label,
                 const std::string& address = "127.0.0.1");

// Until a window of the process `pid` is visible on the display (60 s at most).
bool wait_window_on_display(int pid);

// The session the simulated credential store holds; an empty object when none.
nlohmann::json stored_session();

// The test settings that point the client's diagnostics endpoint table at
// `services` (the speed-test service's page and API, the four sites, the
// throw-away root).
std::vector<std::string> self_test_switches(const FakePublicServices& services);
// The test settings that point the one-click run's probes at `services` by
// their names (the echo services, the speed-test download, the video entry)
// and the throw-away root.
std::vector<std::string> one_click_switches(const FakePublicServices& services);
// The run's input as its upload payload carries it.
nlohmann::json one_click_input(const DiagnosticsRun& seen);
// The simulated Downloads' "Pyrrox-Diagnostics", where the reports land.
std::filesystem::path diagnostics_report_folder();
// Whether the client's TUN adapter is on the simulated machine.
bool tun_on_machine();

// The self test's result files in the machine's logs folder.
std::vector<std::filesystem::path> self_test_result_files(const TempMachine& machine);

// The account service of scripts/run's demo: the identity pyrrox-demo is
// built for (<build>/demo-service/), with the demo's account.
FakeAccountServiceOptions demo_service_options();
std::filesystem::path demo_executable();
inline const FakeAccount kDemoAccount{"pyrroxdemo", "demo@pyrrox.test", "demo-pass-1"};

}  // namespace pyrrox::testing
