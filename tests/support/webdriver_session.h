// Real-window tests: WebKitWebDriver (Debian's webkit2gtk-driver) on 127.0.0.1,
// driving a program of ours that it starts with `webkitgtk:browserOptions`
// {binary, args} (the program must honour --test-automation). Sessions switch
// windows, run scripts, click and take screenshots; a session of a failed test
// leaves build/test-screenshots/<suite>.<test>.png (WebDriver's screenshot, or a
// capture of the whole X display when WebDriver has none). The driver and every
// process it started end by pid when the driver object goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/background_process.h"
#include "support/temp_machine.h"
#include "vocabulary/result.h"

namespace pyrrox::testing {

class WebDriver;

class WebDriverSession {
public:
    ~WebDriverSession();  // a failed test's screenshot, then the session's end
    WebDriverSession(const WebDriverSession&) = delete;
    WebDriverSession& operator=(const WebDriverSession&) = delete;

    const std::string& id() const { return id_; }
    // Runs `script` (a function body; `arguments` holds `args`) in the current window.
    Result<nlohmann::json> execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    // The same for a script that calls its last argument with its result.
    Result<nlohmann::json> execute_async(const std::string& script,
                                         const nlohmann::json& args = nlohmann::json::array());
    Result<std::vector<std::string>> window_handles();
    Result<std::string> current_window();
    Result<void> switch_to(const std::string& handle);
    // Switches to the window whose document title is `title`.
    Result<void> switch_to_title(const std::string& title);
    // Switches to the window where the script expression `condition` holds.
    Result<void> switch_to_window_where(const std::string& condition);
    Result<std::string> title();
    Result<void> click(const std::string& css_selector);
    // What a person does with the keyboard and the mouse (W3C actions): each
    // code point of `utf8` pressed and released in turn, as the page hears
    // typing; one key by its WebDriver value ("\uE004" Tab, kKey... below),
    // with `modifier` held when given; a primary click at the viewport's CSS
    // pixel (x, y).
    Result<void> type_keys(const std::string& utf8);
    Result<void> press_key(const std::string& key, const std::string& modifier = "");
    Result<void> click_at(int x, int y);
    // The same for a click after which the window goes from the display: the
    // driver waits for a frame a hidden window never paints, so its answer is
    // waited for `answer_within` at most and its absence taken as the click
    // done; the session answers nothing more after it.
    Result<void> click_at_leaving(int x, int y, std::chrono::seconds answer_within = std::chrono::seconds(5));
    // A PNG of the current window from WebDriver, else of the whole display.
    Result<std::string> screenshot();
    Result<void> save_screenshot(const std::string& path);

private:
    friend class WebDriver;
    WebDriverSession(WebDriver& driver, std::string id) : driver_(driver), id_(std::move(id)) {}
    Result<nlohmann::json> command(const std::string& method, const std::string& path,
                                   const nlohmann::json& body = nlohmann::json(),
                                   std::chrono::seconds answer_within = std::chrono::seconds(180));

    WebDriver& driver_;
    std::string id_;
};

class WebDriver {
public:
    // Starts the driver with `env` laid over this process's environment; every
    // program it starts gets that environment too.
    // With `target` ("ip:port"), the driver drives the program already
    // listening there (its WEBKIT_INSPECTOR_SERVER) and starts none.
    explicit WebDriver(const Environment& env, const std::string& target = "");
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // Empty when the driver runs; else why not (a missing package, no display).
    const std::string& failure() const { return failure_; }
    std::uint16_t port() const { return port_; }
    // Starts `binary` with `args` and opens a session on it.
    // `accept_insecure_certs`: the session's pages take any TLS certificate
    // (a test's own HTTPS server on 127.0.0.1 with a throw-away authority).
    Result<std::unique_ptr<WebDriverSession>> open(const std::string& binary, const std::vector<std::string>& args,
                                                   bool accept_insecure_certs = false);
    // Ends every process the driver started (by pid, children first).
    void end_started_programs();
    // The processes the driver started and theirs, deepest first.
    std::vector<int> started_processes() const;

    Result<nlohmann::json> request(const std::string& method, const std::string& path,
                                   const nlohmann::json& body = nlohmann::json(),
                                   std::chrono::seconds answer_within = std::chrono::seconds(180));

private:
    std::string failure_;
    std::uint16_t port_ = 0;
    std::unique_ptr<BackgroundProcess> process_;
    TempDir log_dir_;  // this driver's own: another run's driver may have the same port
    std::string log_;
};

// WebDriver's values of the keys a person presses beside the characters.
inline constexpr const char* kKeyBackspace = "\uE003";
inline constexpr const char* kKeyTab = "\uE004";
inline constexpr const char* kKeyEnter = "\uE007";
inline constexpr const char* kKeyShift = "\uE008";
inline constexpr const char* kKeyControl = "\uE009";
inline constexpr const char* kKeyEscape = "\uE00C";
inline constexpr const char* kKeyArrowDown = "\uE015";
inline constexpr const char* kKeyEnd = "\uE010";
inline constexpr const char* kKeyHome = "\uE011";

// Where a failed test's screenshot goes: build/test-screenshots/<suite>.<test>.png.
std::string failure_screenshot_path();
// A PNG of the whole X display through the screen_capture helper.
Result<std::string> capture_display();

// The PNG's size and the colour of one pixel (8-bit RGB).
struct Pixel {
    int red = 0;
    int green = 0;
    int blue = 0;
};
struct PngImage {
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels;  // row by row
    Pixel at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
Result<PngImage> decode_png(const std::string& png);

}  // namespace pyrrox::testing
