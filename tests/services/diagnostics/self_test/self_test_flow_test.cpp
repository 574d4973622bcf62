// The whole self test on a simulated machine with the stand-in kernel from a
// test installation: its budgets and status decision, the refusal of a machine
// in use, an invalid node, a run with nothing public to reach, a runtime
// intent that moved during the run, and a pass through Debian's v2ray as the
// node, which alone resolves the loopback fakes' ".test" names.
#include "services/diagnostics/self_test/self_test_flow.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/diagnostic_endpoints.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "services/diagnostics/proxy_diagnostics/connectivity_probe.h"
#include "services/kernel/kernel_process/installation_dir.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/network/windows_tun_recovery/tun_test_machine.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "services/diagnostics/self_test/system_state.h"
#include "services/diagnostics/self_test/test_node.h"
#include "support/build_paths.h"
#include "support/fake_public_services.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"
#include "support/v2ray_peer.h"

namespace pyrrox::proxy_self_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The time budget is held between 30 and 180 seconds. The measurement's share in these rows is the
// budget less 20 seconds, at most 45: 30 gives 10, 60 gives 40, and 90 would give 70 and is cut to
// 45.
TEST(SelfTestFlow, BudgetsAreClamped) {
    const struct {
        std::chrono::milliseconds requested, time_budget, measurement;
    } cases[] = {
        {5s, 30s, 10s}, {60s, 60s, 40s}, {90s, 90s, 45s}, {1000s, 180s, 45s}, {180500ms, 180s, 45s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clamp_time_budget(c.requested), c.time_budget) << c.requested.count();
        EXPECT_EQ(measurement_budget(clamp_time_budget(c.requested)), c.measurement) << c.requested.count();
    }
    EXPECT_EQ(measurement_budget(10s), 1s);  // never below one second
}

// The inputs are filled by position, so the order of the five flags matters. The second and third
// stand in for each other: either one is enough for a pass, and without both the result is
// limited. A false first flag fails the proxy probe. A false fourth flag fails as a changed system
// state, and that reason wins when both are false. The fifth alone only lowers a pass to limited.
TEST(SelfTestFlow, TheStatusDecision) {
    const struct {
        StatusInputs in;
        const char* status;
        std::optional<std::string> reason;
    } cases[] = {
        {{true, true, false, true, true}, "pass", std::nullopt},
        {{true, false, true, true, true}, "pass", std::nullopt},
        {{true, true, true, true, false}, "limited", std::nullopt},  // an unusable measurement
        {{true, false, false, true, true}, "limited", std::nullopt},
        {{false, true, true, true, true}, "fail", "proxy_probe_failed"},
        {{true, true, true, false, true}, "fail", "system_state_changed"},
        {{false, false, false, false, false}, "fail", "system_state_changed"},
    };
    for (const auto& c : cases) {
        const StatusDecision d = decide_self_test_status(c.in);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.failure_reason, c.reason);
    }
}

class SelfTestRun : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path kernel = testing::built_kernel_executable();
        fs::create_directories(install_.path() / "binaries");
        // The kernel is copied under the name sing-box.exe, with its version file beside it, so
        // that the folder has the form of an installation.
        fs::copy_file(kernel, install_.path() / "binaries" / "sing-box.exe");
        fs::copy_file(kernel.parent_path() / "sing-box-version.json",
                      install_.path() / "binaries" / "sing-box-version.json");
        // This setting belongs to the whole process, not to the fixture. TearDown has to take it
        // back, or later tests would point at a folder that is gone.
        kernel_process::set_installation_dir(install_.path());
        // Other sleeps end at once on the fake clock, but the kernel is a real process and needs
        // real time. Without the 5 ms, the waiting loops could use up their fake budget before it
        // has bound its ports.
        time_.on_sleep = [this](auto) {
            std::this_thread::sleep_for(5ms);  // the stand-in kernel's real moment to start and bind
            if (during_run_) during_run_();
        };
        // Blank addresses keep the runs that use reach_ from dialling any site.
        reach_.sites.sites = {{"taobao", ""}, {"bing", ""}, {"github", ""}, {"google", ""}};
        // reach_ only points at time_, which belongs to the same fixture and lives as long.
        reach_.clock = &time_;
        reach_.sleeper = &time_;
    }
    void TearDown() override { kernel_process::set_installation_dir(std::nullopt); }

    fs::path logs() const { return machine_.roaming_app_data() / "pyrrox-desktop" / "logs"; }
    // Finds the files whose names begin with prefix. A missing folder gives an empty list, so
    // "nothing was written" can be checked before the folder exists.
    std::vector<fs::path> files(const fs::path& folder, const std::string& prefix) const {
        std::vector<fs::path> found;
        if (!fs::exists(folder)) return found;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path());
        return found;
    }
    // The self test puts its temporary config in the folder of the kernel's own config files. The
    // prefix tells the two apart, and an empty list means that the run cleaned up.
    std::vector<fs::path> temporary_configs() const {
        return files(kernel_process::kernel_config_paths().value().parent_path(), "proxy-only-selftest-");
    }
    static std::string last_line(const fs::path& path) {
        std::string text = platform::read_file(path).value();
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // After the final newline is taken off, "a\nb" gives "b". With a single line rfind returns
        // npos, and npos + 1 wraps to 0, so the whole text is returned.
        return text.substr(text.rfind('\n') + 1);
    }

    testing::TempMachine machine_;
    testing::TempDir install_;
    testing::FakeTime time_;
    SelfTestReach reach_;
    // Empty unless a test sets it; the sleep hook checks for that before calling.
    std::function<void()> during_run_;
};

TEST_F(SelfTestRun, AMachineInUseIsRefusedAtOnce) {
    // Leaves a kernel's TUN interface on the simulated machine before the run; the before state in
    // the document has to show it.
    windows_tun_recovery::testing_support::left_over_kernel_tun(40);
    const auto result = execute_proxy_only_self_test(testing_support::tls_node(), {}, 90s, std::nullopt, reach_);
    // A refusal is a normal result with a document, not an error.
    ASSERT_TRUE(result) << result.error();
    const json::Value& doc = *result;
    EXPECT_EQ(doc["status"], "limited");
    EXPECT_EQ(doc["reason"], "runtime_network_residue");
    EXPECT_EQ(doc["systemChanges"]["runtimeStateUnchanged"], true);
    EXPECT_EQ(doc["systemChanges"]["before"]["tunInterfacePresent"], true);
    EXPECT_EQ(doc["systemChanges"].size(), 3u);
    // The full list of keys, in sorted order. It proves that the run stopped before the kernel:
    // there is no process, no sites and no measurement.
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"generatedAt", "logPath", "proxyOnly", "reason", "resultPath", "status",
                                              "systemChanges", "tunEnabled", "uacRequested", "uiStateMutated"}));
    const json::Value in_file = json::Value::parse(platform::read_file(doc["resultPath"].get<std::string>()).value());
    // The path is added to the document only after the file is written, so the file cannot name
    // itself.
    EXPECT_FALSE(in_file.contains("resultPath"));
    EXPECT_EQ(in_file["reason"], "runtime_network_residue");
    // The first 28 characters are the time: 25 for the date and time with its offset, two brackets
    // and a space. They are cut off so that the rest can be compared exactly.
    EXPECT_EQ(last_line(doc["logPath"].get<std::string>()).substr(28),
              "[proxy-only-selftest] phase=finish status=limited reason=runtime_network_residue");
    EXPECT_TRUE(temporary_configs().empty());
    EXPECT_EQ(files(logs(), "sing-box-proxy-only").size(), 1u);
    EXPECT_EQ(files(logs(), "proxy-only-selftest-result").size(), 1u);
}

TEST_F(SelfTestRun, AnInvalidNodeEndsWithTheValidatorsText) {
    runtime_state::ProxyNode node = testing_support::tls_node();
    // Takes the URL out of an otherwise usable node, so the validator has one thing to object to.
    node.url.reset();
    const auto result = execute_proxy_only_self_test(node, {}, 90s, std::nullopt, reach_);
    // Unlike the refused machine, an invalid node ends in an error and no document.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "invalid node URL: missing URL");
    const auto log = files(logs(), "sing-box-proxy-only");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(last_line(log[0]).find("phase=preflight node validation failed"), std::string::npos);
    // The log exists by then and names the phase, but no result file is written.
    EXPECT_TRUE(files(logs(), "proxy-only-selftest-result").empty());
}

TEST_F(SelfTestRun, NothingPublicToReachEndsLimitedWithTheKernelStopped) {
    // Taken before the run and compared twice: with the copy inside the document and, at the end,
    // with a fresh reading.
    const json::Value signature_before = read_runtime_signature();
    const auto result = execute_proxy_only_self_test(testing_support::tls_node(), {}, 90s, std::nullopt, reach_);
    ASSERT_TRUE(result) << result.error();
    const json::Value& doc = *result;
    EXPECT_EQ(doc["status"], "limited") << doc.dump(2);
    EXPECT_FALSE(doc.contains("failureReason"));
    // reach_ names no speed-test service, so the measurement takes its earliest form. The run is
    // then limited, not failed.
    EXPECT_EQ(doc["speedTestMeasurement"]["errorClass"], "speed-test service is not available in this build");
    // Sites without an address were never dialled: the build left them out,
    // no connection failed and no reachability check did.
    EXPECT_EQ(doc["sites"]["failureReason"], "not_available_in_this_build") << doc["sites"].dump();
    ASSERT_EQ(doc["sites"]["targets"].size(), 4u);
    for (const auto& target : doc["sites"]["targets"]) EXPECT_EQ(target["errorClass"], "not_available_in_this_build");
    EXPECT_EQ(doc["process"]["started"], true);
    EXPECT_EQ(doc["process"]["stopped"], true);
    // Asks the system about the kernel instead of believing the document. The check fails only if
    // the process is reported as running and its creation time can still be read.
    EXPECT_FALSE(platform::process_still_running({doc["process"]["pid"].get<std::uint32_t>(), 0}) &&
                 platform::process_creation_time(doc["process"]["pid"].get<std::uint32_t>()).ok());
    EXPECT_EQ(doc["observability"]["configRemoved"], true);
    EXPECT_EQ(doc["observability"]["runtimeSignatureBefore"], signature_before);
    EXPECT_EQ(doc["systemChanges"]["runtimeStateUnchanged"], true);
    // The control API is answered by the kernel on loopback, so it is reachable even when no
    // public site is.
    EXPECT_EQ(doc["clashApi"]["reachable"], true) << doc["clashApi"];
    EXPECT_EQ(doc["clashApi"]["statusCode"], 200);
    EXPECT_EQ(doc["nodeName"], "Tokyo");
    // configRemoved above is the self test's own word; this looks in the folder.
    EXPECT_TRUE(temporary_configs().empty());
    const json::Value in_file = json::Value::parse(platform::read_file(doc["resultPath"].get<std::string>()).value());
    // Apart from resultPath, the file and the returned document have to be equal, field for field.
    json::Value expected = doc;
    expected.erase("resultPath");
    EXPECT_EQ(in_file, expected);
    const std::string log = platform::read_file(doc["observability"]["logPath"].get<std::string>()).value();
    EXPECT_NE(log.find("phase=ready loopback SOCKS and HTTP ports ready"), std::string::npos) << log;
    EXPECT_NE(last_line(doc["observability"]["logPath"].get<std::string>())
                  .find("phase=finish status=limited processStopped=true runtimeUnchanged=true"),
              std::string::npos);
    EXPECT_EQ(read_runtime_signature(), signature_before);
}

TEST_F(SelfTestRun, AnIntentThatMovedDuringTheRunFails) {
    bool moved = false;
    // The hook runs at every sleep. The flag lets the change happen once, so the revision moves by
    // exactly one however often the self test waits.
    during_run_ = [&] {
        if (moved) return;
        moved = true;
        // The change goes through the store's own locked update, as another part of the program
        // would make it while the test is running.
        auto written = runtime_state_store::update_runtime_state(
            [](runtime_state_store::LockedRuntimeState& locked) -> Result<void> {
                auto intent = locked.files().intent;
                intent.revision += 1;
                return runtime_state_store::write_runtime_intent(locked.paths().intent, intent);
            });
        // A failed ASSERT returns from this lambda only. The self test runs on, and the failure
        // stays on record.
        ASSERT_TRUE(written) << written.error();
    };
    const auto result = execute_proxy_only_self_test(testing_support::tls_node(), {}, 90s, std::nullopt, reach_);
    ASSERT_TRUE(result) << result.error();
    // Without this a run that never slept would fail the checks below for a reason hard to see.
    EXPECT_TRUE(moved);
    EXPECT_EQ((*result)["status"], "fail");
    EXPECT_EQ((*result)["failureReason"], "system_state_changed");
    EXPECT_EQ((*result)["systemChanges"]["runtimeStateUnchanged"], false);
    // The temporary config has to go on a failed run as well.
    EXPECT_TRUE(temporary_configs().empty());
}

TEST_F(SelfTestRun, ThroughTheNodeToTheSitesAndTheSpeedTestServiceItPasses) {
    using testing::FakePublicServices;
    using testing::PublicService;
    FakePublicServices services;
    testing::TempDir peer_dir;
    testing::V2rayPeer peer(peer_dir, testing::V2rayOptions{}, nullptr,
                            {{std::string(FakePublicServices::kSpeedTestHost), "127.0.0.1"}});
    runtime_state::ProxyNode node = testing_support::tls_node();
    // Replaces the node's URL with one for the peer: its user id, its port on loopback, and plain
    // TCP without TLS.
    node.url = std::string("vless://") + testing::V2rayPeer::kUuid + "@127.0.0.1:" + std::to_string(peer.port()) +
               "?type=tcp&security=none#peer";
    // The self test's own reach: the endpoint table's entries by name.
    ScopedDiagnosticEndpoints endpoints(services.self_test_endpoints(/*by_name=*/true));
    // A fresh reach, because reach_ had its sites blanked in SetUp. Only the clock and the sleeper
    // are set here; sites and service keep their defaults.
    SelfTestReach reach;
    reach.clock = &time_;
    reach.sleeper = &time_;
    const json::Value signature_before = read_runtime_signature();
    const runtime_state_store::RuntimeStatePaths paths = runtime_state_store::runtime_state_paths().value();
    // A missing file reads as a fixed text, so a state file that appears or disappears during the
    // run shows up as a difference.
    const auto text = [](const fs::path& path) {
        auto read = platform::read_file(path);
        return read ? *read : std::string("<absent>");
    };
    // The raw text is kept besides the signature, so that a rewrite which leaves the signature
    // alone is noticed too.
    const std::string intent_before = text(paths.intent);
    const std::string snapshot_before = text(paths.snapshot);

    const auto result = execute_proxy_only_self_test(node, {}, 90s, std::nullopt, reach);
    ASSERT_TRUE(result) << result.error();
    const json::Value& doc = *result;
    EXPECT_EQ(doc["status"], "pass") << doc.dump(2);
    EXPECT_FALSE(doc.contains("failureReason"));
    EXPECT_EQ(doc["sites"]["localProxyReady"], true) << doc["sites"];
    EXPECT_EQ(doc["sites"]["domesticReachable"], true);
    EXPECT_EQ(doc["sites"]["globalReachable"], true);
    const json::Value& measurement = doc["speedTestMeasurement"];
    EXPECT_EQ(measurement["pageStatusCode"], 200) << measurement.dump(2);
    EXPECT_EQ(measurement["apiStatusCode"], 200);
    // Three addresses is also what effective_url_limit gives when no limit is set. Each is
    // downloaded once and brings 1048576 bytes, which makes 3145728 in all.
    EXPECT_EQ(measurement["downloadUrlCount"], 3);
    EXPECT_EQ(measurement["completedDownloads"], 3);
    EXPECT_EQ(measurement["downloadBytes"], 3 * 1048576);
    EXPECT_EQ(measurement["downloadErrors"], 0);
    EXPECT_EQ(measurement["measurementUsable"], true);
    EXPECT_EQ(measurement["errorClass"], nullptr);
    EXPECT_EQ(measurement["measurementSource"], "native-speed-test-service-downloads");
    EXPECT_EQ(measurement["downloadSamples"].size(), 3u);
    // The page, its script and the API asked once each as a browser asks,
    // three downloads; the four sites at the video check.
    EXPECT_EQ(services.requests(PublicService::SpeedTestPage), 1);
    EXPECT_EQ(services.requests(PublicService::SpeedTestScript), 1);
    EXPECT_EQ(services.requests(PublicService::SpeedTestApi), 1);
    EXPECT_EQ(services.requests(PublicService::SpeedTestDownload), 3);
    EXPECT_EQ(services.last_user_agent(PublicService::SpeedTestApi), proxy_diagnostics::kProbeUserAgent);
    // A lower bound, one request for each of the four sites, where the counts above are exact.
    EXPECT_GE(services.requests(PublicService::VideoCheck), 4);
    EXPECT_EQ(doc["clashApi"]["reachable"], true) << doc["clashApi"];
    EXPECT_EQ(doc["systemChanges"]["runtimeStateUnchanged"], true);

    const json::Value in_file = json::Value::parse(platform::read_file(doc["resultPath"].get<std::string>()).value());
    EXPECT_FALSE(in_file.contains("resultPath"));
    EXPECT_EQ(in_file["status"], "pass");
    EXPECT_NE(last_line(doc["observability"]["logPath"].get<std::string>())
                  .find("phase=finish status=pass processStopped=true runtimeUnchanged=true"),
              std::string::npos);
    EXPECT_TRUE(temporary_configs().empty());
    EXPECT_EQ(read_runtime_signature(), signature_before);
    // The run must leave the state files as they were, byte for byte, even after a kernel has been
    // started and stopped.
    EXPECT_EQ(text(paths.intent), intent_before);
    EXPECT_EQ(text(paths.snapshot), snapshot_before);
}

}  // namespace
}  // namespace pyrrox::proxy_self_test
