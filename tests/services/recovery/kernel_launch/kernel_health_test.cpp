// The kernel health snapshot on simulated machines: every key on a clean one,
// each failing source under its own key while the others are collected, and
// a process of the kernel's name that this account may not read listed apart.
#include "services/recovery/kernel_launch/kernel_health.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "services/kernel/kernel_process/readiness/kernel_test_support.h"
#include "services/network/system_route/route_journal_rules.h"
#include "support/fake_time.h"
#include "support/running_copy.h"
#include "support/sim_kernel_tun.h"
#include "support/temp_machine.h"

namespace pyrrox::kernel_launch {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, because an ofstream creates a file but not the folders above it.
// The temporary stream closes at the end of the statement, so the text is written out before the
// caller goes on.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// GoogleTest builds this fixture anew for each test, so a state_ poisoned by one test is not the
// one the next test checks.
class KernelHealth : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(install_); }
    // The one fake clock serves both time arguments, which is why capturedAt and lastCheckAt come
    // out equal. The port probe is replaced by closed_ports, so what listens on the test host does
    // not matter.
    KernelHealthSnapshot check(const std::optional<platform::Path>& install) {
        return check_kernel_health(state_, install, time_, time_, closed_ports);
    }
    // Returns a value-initialised PortReadiness at once, whatever its arguments. The snapshot
    // reports that as portsReady false.
    static kernel_process::PortReadiness closed_ports(std::optional<std::uint32_t>, std::chrono::milliseconds) {
        return {};
    }
    // Where the check looks for the kernel's configuration. A test that writes nothing here gets
    // the default alias "Pyrrox TUN".
    fs::path config_file() const {
        return machine_.roaming_app_data() / "pyrrox-desktop" / "sing-box" / "sing-box-config.json";
    }

    // Has to stay above install_, whose initialiser calls machine_.root(): members are initialised
    // in the order of their declaration.
    testing::TempMachine machine_;
    testing::FakeTime time_;
    kernel_process::KernelProcessState state_;
    fs::path install_ = machine_.root() / "drive_c" / "Pyrrox";
};

TEST_F(KernelHealth, ACleanMachineIsCheckedWithEveryKeyInOrder) {
    auto snapshot = check(install_);
    ASSERT_EQ(snapshot["oldTunAliasObservation"]["associationStatus"], "confirmed-absent") << snapshot.dump();
    // Only the status of the observation is tested. It is then taken out, so that the comparison
    // below covers the remaining keys exactly and fails on an added key as well as on a missing
    // one.
    snapshot.erase("oldTunAliasObservation");
    const json::Value expected = {
        {"capturedAt", "2025-03-04T05:06:07+00:00"},
        {"health",
         {{"checked", true}, {"lastCheckAt", "2025-03-04T05:06:07+00:00"}, {"processRunning", false},
          {"portsReady", false}, {"socksPort", 22108}, {"httpPort", 22109}, {"apiPort", 22110}}},
        {"managedCoreProcesses", json::Value::array()},
        {"managedCoreScope", "current-and-legacy-exact-installation-paths"},
        {"oldTunActive", false},
        {"oldTunExists", false},
        {"oldTunInert", nullptr},
        {"oldTunName", "Pyrrox TUN"},
        {"portsReady", false},
        {"processRunning", false},
        {"routeStatePresent", false},
    };
    EXPECT_EQ(snapshot, expected) << snapshot.dump();
    EXPECT_TRUE(snapshot.dump().starts_with(R"({"capturedAt":)"));

    auto paths = system_route::route_state_path();
    ASSERT_TRUE(paths) << paths.error();
    // An empty object is content enough to turn routeStatePresent true.
    write(paths->current, "{}");
    EXPECT_EQ(check(install_)["routeStatePresent"], true);
}

TEST_F(KernelHealth, EachFailingSourceIsRecordedUnderItsOwnKey) {
    // Three failures are prepared for a single check: the poisoned lock ends up under error, the
    // cut-off configuration "{" under tunConfigurationError and the failed alias lookup under
    // tunAliasObservationError. The running xray.exe is no failure; it shows that the process
    // inventory is still collected.
    kernel_process::test::poison(state_);
    testing::RunningCopy legacy(install_ / "binaries" / "xray.exe");
    write(config_file(), "{");
    testing::inject_fault(testing::fault("ConvertInterfaceAliasToLuid", platform::sim::FaultKind::Fail, 5));

    auto snapshot = check(install_);
    // Compared as a whole: beside the three errors only checked and processRunning remain, so
    // lastCheckAt and the port keys of a clean check must be absent.
    const json::Value health = {
        {"checked", false},
        {"error", "failed to lock sing-box process state: mutex poisoned"},
        {"processRunning", true},
        {"tunConfigurationError", "EOF while parsing an object at line 1 column 1"},
        {"tunAliasObservationError", "TUN alias native lookup failed status=5"},
    };
    EXPECT_EQ(snapshot["health"], health) << snapshot.dump();
    // A legacy kernel of the installation runs, though no port of it answers.
    EXPECT_EQ(snapshot["processRunning"], true);
    EXPECT_EQ(snapshot["portsReady"], false);
    ASSERT_EQ(snapshot["managedCoreProcesses"].size(), 1u);
    const auto& core = snapshot["managedCoreProcesses"][0];
    EXPECT_EQ(core["pid"], legacy.pid());
    EXPECT_EQ(core["kernelKind"], "legacyXray");
    EXPECT_EQ(core["processCreationTime"], legacy.creation_time());
    EXPECT_TRUE(core["executablePath"].get<std::string>().ends_with("\\binaries\\xray.exe")) << core.dump();
    // The configuration's name could not be read: the default alias was observed, and limited.
    EXPECT_EQ(snapshot["oldTunName"], "Pyrrox TUN");
    EXPECT_EQ(snapshot["oldTunExists"], false);
    // Null means not known, as opposed to false: with the alias lookup failed, neither state can
    // be claimed.
    EXPECT_TRUE(snapshot["oldTunActive"].is_null());
    EXPECT_TRUE(snapshot["oldTunInert"].is_null());
    EXPECT_EQ(snapshot["oldTunAliasObservation"]["observationLimited"], true);
}

// Another program's process of the kernel's name that this account may not
// read is no kernel of ours: listed apart, and the machine still checks clean.
TEST_F(KernelHealth, AProcessDeniedToThisAccountIsListedApart) {
    testing::RunningCopy foreign(machine_.root() / "drive_c" / "Other Vendor" / "sing-box.exe");
    const std::string pid = std::to_string(foreign.pid());
    // Status 5 is the Windows access-denied code, which the expected text below repeats as "(os
    // error 5)".
    testing::inject_fault(testing::fault("OpenProcess", platform::sim::FaultKind::Fail, 5, pid));

    auto snapshot = check(install_);
    EXPECT_EQ(snapshot["deniedCoreProcesses"],
              json::Value::array(
                  {{{"error", "running process identity unavailable pid=" + pid + ": Access is denied. (os error 5)"},
                    {"pid", foreign.pid()}}}))
        << snapshot.dump();
    EXPECT_EQ(snapshot["managedCoreProcesses"], json::Value::array());
    EXPECT_EQ(snapshot["health"]["checked"], true) << snapshot.dump();
    EXPECT_EQ(snapshot["processRunning"], false);
}

TEST_F(KernelHealth, AFailedInventoryIsNullAndTheConfiguredTunIsObserved) {
    write(config_file(), testing::kernel_config_with(testing::kernel_tun_inbound()).dump());
    testing::add_kernel_tun();

    // The missing installation folder makes the inventory fail while the configuration and the
    // adapter are sound. The list must then be null, since the empty array is what a clean machine
    // reports when no kernel was found.
    auto snapshot = check(install_ / "missing");
    EXPECT_TRUE(snapshot["managedCoreProcesses"].is_null());
    EXPECT_EQ(snapshot["health"]["checked"], false);
    // value() gives "" for a missing key, so an absent error fails here just as an empty one does.
    EXPECT_FALSE(snapshot["health"].value("coreInventoryError", "").empty()) << snapshot.dump();
    EXPECT_FALSE(snapshot["health"].contains("tunAliasObservationError")) << snapshot.dump();
    EXPECT_EQ(snapshot["processRunning"], false);

    EXPECT_EQ(snapshot["oldTunName"], testing::kKernelTunAlias);
    EXPECT_EQ(snapshot["oldTunAliasObservation"]["associationStatus"], "matched");
    EXPECT_EQ(snapshot["oldTunExists"], true);
    EXPECT_EQ(snapshot["oldTunActive"], true);
    EXPECT_EQ(snapshot["oldTunInert"], false);  // it still carries its addresses and routes
}

}  // namespace
}  // namespace pyrrox::kernel_launch
