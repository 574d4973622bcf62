// The host's command line against the built executable: exit codes, and the
// error texts the process entry keeps in the host's run log.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "services/state/runtime_state_store/state_fixture.h"
#include "platform/sim/service_manager.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "support/processes.h"
#include "support/temp_machine.h"
#include "vocabulary/text.h"

namespace pyrrox::runtime_host {
namespace {

using runtime_state_store::testing_support::read_text;

class HostCommandLine : public ::testing::Test {
protected:
    std::string sid() const { return machine_.store("machine").value("userSid", ""); }
    platform::Path logs() const { return machine_.roaming_app_data() / "pyrrox-desktop" / "logs"; }
    platform::Path sing_box() const { return machine_.roaming_app_data() / "pyrrox-desktop" / "sing-box"; }

    // Runs the host; gives its exit code and the one run log line it left, if any.
    std::pair<int, std::string> run_host(const std::vector<std::string>& args, bool elevated = true) {
        std::filesystem::remove_all(logs());
        std::vector<std::string> all{"--runtime-host"};
        all.insert(all.end(), args.begin(), args.end());
        auto result = testing::run_process(testing::pyrrox_executable(), all,
                                           elevated ? machine_.elevated_environment() : machine_.environment());
        std::string line;
        if (std::filesystem::exists(logs())) {
            for (const auto& entry : std::filesystem::directory_iterator(logs())) {
                if (!entry.path().filename().string().starts_with("runtime-host-")) continue;
                line = read_text(entry.path());
                std::size_t text = line.find(" runtime host failed: ");
                if (text != std::string::npos) line = line.substr(text + 22);
                if (!line.empty() && line.back() == '\n') line.pop_back();
            }
        }
        return {result.exit_code, line};
    }

    testing::TempMachine machine_;
};

TEST_F(HostCommandLine, ArgumentChecksInTheirOrder) {
    const std::string sid_arg = "--runtime-host-expected-caller-sid=" + sid();
    const std::string parent = "--runtime-host-parent=4321:99";
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases{
        {{}, "runtime host expected caller SID argument is missing"},
        {{parent}, "runtime host expected caller SID argument is missing"},
        {{"--runtime-host-expected-caller-sid=", sid_arg, parent}, "runtime host expected caller SID is empty"},
        {{sid_arg, sid_arg, parent}, "runtime host expected caller SID argument is duplicated"},
        {{sid_arg}, "runtime host parent identity argument is missing"},
        {{sid_arg, parent, parent}, "runtime host parent identity argument is duplicated"},
        {{sid_arg, "--runtime-host-parent="}, "invalid runtime host parent identity"},
        {{sid_arg, "--runtime-host-parent=4321:0"}, "invalid runtime host parent identity"},
        {{sid_arg, "--runtime-host-parent=0:99"}, "invalid runtime host parent identity"},
        {{sid_arg, "--runtime-host-parent=-1:99"}, "invalid runtime host parent pid"},
        {{sid_arg, "--runtime-host-parent=4294967296:99"}, "invalid runtime host parent pid"},
        {{sid_arg, "--runtime-host-parent=4321:x"}, "invalid runtime host parent creation time"},
        {{sid_arg, "--runtime-host-parent=4321:5:6"}, "invalid runtime host parent creation time"},
        // A valid "+" form passes on to the caller check, which compares byte for byte.
        {{"--runtime-host-expected-caller-sid=" + text::ascii_lower(sid()), "--runtime-host-parent=+4321:+99"},
         "runtime host caller SID does not match the elevated process SID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto [code, error] = run_host(c.args);
        EXPECT_EQ(code, 1);
        EXPECT_EQ(error, c.error);
    }
    auto [code, error] = run_host({sid_arg, parent}, false);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(error, "runtime host requires an elevated inherited user token");
    // None of them got as far as the state files.
    EXPECT_FALSE(std::filesystem::exists(sing_box() / "runtime-snapshot.json"));
}

TEST_F(HostCommandLine, SecondHostLeavesEverythingAloneButTheLegacyServices) {
    // The first host of this user holds the owner mutex.
    auto owner = runtime_host_presence::acquire_runtime_host_mutex("Owner", sid(), std::chrono::milliseconds(0), "test owner");
    ASSERT_TRUE(owner) << owner.error();
    ASSERT_TRUE(*owner);
    // An earlier build's runtime service runs.
    ASSERT_TRUE(platform::sim::create_service("PyrroxRuntime", {"C:\\Old\\pyrrox-runtime.exe"}));
    ASSERT_TRUE(platform::sim::set_service_state("PyrroxRuntime", 4));

    auto [code, error] = run_host({"--runtime-host-expected-caller-sid=" + sid(), "--runtime-host-parent=4321:99"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(std::filesystem::exists(sing_box() / "runtime-host.json"));
    EXPECT_FALSE(std::filesystem::exists(sing_box() / "runtime-intent.json"));
    // Stopped and deleted before the mutex was tried.
    auto legacy = platform::sim::service_record("PyrroxRuntime");
    ASSERT_TRUE(legacy) << legacy.error();
    EXPECT_EQ(*legacy, std::nullopt);
    runtime_host_presence::release_runtime_host_mutex(std::move(**owner));
}

// An owner probe holds the mutex for an instant; a host that starts right then
// still becomes the owner instead of leaving as if another host ran.
TEST_F(HostCommandLine, AHostStartingWhileAProbeHoldsTheOwnerMutexStillOwnsIt) {
    std::promise<void> held;
    std::thread probe([&] {
        // The mutex is released by the thread that took it.
        auto owner = runtime_host_presence::acquire_runtime_host_mutex("Owner", sid(), std::chrono::milliseconds(0),
                                                                       "test probe");
        held.set_value();
        if (!owner || !*owner) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        runtime_host_presence::release_runtime_host_mutex(std::move(**owner));
    });
    held.get_future().wait();
    // The parent named here is long gone, so the owning host leaves soon after
    // it has prepared the runtime state.
    auto [code, error] = run_host({"--runtime-host-expected-caller-sid=" + sid(), "--runtime-host-parent=4321:99"});
    probe.join();
    EXPECT_TRUE(std::filesystem::exists(sing_box() / "runtime-intent.json")) << code << " " << error;
}

}  // namespace
}  // namespace pyrrox::runtime_host
