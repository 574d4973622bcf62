// The demo of scripts/run as a person meets it: pyrrox-demo, built for the
// demo's loopback account service (tests/demo), started in its real window
// with no switch that names the service. Its policy documents open, and after
// a language change the relaunched copy (which has no test switch at all)
// reaches the service again, asking in the new language. What the display
// shows is kept in <build>/test-screenshots/.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/build_paths.h"
#include "support/fake_account_service.h"
#include "support/processes.h"
#include "support/shell_probe_session.h"

namespace pyrrox::testing {
namespace {

using nlohmann::json;

std::string demo_file(const std::string& name) {
    std::ifstream in(build_dir() / "demo-service" / name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

class DemoRelaunch : public ShellProbeTest {
protected:
    void SetUp() override {
        const std::string url = demo_file("service-url");  // "https://127.0.0.1:<port>/"
        FakeAccountServiceOptions options;
        options.certificates = TestCertificates{demo_file("ca.pem") + "\n", demo_file("server-cert.pem") + "\n",
                                                demo_file("server-key.pem") + "\n"};
        options.port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
        options.device_signing_constant = demo_file("signing-constant");
        options.accounts = {{"pyrroxdemo", "demo@pyrrox.test", "demo-pass-1"}};
        service = std::make_unique<FakeAccountService>(options);
    }

    void TearDown() override {
        // The relaunched copy is the test's to end; the runtime host never ran.
        session.reset();
        driver.reset();
        for (int pid : machine_processes_running(machine, demo_executable())) ::kill(pid, SIGTERM);
        EXPECT_TRUE(wait_until([&] { return machine_processes_running(machine, demo_executable()).empty(); },
                               std::chrono::seconds(30)));
        for (int pid : machine_processes_running(machine, demo_executable())) ::kill(pid, SIGKILL);
        ShellProbeTest::TearDown();
    }

    static std::filesystem::path demo_executable() { return build_dir() / "pyrrox-demo"; }

    // The visible, enabled element `css` whose text holds `text`, clicked as the page's own click.
    void press(const std::string& css, const std::string& text = "") {
        bool clicked = false;
        wait_until(
            [&] {
                clicked = run(R"JS(
var css = arguments[0], text = arguments[1];
var hit = Array.prototype.find.call(document.querySelectorAll(css), function (e) {
  return e.getClientRects().length > 0 && !e.disabled && (text === '' || e.textContent.indexOf(text) >= 0);
});
if (!hit) return false;
hit.scrollIntoView({ block: 'center' });
hit.click();
return true;)JS",
                              json::array({css, text})) == true;
                return clicked;
            },
            std::chrono::seconds(20));
        ASSERT_TRUE(clicked) << "nothing to click: " << css << " \"" << text << "\"";
    }

    // Requests to `path` that asked in `locale` (the page's language header).
    std::size_t asked_in(const std::string& path, const std::string& locale) const {
        std::size_t count = 0;
        for (const auto& request : service->requests_to(path)) count += request.header("lang") == locale;
        return count;
    }

    // The display once it settled (two captures alike; the last one after
    // 20 s), kept for a person to look at.
    void keep_display(const std::string& name) {
        std::string last;
        std::string now;
        wait_until(
            [&] {
                last = std::move(now);
                auto picture = capture_display();
                now = picture ? *picture : std::string();
                return !now.empty() && now == last;
            },
            std::chrono::seconds(20));
        ASSERT_FALSE(now.empty()) << "the display could not be captured";
        std::filesystem::create_directories(screenshot_dir());
        std::ofstream(screenshot_dir() / ("demo-" + name + ".png"), std::ios::binary) << now;
    }

    std::unique_ptr<FakeAccountService> service;
};

TEST_F(DemoRelaunch, ThePoliciesOpenAndTheRelaunchAfterALanguageChangeReachesTheServiceAgain) {
    ASSERT_NO_FATAL_FAILURE(start_program(demo_executable().string()));
    auto switched = session->switch_to_window_where(kMainPageCondition);
    ASSERT_TRUE(switched) << switched.error();
    ASSERT_TRUE(wait_for("document.querySelector('.connect-button') !== null && "
                         "document.querySelector('[data-scene=boot-loading], [data-scene=startup-loading], "
                         "[data-scene=startup-recovery]') === null",
                         std::chrono::seconds(60)))
        << "the start-up gate did not pass to the home page";
    // The first copy reaches the service it was built for, in English.
    EXPECT_TRUE(wait_until([&] { return asked_in("/miniapi/client/appSubscribe", "en-US") > 0; }, std::chrono::seconds(30)));

    // The privacy policy opens in its window: the service's certificate is taken there too.
    press(".sidebar a[href='/about-us'], .sidebar a[href='/about']");
    press("main button", "Privacy");
    EXPECT_TRUE(wait_until([&] { return !service->requests_to("/documents/privacy-policy.html").empty(); },
                           std::chrono::seconds(30)))
        << "the policy window never reached the service";
    ASSERT_NO_FATAL_FAILURE(keep_display("privacy-policy"));

    // German: the page commits it and relaunches; nothing runs, so nothing asks first.
    press(".sidebar a[href='/setting']");
    press("[data-section=language] a");
    press(".language-list button", "Deutsch");
    EXPECT_TRUE(wait_until([&] { return asked_in("/miniapi/client/appSubscribe", "de-DE") > 0; }, std::chrono::seconds(90)))
        << "the relaunched copy never reached the service in German";
    EXPECT_EQ(machine_processes_running(machine, demo_executable()).size(), 1u);
    // The German page asks for the service's notice once its interface shows.
    EXPECT_TRUE(wait_until([&] { return asked_in("/miniapi/user/notice/details", "de-DE") > 0; }, std::chrono::seconds(30)));
    ASSERT_NO_FATAL_FAILURE(keep_display("after-language-change"));
}

}  // namespace
}  // namespace pyrrox::testing
