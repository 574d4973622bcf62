// The diagnostic system snapshot of a simulated machine: clean, with the
// stand-in kernel running from the installation's binaries, with another
// program on a kernel port, with the system proxy, route journals and TUN name
// in their odd states, and with the filter platform and the TCP table failing.
#include "services/diagnostics/assembly/system_snapshot.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/atomic_file.h"
#include "platform/child_process.h"
#include "platform/registry.h"
#include "platform/sim/faults.h"
#include "platform/sim/network_state.h"
#include "platform/wininet.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/kernel/kernel_process/tcp_owner_table.h"
#include "services/network/system_route/route_journal.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/windows_native/native_snapshot.h"
#include "support/build_paths.h"
#include "support/fake_time.h"
#include "support/launch_record.h"
#include "support/local_servers.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_assembly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets up a simulated machine with an installation folder and a fake clock, lets a test change
// that machine, then takes the diagnostic snapshot and compares its JSON members. snapshot() is
// the common path: it captures a native snapshot through quiet_native(), puts the fake clock into
// the seams and hands both to collect_diagnostic_system_snapshot. Tests that need a running kernel
// call start_kernel() first, and TearDown ends that process. Collection failures are expected to
// show as entries in collectionErrors, not to stop the snapshot.
class SystemSnapshot : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(install_); }
    // kernel_ is valid only after start_kernel() has stored a process. The wait after terminate
    // lets the process end before machine_ is destroyed.
    void TearDown() override {
        if (!kernel_.valid()) return;
        (void)kernel_.terminate(1);
        (void)kernel_.wait();
    }

    // The stand-in kernel from the installation's "binaries" folder, on the
    // kernel's SOCKS and HTTP ports, waited for until both listen.
    void start_kernel() {
        fs::create_directories(install_ / "binaries");
        // copy_file throws when the target exists, so start_kernel() works once per test. The
        // process must run from this copy, because the snapshot is checked for this path as
        // executablePath.
        fs::copy_file(testing::built_kernel_executable(), install_ / "binaries" / "sing-box.exe");
        const fs::path config = install_ / "config.json";
        // The stream is a temporary that is destroyed at the end of the statement, so the file is
        // flushed and closed before the kernel reads it.
        std::ofstream(config) << R"({"log":{"level":"error"},"inbounds":[)"
                                 R"({"type":"socks","tag":"socks-in","listen":"127.0.0.1","listen_port":22108},)"
                                 R"({"type":"http","tag":"http-in","listen":"127.0.0.1","listen_port":22109}],)"
                                 R"("outbounds":[{"type":"direct","tag":"direct"}]})";
        platform::LaunchRequest request;
        request.executable = install_ / "binaries" / "sing-box.exe";
        request.arguments = {"run", "-c", config.string()};
        request.standard_input = platform::StdioTarget::null_device();
        request.standard_output = platform::StdioTarget::file(install_ / "kernel.out");
        request.standard_error = platform::StdioTarget::file(install_ / "kernel.err");
        auto kernel = platform::ChildProcess::start(request);
        // A fatal assertion leaves only this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(kernel) << kernel.error();
        // Stored before the next assertion can return, so that TearDown ends the process even if
        // recording it fails.
        kernel_ = std::move(kernel).value();
        ASSERT_NO_FATAL_FAILURE(testing::record_as_launched(static_cast<pid_t>(kernel_.identity().pid)));
        // 400 rounds with pauses of 10 ms give the kernel about four seconds to open both ports. A
        // listener list that cannot be read counts as not ready yet and is tried again.
        for (int i = 0; i < 400; ++i) {
            auto listeners = kernel_process::list_tcp_listeners();
            if (listeners && std::count_if(listeners->rows.begin(), listeners->rows.end(), [](const auto& row) {
                    return row.port == 22108 || row.port == 22109;
                }) == 2) {
                return;
            }
            // This waits in real time rather than on time_, because the kernel is a real process
            // that a fake clock does not move on.
            std::this_thread::sleep_for(10ms);
        }
        FAIL() << "the stand-in kernel never listened on 22108 and 22109";
    }

    json::Value quiet_native() {
        windows_native::SnapshotSources quiet;  // WinHTTP as a machine without any proxy answers it
        quiet.proxy.current_user_ie = [] { return Result<windows_native::IeProxySettings>(windows_native::IeProxySettings{}); };
        quiet.proxy.default_winhttp = [] {
            return Result<windows_native::DefaultProxySettings>(windows_native::DefaultProxySettings{1, "", ""});
        };
        return windows_native::capture_native_system_snapshot("before", quiet);
    }

    // Works on a copy because the argument is const, and sets the clock last, so a clock given by
    // the caller is replaced by time_.
    json::Value snapshot(const SystemSnapshotSeams& seams = {}) {
        SystemSnapshotSeams with_clock = seams;
        with_clock.clock = &time_;
        return collect_diagnostic_system_snapshot("before", install_, quiet_native(), with_clock);
    }

    // Members are built in this order and destroyed in reverse: install_ needs machine_.root(),
    // and kernel_ goes before the machine its files lie on.
    testing::TempMachine machine_;
    testing::FakeTime time_;
    const fs::path install_ = machine_.root() / "drive_c" / "Program Files" / "Pyrrox";
    platform::ChildProcess kernel_;
};

TEST_F(SystemSnapshot, ACleanMachine) {
    const json::Value s = snapshot();
    EXPECT_EQ(s["collectionErrors"], json::Value::array());
    EXPECT_EQ(s["observationLimited"], false);
    EXPECT_EQ(s["residueComplete"], true);
    EXPECT_EQ(s["label"], "before");
    EXPECT_EQ(s["collectedAt"], "2025-03-04T05:06:07+00:00");
    EXPECT_EQ(s["source"], "nativeWindowsApi");
    EXPECT_EQ(s["systemSnapshotSource"], "nativeWindowsApi");
    // The observed ports are listed whether or not something listens, whereas "ports" below stays
    // empty unless the program's own kernel holds one.
    ASSERT_EQ(s["portObservations"].size(), 3u);
    for (const auto& port : s["portObservations"]) {
        EXPECT_EQ(port["listening"], false) << port;
        EXPECT_EQ(port["ownerPids"], json::Value::array());
    }
    EXPECT_EQ(s["portObservations"][1]["kind"], "http");
    EXPECT_EQ(s["ports"], json::Value::array());
    EXPECT_EQ(s["externalPortConflicts"], json::Value::array());
    EXPECT_EQ(s["managedCoreProcesses"], json::Value::array());
    EXPECT_EQ(s["managedExecutableExists"], false);
    EXPECT_EQ(s["firewallRules"], json::Value::array());
    EXPECT_EQ(s["wfpStatus"]["filterCount"], 0);
    EXPECT_EQ(s["systemProxy"], (json::Value{{"enabled", false}, {"managed", false}, {"serverPresent", false}}));
    EXPECT_EQ(s["managedTunInterfaceIndex"], nullptr);
    EXPECT_EQ(s["routeStatePresent"], false);
    EXPECT_EQ(s["startupRecovery"]["status"], "notStarted");
    EXPECT_EQ(s["xrayProcessesCompatibilityScope"], "all-managed-current-and-legacy-cores");
    // The count of top-level members guards the snapshot's shape: adding or removing one fails
    // here even if no line above names it.
    EXPECT_EQ(s.size(), 30u) << s.dump();

    // Handed no native snapshot, it takes its own.
    const json::Value own = collect_diagnostic_system_snapshot("final", install_, nullptr);
    EXPECT_EQ(own["systemSnapshotSource"], "nativeWindowsApi");
    EXPECT_EQ(own["label"], "final");
}

TEST_F(SystemSnapshot, TheStandInKernelAndItsPorts) {
    ASSERT_NO_FATAL_FAILURE(start_kernel());
    // Connections of the kernel beside its listeners: only SYN-SENT,
    // ESTABLISHED and TIME-WAIT to addresses off the machine are listed.
    const std::uint32_t pid = kernel_.identity().pid;
    ASSERT_TRUE(platform::sim::change_network([pid](nlohmann::json& network) {
        const auto row = [pid](int state, const char* remote, int port, std::uint32_t owner) {
            return nlohmann::json{{"state", state}, {"localAddress", "10.0.0.1"}, {"localPort", 50000},
                                  {"remoteAddress", remote}, {"remotePort", port}, {"pid", owner}};
        };
        if (!network["tcp"].is_array()) network["tcp"] = nlohmann::json::array();
        for (const auto& r : {row(5, "10.0.0.2", 443, pid), row(5, "10.0.0.9", 80, pid), row(3, "1.1.1.1", 443, pid),
                              row(11, "203.0.113.5", 8443, pid), row(2, "0.0.0.0", 0, pid), row(8, "10.0.0.3", 443, pid),
                              row(5, "127.0.0.1", 9000, pid), row(5, "0.0.0.0", 1, pid), row(5, "10.0.0.4", 443, pid + 1)}) {
            network["tcp"].push_back(r);
        }
        return true;
    }));
    const json::Value s = snapshot();
    EXPECT_EQ(s["collectionErrors"], json::Value::array()) << s.dump();
    EXPECT_EQ(s["managedExecutableExists"], true);
    ASSERT_EQ(s["managedCoreProcesses"].size(), 1u) << s.dump();
    const json::Value& kernel = s["managedCoreProcesses"][0];
    EXPECT_EQ(kernel["pid"], kernel_.identity().pid);
    EXPECT_EQ(kernel["kernelKind"], "currentSingBox");
    EXPECT_EQ(kernel["stillActive"], true);
    EXPECT_EQ(kernel["processCreationTime"], kernel_.identity().creation_time);
    EXPECT_EQ(kernel["executablePath"], "C:\\Program Files\\Pyrrox\\binaries\\sing-box.exe");
    EXPECT_EQ(kernel["tcpListeners"].size(), 3u);  // its two and the LISTEN row added
    // The order is by state, then port, not the order of insertion: 3 first, then the 5s with port
    // 80 before 443, then 11.
    EXPECT_EQ(kernel["tcpConnections"],
              (json::Value{{{"remoteAddress", "1.1.1.1"}, {"remotePort", 443}, {"state", 3}},
                           {{"remoteAddress", "10.0.0.9"}, {"remotePort", 80}, {"state", 5}},
                           {{"remoteAddress", "10.0.0.2"}, {"remotePort", 443}, {"state", 5}},
                           {{"remoteAddress", "203.0.113.5"}, {"remotePort", 8443}, {"state", 11}}}));
    EXPECT_EQ(s["singBoxProcesses"], s["managedCoreProcesses"]);
    // xrayProcesses covers current and legacy kernels alike, so it equals the full list here,
    // while legacyXrayProcesses stays empty.
    EXPECT_EQ(s["xrayProcesses"], s["managedCoreProcesses"]);
    EXPECT_EQ(s["legacyXrayProcesses"], json::Value::array());
    ASSERT_EQ(s["ports"].size(), 2u);
    EXPECT_EQ(s["ports"][0]["port"], 22108);
    EXPECT_EQ(s["ports"][1]["currentCoreOwnerPids"], json::Value{kernel_.identity().pid});
    EXPECT_EQ(s["portObservations"][2]["listening"], false);
    EXPECT_EQ(s["externalPortConflicts"], json::Value::array());
}

// The listener must live until the snapshot is taken. No managed kernel runs, so its owner falls
// under unknownOwnerPids and the port under the conflicts, not under "ports".
TEST_F(SystemSnapshot, AnotherProgramOnTheHttpPort) {
    testing::FixedPortListener foreign(22109);
    const json::Value s = snapshot();
    ASSERT_EQ(s["externalPortConflicts"].size(), 1u) << s.dump();
    const json::Value& conflict = s["externalPortConflicts"][0];
    EXPECT_EQ(conflict["port"], 22109);
    EXPECT_EQ(conflict["listening"], true);
    EXPECT_EQ(conflict["pyrroxOwned"], false);
    EXPECT_EQ(conflict["unknownOwnerPids"].size(), 1u);
    EXPECT_EQ(s["ports"], json::Value::array());
}

TEST_F(SystemSnapshot, SystemProxyJournalsAndTunName) {
    using platform::RegistryHive;
    using platform::RegistryValue;
    ASSERT_TRUE(platform::registry_set_value(RegistryHive::CurrentUser, platform::kInternetSettingsKey, "ProxyEnable",
                                             RegistryValue::of_dword(1)));
    // The leading space matters: the server counts as present but not as managed, while the same
    // address without the space counts as managed further down.
    ASSERT_TRUE(platform::registry_set_value(RegistryHive::CurrentUser, platform::kInternetSettingsKey, "ProxyServer",
                                             RegistryValue::sz(" 127.0.0.1:22109")));

    // One journal text goes to both the current and the legacy path, so the two agree on interface
    // index 30 and the snapshot can report it.
    system_route::RouteState journal;
    journal.targets = {system_route::RouteClearTarget::direct_ipv4("198.51.100.9", 12, "192.168.1.1")};
    journal.applied_at = "2026-12-01T10:00:00+00:00";
    journal.tun_interface_index = 30;
    const auto paths = system_route::route_state_path().value();
    fs::create_directories(paths.legacy.parent_path());
    ASSERT_TRUE(write_file_atomically(paths.current, system_route::route_state_text(journal)).ok());
    ASSERT_TRUE(write_file_atomically(paths.legacy, system_route::route_state_text(journal)).ok());
    const json::Value same = snapshot();
    EXPECT_EQ(same["systemProxy"], (json::Value{{"enabled", true}, {"managed", false}, {"serverPresent", true}}));
    EXPECT_EQ(same["managedTunInterfaceIndex"], 30) << same.dump();
    EXPECT_EQ(same["routeStatePresent"], true);

    journal.tun_interface_index = 31;
    // Only the legacy file is rewritten, so the current one still says 30 and this one 31. The
    // snapshot then reports null instead of choosing one, and adds the route-state error.
    ASSERT_TRUE(write_file_atomically(paths.legacy, system_route::route_state_text(journal)).ok());
    ASSERT_TRUE(platform::registry_set_value(RegistryHive::CurrentUser, platform::kInternetSettingsKey, "ProxyServer",
                                             RegistryValue::sz("127.0.0.1:22109")));
    const fs::path config = kernel_process::kernel_config_paths().value();
    fs::create_directories(config.parent_path());
    std::ofstream(config) << "{ not json";
    const json::Value differing = snapshot();
    EXPECT_EQ(differing["systemProxy"]["managed"], true);
    EXPECT_EQ(differing["managedTunInterfaceIndex"], nullptr);
    EXPECT_EQ(differing["collectionErrors"],
              (json::Value{"route-state: observation unavailable",
                           "tun-alias: configured interface name unavailable; default observed",
                           "tun-alias: native identity/configuration observation limited"}));
    EXPECT_EQ(differing["residueComplete"], false);
    EXPECT_EQ(differing["observationLimited"], true);
}

TEST_F(SystemSnapshot, FilterPlatformAndTcpTableFailures) {
    // The kernel starts before the faults are added, because start_kernel() itself waits on the
    // TCP listener list.
    ASSERT_NO_FATAL_FAILURE(start_kernel());
    const std::uint32_t pid = kernel_.identity().pid;
    platform::sim::FaultSpec wfp;
    wfp.call = "FwpmEngineOpen0";
    wfp.status = 5;
    ASSERT_TRUE(platform::sim::add_fault(wfp));
    platform::sim::FaultSpec table;
    table.call = "GetExtendedTcpTable";
    table.status = 87;
    ASSERT_TRUE(platform::sim::add_fault(table));

    const json::Value s = snapshot();
    const json::Value& errors = s["collectionErrors"];
    // Two faults give three errors, because the TCP table is read for the listeners and again for
    // the connections of the running kernel.
    ASSERT_EQ(errors.size(), 3u) << s.dump();
    EXPECT_EQ(errors[0].get<std::string>().rfind("tcp-listeners: GetExtendedTcpTable", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1].get<std::string>().rfind("kernel-connections-" + std::to_string(pid) + ": GetExtendedTcpTable", 0), 0u)
        << errors[1];
    EXPECT_EQ(errors[2].get<std::string>().rfind("wfp: ", 0), 0u) << errors[2];
    // substr(5) drops the five characters of "wfp: ", so the status must hold the same message
    // without its prefix, and no filterCount.
    EXPECT_EQ(s["wfpStatus"], (json::Value{{"collectionError", errors[2].get<std::string>().substr(5)}}));
    EXPECT_EQ(s["firewallRules"], json::Value::array());  // a failure is no residue
    // The kernel does listen on this port, but an unread table leaves listening false, so false
    // has to be read together with collectionErrors.
    EXPECT_EQ(s["portObservations"][1]["listening"], false);
    EXPECT_EQ(s["managedCoreProcesses"][0]["tcpConnections"], json::Value::array());
}

TEST_F(SystemSnapshot, AFailedRecoveryReportIsNeverAMissingError) {
    SystemSnapshotSeams seams;
    // The serializer's own text, "unserializable", must not reach the snapshot: a fixed message
    // stands in startupRecovery and, with its prefix, in collectionErrors.
    seams.serialize_recovery_report = [](const recovery_records::StartupRecoveryReport&) -> Result<json::Value> {
        return fail("unserializable");
    };
    const json::Value s = snapshot(seams);
    EXPECT_EQ(s["startupRecovery"], (json::Value{{"collectionError", "startup recovery report serialization failed"}}));
    EXPECT_EQ(s["collectionErrors"], json::Value{"startup-recovery: startup recovery report serialization failed"});
    EXPECT_EQ(s["residueComplete"], false);
    EXPECT_EQ(s["observationLimited"], true);
}

}  // namespace
}  // namespace pyrrox::diagnostic_assembly
