// The native system snapshot on a fixed simulated machine: the whole object as
// written, the kernel TUN check against a configuration that must stay the
// same, and a collection that fails.
#include "services/network/windows_native/native_snapshot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "foundation/perf/counters.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_changes.h"
#include "support/fake_time.h"
#include "support/sim_kernel_tun.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"
#include "support/build_paths.h"

namespace pyrrox::windows_native {
namespace {

namespace fs = std::filesystem;

// The proxy variables of this process cleared for a test, and put back after it.
class ProxyVariables {
public:
    // Sets up a simulated machine, its proxy answers and a fixed clock, then compares what the
    // snapshot code returns with whole expected objects. The proxy variables belong to the real
    // process and not to the simulated machine, so tests that look at proxy results clear them
    // first through this class. The full snapshot is compared with a stored file, the TUN check
    // with objects built in the test, and the failure tests show which errors end a collection and
    // which become warnings.
    ProxyVariables() {
        for (const char* name : kNames) {
            // The value is copied before the variable is removed, as the pointer from getenv need
            // not stay valid after that. A variable that is set but empty is saved too and comes
            // back empty, while an absent one is not saved.
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            ::unsetenv(name);
        }
    }
    // All names are removed first, so a variable the test set but the process never had does not
    // stay behind. Then the saved ones are written back.
    ~ProxyVariables() {
        for (const char* name : kNames) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Changes made here are undone at the end for the names in kNames; another name would outlive
    // the test.
    void set(const char* name, const char* value) { ::setenv(name, value, 1); }

private:
    // Both spellings are listed because setenv and getenv tell upper and lower case apart.
    static constexpr const char* kNames[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                             "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};
    std::vector<std::pair<std::string, std::string>> saved_;
};

// WinHTTP as a machine with no proxy anywhere answers.
SnapshotSources no_proxy_sources() {
    // The functions are plain members, so a test can take this result and replace one answer, as
    // the golden test does.
    SnapshotSources sources;
    sources.proxy.current_user_ie = [] { return Result<IeProxySettings>(IeProxySettings{}); };
    sources.proxy.default_winhttp = [] { return Result<DefaultProxySettings>(DefaultProxySettings{1, "", ""}); };
    return sources;
}

// This has to be the place where the TUN check looks for its configuration; with another path the
// check would report it as not available.
fs::path config_file(const testing::TempMachine& machine) {
    return machine.roaming_app_data() / "pyrrox-desktop" / "sing-box" / "sing-box-config.json";
}

// The stream is a temporary, closed at the end of the statement, so the full text is on disk
// before the next call reads it. An existing file is replaced.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The fresh machine without its random link-local address and without an IPv6
// default route, with a second physical adapter whose DNS list needs
// filtering, an own TUN that is down, a "wintun" adapter and a default route
// on an interface no adapter has.
void fixed_machine() {
    testing::edit_network([](nlohmann::json& network) {
        auto& unicast = network["unicast"];
        for (auto it = unicast.begin(); it != unicast.end();) {
            // erase returns the element after the removed one, so the iterator moves on by itself
            // in that case and must not be advanced again. end() is asked for anew on each round
            // because erase invalidates it.
            it = it->value("address", "").starts_with("fe80:") ? unicast.erase(it) : it + 1;
        }
        auto& routes = network["routes"];
        for (auto it = routes.begin(); it != routes.end();) {
            it = (*it)["destination"] == "::" && (*it)["prefixLength"] == 0 ? routes.erase(it) : it + 1;
        }
    });
    auto wifi = testing::ethernet_adapter("Wi-Fi", 14, 35);
    // The first list holds IPv4 servers and the second IPv6 ones. Usable servers are mixed with
    // loopback, unspecified, link-local and multicast addresses, so the stored object pins what
    // the filter keeps and in which order.
    wifi["dns"] = {{"2", {"8.8.8.8", "127.0.0.1", "0.0.0.0", "169.254.1.1", "10.0.0.1", "192.168.1.1"}},
                   {"23", {"fe80::1", "ff02::fb", "::1"}}};
    auto tun = testing::tun_adapter("Pyrrox TUN", 30);
    tun["operStatus"] = 2;
    auto wintun = testing::tun_adapter("Wintun Userspace Tunnel", 31);
    // Neither the alias nor the description carries the project's own TUN name, unlike the adapter
    // at index 30.
    wintun["description"] = "Wintun Userspace Tunnel";
    testing::add_adapters({wifi, tun, wintun});
    testing::add_unicast_address(14, "10.1.2.3", 8);
    testing::add_route(testing::route_entry(99, "0.0.0.0", 0, "10.0.0.254", 50));
}

TEST(NativeSnapshot, AFixedMachineGivesTheGoldenObject) {
    testing::TempMachine machine;
    ProxyVariables variables;
    testing::FakeTime time;
    fixed_machine();
    auto sources = no_proxy_sources();
    // Only this source is made to fail, so the golden object also shows how a failed WinINet read
    // looks beside a WinHTTP read that worked.
    sources.proxy.current_user_ie = [] { return Result<IeProxySettings>(fail("error 12180", 12180)); };
    auto snapshot = capture_native_system_snapshot("manual-stop", sources, time);

    std::ifstream golden_file(testing::source_dir() / "tests/services/network/windows_native" / "fixed_machine_snapshot.json", std::ios::binary);
    std::string golden((std::istreambuf_iterator<char>(golden_file)), std::istreambuf_iterator<char>());
    // A missing or unreadable file gives an empty string; stopping here tells that case apart from
    // a real difference.
    ASSERT_FALSE(golden.empty());
    // The comparison is byte for byte, including indentation, key order and the final newline. On
    // a mismatch the whole new object is printed, so an intended change can be carried over to the
    // file.
    EXPECT_EQ(snapshot.dump(2) + "\n", golden) << snapshot.dump(2);
}

TEST(NativeSnapshot, TheKernelTunCheckNeedsTheSameConfigurationBeforeAndAfter) {
    testing::TempMachine machine;
    testing::add_kernel_tun();
    const auto path = config_file(machine);
    const std::string config = testing::kernel_config_with(testing::kernel_tun_inbound()).dump();
    // The file has to describe the same TUN that add_kernel_tun put on the machine, because the
    // check compares the two.
    write(path, config);

    // The object is compared as a whole, so a key added to the result fails the test just as a
    // missing one does.
    const json::Value verified = {{"checked", true},
                                  {"source", "nativeWindowsApi+stableKernelConfig"},
                                  {"owner", "sing-box"},
                                  {"clientNetworkMutation", false},
                                  {"interfaceIndex", testing::kKernelTunIndex},
                                  {"addressesVerified", true},
                                  {"dnsVerified", true},
                                  {"configurationStable", true},
                                  {"ipv4RouteCoverageVerified", true},
                                  {"ipv6RouteCoverageVerified", true},
                                  {"ipv4RouteCount", 2},
                                  {"ipv6RouteCount", 2}};
    EXPECT_EQ(check_native_tun_network(), verified);

    // A failure carries none of the verified flags or route counts, even when the read-back itself
    // had succeeded.
    auto failure = [](const std::string& error) {
        return json::Value{{"checked", false},
                           {"source", "nativeWindowsApi+stableKernelConfig"},
                           {"owner", "sing-box"},
                           {"clientNetworkMutation", false},
                           {"reasonCategory", "observability"},
                           {"error", error}};
    };
    // A read-back that succeeded against a file rewritten meanwhile is not accepted.
    EXPECT_EQ(check_native_tun_network([&] { write(path, config + " "); }),
              failure("native TUN configuration changed during diagnostic readback"));
    // The callback runs between the first and the final read of the file. The check before this
    // one added a single space, which leaves the JSON with the same meaning and is still refused.
    // Here the first read finds that valid text and the final read finds no file, which has an
    // error of its own.
    EXPECT_EQ(check_native_tun_network([&] { fs::remove(path); }),
              failure("native TUN configuration final read unavailable"));

    // An empty text stands for no file at all. The other two exist, but one does not parse and the
    // other parses without holding an inbound.
    const std::pair<std::string, std::string> cases[] = {
        {"", "native TUN configuration not available"},
        {"{", "native TUN configuration invalid"},
        {R"({"inbounds":[]})", "kernel TUN observation requires one configured inbound"},
    };
    for (const auto& [text, error] : cases) {
        // The file of the round before is removed first, so the case without a file really has
        // none. Removing an absent file is not an error, which the first round relies on.
        fs::remove(path);
        if (!text.empty()) write(path, text);
        EXPECT_EQ(check_native_tun_network(), failure(error)) << text;
    }
}

TEST(NativeSnapshot, AFailedCollectionGivesTheSmallErrorObjectAndCountsAnError) {
    testing::TempMachine machine;
    testing::FakeTime time;
    // The fault holds for every call, so no later adapter read in the same capture can succeed.
    testing::inject_fault(testing::fault("GetAdaptersAddresses", platform::sim::FaultKind::Fail, 5).always());
    auto& table = perf::performance_counter_table();
    // The counters may already hold captures from other tests in this process, so differences are
    // checked and not absolute values.
    const auto before = table.slot_values(perf::CounterSlot::NetworkDiagnosticSnapshotCapture);

    auto snapshot = capture_native_system_snapshot("final", no_proxy_sources(), time);
    const auto after = table.slot_values(perf::CounterSlot::NetworkDiagnosticSnapshotCapture);
    EXPECT_EQ(after.attempts - before.attempts, 1u);
    EXPECT_EQ(after.errors - before.errors, 1u);

    ASSERT_TRUE(snapshot.contains("error")) << snapshot.dump();
    EXPECT_FALSE(snapshot["error"].get<std::string>().empty());
    // The error has to be non-empty, but its wording is not pinned. Once it is removed, the rest
    // can be compared as a whole object.
    snapshot.erase("error");
    const json::Value expected = {{"label", "final"},
                                  {"collectedAt", "2025-03-04T05:06:07+00:00"},
                                  {"source", "nativeWindowsApi"},
                                  {"snapshotWarnings", {"native-system-snapshot-failed"}},
                                  {"commandErrors", json::Value::array()}};
    EXPECT_EQ(snapshot, expected);
}

TEST(NativeSnapshot, ProxyCollectionFailuresEndTheSnapshotWarnings) {
    testing::TempMachine machine;
    ProxyVariables variables;
    testing::FakeTime time;
    SnapshotSources failing;
    failing.proxy.current_user_ie = [] { return Result<IeProxySettings>(fail("error 12180", 12180)); };
    failing.proxy.default_winhttp = [] { return Result<DefaultProxySettings>(fail("error 5", 5)); };
    auto state = collect_native_network_state(failing, time);
    // Two failed proxy reads still give a usable state. The failed adapter read in the test above,
    // by contrast, replaces the whole snapshot with the error object.
    ASSERT_TRUE(state) << state.error();
    // The text names the call that failed and leaves out the error text given by the source.
    EXPECT_EQ(state->proxy_environment.win_inet.collection_error, "WinHttpGetIEProxyConfigForCurrentUser failed");
    EXPECT_EQ(state->proxy_environment.win_http.collection_error, "WinHttpGetDefaultProxyConfiguration failed");
    EXPECT_EQ(state->proxy_environment.win_http.access_type, "unknown");
    const std::vector<std::string> tail = {"wininet-proxy-collection-failed", "winhttp-proxy-collection-failed"};
    EXPECT_EQ(state->proxy_environment.collection_warnings, tail);
    // Without this check, end() - 2 could point before the start of the list. Other warnings may
    // come first; the proxy ones have to be the last two, WinINet before WinHTTP.
    ASSERT_GE(state->snapshot_warnings.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(state->snapshot_warnings.end() - 2, state->snapshot_warnings.end()), tail);

}

TEST(NativeSnapshot, ProxySettingsComeFromTheMachinesWinHttp) {
    testing::TempMachine machine;
    ProxyVariables variables;
    testing::FakeTime time;
    // The change has to be applied before the collection, which reads the machine once.
    ASSERT_TRUE(platform::sim::apply_machine_change(
        {"winhttp", "set", "named-proxy", "--proxy", "10.0.0.8:3128", "--bypass", "<local>"}));
    // Empty sources mean the defaults, which ask the simulated WinHTTP. The other tests put their
    // own functions in their place.
    auto state = collect_native_network_state({}, time);
    ASSERT_TRUE(state) << state.error();
    const auto& proxy = state->proxy_environment;
    EXPECT_EQ(proxy.win_inet.collection_error, std::nullopt);
    EXPECT_EQ(proxy.win_http.collection_error, std::nullopt);
    EXPECT_EQ(proxy.win_http.access_type, "namedProxy");
    // The configured server and bypass list show up here as flags for being present.
    EXPECT_TRUE(proxy.win_http.server_present);
    EXPECT_TRUE(proxy.win_http.bypass_present);
}

}  // namespace
}  // namespace pyrrox::windows_native
