// The demo of scripts/run as a person meets it: pyrrox-demo, built for the
// demo's loopback account service (tests/demo), started in its real window
// with no switch that names the service. Its policy documents open, and after
// a language change the relaunched copy (which has no test switch at all)
// reaches the service again, asking in the new language. What the display
// shows is kept in <build>/test-screenshots/.
#include <gtest/gtest.h>


#include <chrono>
#include <filesystem>
#include <fstream>

#include "gui/window_scenario.h"
#include "support/build_paths.h"
#include "support/fake_account_service.h"
#include "support/processes.h"
#include "support/shell_probe_session.h"

namespace pyrrox::testing {
namespace {

using nlohmann::json;

class DemoRelaunch : public WindowScenario {
protected:
    std::string screenshot_prefix() const override { return "demo-"; }

    void SetUp() override {
        service = std::make_unique<FakeAccountService>(demo_service_options());
    }

    void TearDown() override {
        // The relaunched copy is the test's to end; the runtime host never ran.
        session.reset();
        driver.reset();
        end_every_copy(demo_executable());
        ShellProbeTest::TearDown();
    }

    // Requests to `path` that asked in `locale` (the page's language header).
    std::size_t asked_in(const std::string& path, const std::string& locale) const {
        std::size_t count = 0;
        for (const auto& request : service->requests_to(path)) count += request.header("lang") == locale;
        return count;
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
    ASSERT_NO_FATAL_FAILURE(shot_settled_display("privacy-policy"));

    // German: the page commits it and relaunches; nothing runs, so nothing asks first.
    press(".sidebar a[href='/setting']");
    press("[data-section=language] a");
    press(".language-list button", "Deutsch");
    EXPECT_TRUE(wait_until([&] { return asked_in("/miniapi/client/appSubscribe", "de-DE") > 0; }, std::chrono::seconds(90)))
        << "the relaunched copy never reached the service in German";
    EXPECT_EQ(machine_processes_running(machine, demo_executable()).size(), 1u);
    // The German page asks for the service's notice once its interface shows.
    EXPECT_TRUE(wait_until([&] { return asked_in("/miniapi/user/notice/details", "de-DE") > 0; }, std::chrono::seconds(30)));
    ASSERT_NO_FATAL_FAILURE(shot_settled_display("after-language-change"));
}

}  // namespace
}  // namespace pyrrox::testing
