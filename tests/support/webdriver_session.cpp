/*
 * Drives WebKitWebDriver as a child process over HTTP with JSON bodies and turns its answers into
 * Results. The constructor starts the child; open() has it start a program and wraps the returned
 * session id in a WebDriverSession, whose commands go back through the driver's request(). A
 * session keeps a plain reference to its driver and still talks to it while being destroyed, so it
 * must go before the driver does. The programs the child starts are found through /proc as its
 * descendants, which is why they are ended while the child still runs.
 */
#include "support/webdriver_session.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "support/build_paths.h"
#include "support/pinned_process.h"
#include "support/processes.h"
#include "vocabulary/base64.h"

namespace pyrrox::testing {
namespace {

constexpr const char* kDriver = "/usr/bin/WebKitWebDriver";
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// The processes below `root`, deepest first, from /proc; with the start time
// each had when it was read, when asked.
std::vector<int> descendants_of(int root, std::map<int, unsigned long long>* start_ticks = nullptr) {
    std::map<int, std::vector<int>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_file(entry.path().string() + "/stat");
        // pid (comm) state ppid ...: comm may hold spaces and parentheses.
        auto close = stat.rfind(')');
        // A text without a closing parenthesis, an empty one for instance, is skipped. Otherwise
        // the last one ends comm: from `12 (a) b) S 7` the rest is ` S 7`, so the state is S and
        // the parent 7.
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        children[parent].push_back(std::stoi(name));
        if (start_ticks) {
            if (auto ticks = stat_start_ticks(stat)) (*start_ticks)[std::stoi(name)] = *ticks;
        }
    }
    // A process enters `found` before its children do, so the reversed list has children ahead of
    // their parents. With 11 and 12 below root 10 and 13 below 12, found is 11, 12, 13 and the
    // result 13, 12, 11; the root itself is left out.
    std::vector<int> found;
    std::vector<int> frontier{root};
    while (!frontier.empty()) {
        int pid = frontier.back();
        frontier.pop_back();
        for (int child : children[pid]) {
            found.push_back(child);
            frontier.push_back(child);
        }
    }
    std::reverse(found.begin(), found.end());
    return found;
}

}  // namespace

std::string failure_screenshot_path() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "unnamed";
    // Parameterized tests carry slashes, which would be read as folders: `Modes/Gui.Opens/0`
    // becomes `Modes_Gui.Opens_0`.
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return (screenshot_dir() / (name + ".png")).string();
}

Result<std::string> capture_display() {
    TempDir dir;
    const std::string path = (dir.path() / "display.png").string();
    ProcessResult captured = run_process(helper_executable("screen_capture"), {path}, {});
    if (captured.exit_code != 0) return fail("the display capture failed: " + captured.err);
    return read_file(path);
}

Result<PngImage> decode_png(const std::string& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        return fail(std::string("not a PNG: ") + image.message);
    }
    // The format is set between the two libpng calls because PNG_IMAGE_SIZE and the final read
    // follow it: grey, palette or alpha input comes out as three bytes a pixel. A 2 by 2 image
    // needs 12 bytes.
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> buffer(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) {
        return fail(std::string("PNG unreadable: ") + image.message);
    }
    PngImage decoded;
    decoded.width = static_cast<int>(image.width);
    decoded.height = static_cast<int>(image.height);
    decoded.pixels.reserve(static_cast<std::size_t>(image.width) * image.height);
    for (std::size_t i = 0; i + 2 < buffer.size(); i += 3) {
        decoded.pixels.push_back(Pixel{buffer[i], buffer[i + 1], buffer[i + 2]});
    }
    return decoded;
}

// A missing package or display is not thrown but kept in failure_, which open() hands back. The
// early returns leave process_ null, a state the destructor, started_processes() and
// end_started_programs() test for.
WebDriver::WebDriver(const Environment& env, const std::string& target) {
    if (!std::filesystem::exists(kDriver)) {
        failure_ = std::string(kDriver) + " is missing: install webkit2gtk-driver (scripts/setup)";
        return;
    }
    const char* display = std::getenv("DISPLAY");
    bool display_given = display && *display;
    for (const auto& [name, value] : env) {
        if (name == "DISPLAY") display_given = !value.empty();
    }
    if (!display_given) {
        failure_ = "no X display: run the gui tests through scripts/test, which starts Xvfb (package xvfb), or set DISPLAY";
        return;
    }
    port_ = free_port();
    log_ = (log_dir_.path() / "webdriver.log").string();
    std::vector<std::string> args{"--port=" + std::to_string(port_), "--host=127.0.0.1"};
    if (!target.empty()) args.push_back("--target=" + target);
    process_ = std::make_unique<BackgroundProcess>(kDriver, args, env, "", log_, log_);
    // The wait also stops when the child has exited, so a crash at start does not use up the 20
    // seconds. That makes a true result ambiguous, hence the second running() test, which also
    // refuses a port that answers while our child is dead.
    if (!wait_until([&] { return port_accepts(port_) || !process_->running(); }, std::chrono::seconds(20)) ||
        !process_->running()) {
        failure_ = "WebKitWebDriver did not start: " + read_file(log_);
    }
}

WebDriver::~WebDriver() {
    // While the driver lives, its programs are still its descendants; after its death the kernel
    // would give them another parent and the walk from its pid would miss them.
    end_started_programs();
    if (process_) {
        process_->signal(SIGKILL);
        process_->wait();
    }
}

std::vector<int> WebDriver::started_processes() const {
    return process_ ? descendants_of(process_->pid()) : std::vector<int>{};
}

void WebDriver::end_started_programs() {
    if (!process_) return;
    // Held by descriptor: an id that one of them gave up while they end may
    // be another test's new process before the wait is over.
    std::map<int, unsigned long long> listed_ticks;
    const std::vector<int> listed = descendants_of(process_->pid(), &listed_ticks);
    // An id counts only if its start time is still the one read during the walk. If 4100 was
    // listed with tick 900 and now shows 950, the number has passed to a new process and the
    // comparison fails; an id without a recorded tick is refused too.
    const std::vector<PinnedProcess> started = pin_processes(listed, [&](int pid) {
        const auto listed_at = listed_ticks.find(pid);
        return listed_at != listed_ticks.end() && process_start_ticks(pid) == listed_at->second;
    });
    const auto all_gone = [&] {
        return std::all_of(started.begin(), started.end(), [](const PinnedProcess& p) { return p.ended(); });
    };
    for (const PinnedProcess& program : started) program.signal(SIGTERM);
    wait_until(all_gone, std::chrono::seconds(5));
    for (const PinnedProcess& program : started) program.signal(SIGKILL);
    // Gone before the next start: a program that is still ending holds what
    // it held (its single-instance claim, its ports) from the program the
    // test starts next.
    wait_until(all_gone, std::chrono::seconds(5));
}

Result<nlohmann::json> WebDriver::request(const std::string& method, const std::string& path,
                                          const nlohmann::json& body, std::chrono::seconds answer_within) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(std::chrono::seconds(10));
    client.set_read_timeout(answer_within);
    client.set_write_timeout(std::chrono::seconds(60));
    // A WebDriver POST needs a JSON object even when there is nothing to say, as in click(), whose
    // second command passes no body. GET and DELETE send none of this.
    const std::string text = body.is_null() ? std::string("{}") : body.dump();
    httplib::Result response = method == "GET"      ? client.Get(path)
                               : method == "DELETE" ? client.Delete(path)
                                                    : client.Post(path, text, "application/json");
    // click_at_leaving() searches this text for `: Read`, so its form is part of that method's
    // logic.
    if (!response) return fail(method + " " + path + ": " + httplib::to_string(response.error()));
    nlohmann::json answer = nlohmann::json::parse(response->body, nullptr, false);
    if (answer.is_discarded()) {
        return fail(method + " " + path + ": status " + std::to_string(response->status) + ", " + response->body);
    }
    if (response->status != 200) {
        return fail(method + " " + path + ": status " + std::to_string(response->status) + ", " +
                    answer.value("value", nlohmann::json()).dump());
    }
    return answer.value("value", nlohmann::json());
}

Result<std::unique_ptr<WebDriverSession>> WebDriver::open(const std::string& binary,
                                                          const std::vector<std::string>& args,
                                                          bool accept_insecure_certs) {
    if (!failure_.empty()) return fail(failure_);
    // nlohmann::json makes an object of a brace list whose items are pairs starting with a string,
    // so each double brace opens an object. What stands under alwaysMatch must be met, or the
    // driver refuses the session.
    nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
    if (accept_insecure_certs) capabilities["capabilities"]["alwaysMatch"]["acceptInsecureCerts"] = true;
    auto opened = request("POST", "/session", capabilities);
    if (!opened) return fail(opened.error() + "\n" + read_file(log_));
    std::string id = opened->value("sessionId", std::string());
    if (id.empty()) return fail("no session id in " + opened->dump());
    // Spelled with new because the constructor is private and make_unique is no friend. From here
    // on the object owns the session: should the next request fail, its destructor closes the
    // session and ends the program.
    std::unique_ptr<WebDriverSession> session(new WebDriverSession(*this, id));
    // Long scripts (the round-trip benchmark) are given their time.
    if (auto set = request("POST", "/session/" + id + "/timeouts", {{"script", 300000}}); !set) return set.failure();
    return session;
}

WebDriverSession::~WebDriverSession() {
    // The picture comes first, while the session can still give one; the folder is made here
    // because save_screenshot() does not make it.
    if (::testing::Test::HasFailure()) {
        std::filesystem::create_directories(screenshot_dir());
        const std::string path = failure_screenshot_path();
        if (auto saved = save_screenshot(path); saved) {
            std::fprintf(stderr, "screenshot of the failure: %s\n", path.c_str());
        } else {
            std::fprintf(stderr, "no screenshot of the failure: %s\n", saved.error().c_str());
        }
    }
    (void)driver_.request("DELETE", "/session/" + id_);
    // This ends the processes below the driver, those of another open session on it included.
    driver_.end_started_programs();
}

Result<nlohmann::json> WebDriverSession::command(const std::string& method, const std::string& path,
                                                 const nlohmann::json& body, std::chrono::seconds answer_within) {
    return driver_.request(method, "/session/" + id_ + path, body, answer_within);
}

Result<nlohmann::json> WebDriverSession::execute(const std::string& script, const nlohmann::json& args) {
    return command("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

Result<nlohmann::json> WebDriverSession::execute_async(const std::string& script, const nlohmann::json& args) {
    return command("POST", "/execute/async", {{"script", script}, {"args", args}});
}

Result<std::vector<std::string>> WebDriverSession::window_handles() {
    auto handles = command("GET", "/window/handles");
    if (!handles) return handles.failure();
    return handles->get<std::vector<std::string>>();
}

Result<std::string> WebDriverSession::current_window() {
    auto handle = command("GET", "/window");
    if (!handle) return handle.failure();
    return handle->get<std::string>();
}

Result<void> WebDriverSession::switch_to(const std::string& handle) {
    auto switched = command("POST", "/window", {{"handle", handle}});
    if (!switched) return switched.failure();
    return success();
}

Result<void> WebDriverSession::switch_to_title(const std::string& wanted) {
    return switch_to_window_where("document.title === " + nlohmann::json(wanted).dump());
}

Result<void> WebDriverSession::switch_to_window_where(const std::string& condition) {
    // A window's page may still be on its way: look again for a while.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto handles = window_handles();
        if (!handles) return handles.failure();
        for (const auto& handle : *handles) {
            if (auto switched = switch_to(handle); !switched) continue;
            // `!!` turns a truthy value such as an element into true, which the comparison below
            // asks for; a script error counts as not yet.
            auto holds = execute("return !!(" + condition + ");");
            if (holds && *holds == true) return success();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fail("no window where " + condition);
}

Result<std::string> WebDriverSession::title() {
    auto title = command("GET", "/title");
    if (!title) return title.failure();
    return title->get<std::string>();
}

Result<void> WebDriverSession::click(const std::string& css_selector) {
    auto element = command("POST", "/element", {{"using", "css selector"}, {"value", css_selector}});
    if (!element) return element.failure();
    const std::string id = element->value(kElementKey, std::string());
    if (id.empty()) return fail("no element for " + css_selector);
    auto clicked = command("POST", "/element/" + id + "/click");
    if (!clicked) return clicked.failure();
    return success();
}

namespace {

// The code points of `utf8`, each as its own UTF-8 text (the value of one key press).
std::vector<std::string> code_points(const std::string& utf8) {
    std::vector<std::string> points;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        // The lead byte tells the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3. A stray
        // continuation byte such as 0x80 counts as 1, so the loop advances on malformed text too,
        // and substr cuts a sequence that ends early.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        points.push_back(utf8.substr(at, length));
        at += length;
    }
    return points;
}

// The driver keeps a source's pressed keys under its id from one command to the next, so the
// sequences built by the callers release what they press.
nlohmann::json key_source(const nlohmann::json& actions) {
    return {{"type", "key"}, {"id", "keyboard"}, {"actions", actions}};
}

}  // namespace

Result<void> WebDriverSession::type_keys(const std::string& utf8) {
    nlohmann::json actions = nlohmann::json::array();
    for (const std::string& point : code_points(utf8)) {
        actions.push_back({{"type", "keyDown"}, {"value", point}});
        actions.push_back({{"type", "keyUp"}, {"value", point}});
    }
    if (actions.empty()) return success();
    auto done = command("POST", "/actions", {{"actions", nlohmann::json::array({key_source(actions)})}});
    if (!done) return done.failure();
    return success();
}

Result<void> WebDriverSession::press_key(const std::string& key, const std::string& modifier) {
    nlohmann::json actions = nlohmann::json::array();
    // The modifier encloses the key: `a` with kKeyControl gives Control down, a down, a up,
    // Control up. Without the last step Control would stay held for later commands.
    if (!modifier.empty()) actions.push_back({{"type", "keyDown"}, {"value", modifier}});
    actions.push_back({{"type", "keyDown"}, {"value", key}});
    actions.push_back({{"type", "keyUp"}, {"value", key}});
    if (!modifier.empty()) actions.push_back({{"type", "keyUp"}, {"value", modifier}});
    auto done = command("POST", "/actions", {{"actions", nlohmann::json::array({key_source(actions)})}});
    if (!done) return done.failure();
    return success();
}

namespace {

nlohmann::json pointer_click(int x, int y) {
    return {
        {"type", "pointer"},
        {"id", "mouse"},
        {"parameters", {{"pointerType", "mouse"}}},
        {"actions",
         nlohmann::json::array({{{"type", "pointerMove"}, {"origin", "viewport"}, {"x", x}, {"y", y}, {"duration", 0}},
                                {{"type", "pointerDown"}, {"button", 0}},
                                {{"type", "pointerUp"}, {"button", 0}}})}};
}

}  // namespace

Result<void> WebDriverSession::click_at(int x, int y) {
    auto done = command("POST", "/actions", {{"actions", nlohmann::json::array({pointer_click(x, y)})}});
    if (!done) return done.failure();
    return success();
}

Result<void> WebDriverSession::click_at_leaving(int x, int y, std::chrono::seconds answer_within) {
    auto done = command("POST", "/actions", {{"actions", nlohmann::json::array({pointer_click(x, y)})}}, answer_within);
    // An answer that does not come is the window gone; any other failure is one.
    if (!done && done.error().find(": Read") == std::string::npos) return done.failure();
    return success();
}

Result<std::string> WebDriverSession::screenshot() {
    auto shot = command("GET", "/screenshot");
    // A failed command, an answer that is no string and text that is not base64 all lead to the
    // display capture, so the error a caller sees is the capture's.
    if (shot && shot->is_string()) {
        auto png = base64::decode(shot->get<std::string>());
        if (png) return std::move(*png);
    }
    return capture_display();
}

Result<void> WebDriverSession::save_screenshot(const std::string& path) {
    auto png = screenshot();
    if (!png) return png.failure();
    std::ofstream(path, std::ios::binary) << *png;
    return success();
}

}  // namespace pyrrox::testing
