// The whole clean-up on a temporary machine: a running stand-in kernel of the
// installation stopped with the system proxy given back, and each step's
// failure in its place in the list: a health check that cannot see the state,
// a process that is no longer the one listed (the proxy is still restored),
// ports someone else keeps open, routes that stay incomplete, a TUN left over
// and a proxy that cannot be restored; and, in proxy and TUN mode, the machine
// as ending the cleaning process after each single act would leave it: this
// clean-up, the host's own disconnect and quit (nothing may point at a
// stopped kernel), and a switch that replaces the host's own kernel (nothing
// goes back while the old kernel runs).
#include "services/recovery/kernel_launch/startup_cleanup.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"
#include "platform/sim/network_state.h"
#include "platform/sim/process_journal.h"
#include "platform/sim/virtual_adapters.h"
#include "foundation/app_paths.h"
#include "platform/win32_error.h"
#include "services/kernel/kernel_process/private_config.h"
#include "services/recovery/kernel_launch/connection_files.h"
#include "services/recovery/kernel_launch/ended_kernel_adapter.h"
#include "services/state/startup_recovery/data_dir.h"
#include "services/program_routing/source/slot.h"
#include "services/runtime/runtime_host/runtime_host.h"
#include "services/runtime/runtime_host/runtime_stop.h"
#include "services/network/ipv6_egress/observation_window.h"
#include "services/kernel/kernel_process/readiness/kernel_test_support.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_proxy/lease_file.h"
#include "services/network/system_proxy/proxy_values.h"
#include "services/network/system_proxy/transaction.h"
#include "support/fake_time.h"
#include "support/served_rule_source.h"
#include "support/local_servers.h"
#include "support/background_process.h"
#include "support/processes.h"
#include "support/sim_network.h"
#include "support/running_copy.h"
#include "support/temp_machine.h"
#include "support/build_paths.h"

namespace pyrrox::kernel_launch {

void PrintTo(const StartupCleanupError& e, std::ostream* os) {
    *os << "{\"" << e.message << "\", step " << static_cast<int>(e.step) << "}";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kernel_process::ManagedCoreProcess;
using testing::RunningCopy;
using Step = StartupCleanupStep;
using system_route::RouteClearResult;

bool port_accepts(std::uint16_t port) {
    const int fd = testing::connect_loopback(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

class StartupCleanup : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(install());
        system_proxy::proxy_values::set_user_values();
        user_values_ = system_proxy::read_internet_settings().value();
        ASSERT_TRUE(system_proxy::apply_system_proxy(5));
        context_.clock = &time_;
        context_.sleeper = &time_;
        context_.clear_routes = [this]() -> Result<RouteClearResult> {
            ++route_attempts_;
            return route_outcome_;
        };
    }

    fs::path install() const { return machine_.root() / "drive_c" / "Pyrrox"; }

    void expect_proxy_restored() {
        EXPECT_EQ(system_proxy::read_internet_settings().value(), user_values_);
        EXPECT_FALSE(system_proxy::system_proxy_lease_exists().value());
    }
    // Restoring fails: the lease is of a schema this build does not read.
    void make_proxy_restore_fail() {
        auto lease = system_proxy::read_system_proxy_lease().value().value();
        lease.schema_version = 2;
        ASSERT_TRUE(system_proxy::write_system_proxy_lease(lease));
    }
    bool port_wait_made() const {
        for (auto s : time_.sleeps()) {
            if (s == 250ms) return true;
        }
        return false;
    }

    testing::TempMachine machine_;
    testing::FakeTime time_;
    kernel_process::KernelProcessState state_;
    StartupCleanupContext context_;
    system_proxy::StoredSystemProxySnapshot user_values_;
    int route_attempts_ = 0;
    Result<RouteClearResult> route_outcome_ = RouteClearResult{};
};

// A stand-in kernel of the installation on the fixed local ports, started
// (not yet listening: the caller waits).
Result<platform::ChildProcess> start_a_proxy_kernel(const fs::path& install, const testing::TempDir& dir) {
    fs::create_directories(install / "binaries");
    fs::copy_file(testing::built_kernel_executable(), install / "binaries" / "sing-box.exe",
                  fs::copy_options::skip_existing);
    const testing::Document direct = testing::Document::array({{{"type", "direct"}, {"tag", "direct"}}});
    const std::string config = testing::write_document(
        dir, testing::listener_document(dir, 22108, 22109, direct, testing::Document::array(), "direct", "error"));
    platform::LaunchRequest request;
    request.executable = install / "binaries" / "sing-box.exe";
    request.arguments = {"run", "-c", config};
    request.standard_input = platform::StdioTarget::null_device();
    request.standard_output = platform::StdioTarget::file(dir.path() / "kernel.out");
    request.standard_error = platform::StdioTarget::file(dir.path() / "kernel.err");
    auto kernel = platform::ChildProcess::start(request);
    // Started as the client's launch starts it, and recorded as it does.
    if (kernel) (void)kernel_process::write_kernel_launch_record(kernel->identity().pid, kernel->identity().creation_time);
    return kernel;
}

TEST_F(StartupCleanup, StandInKernelStoppedPortsFreedProxyGivenBack) {
    testing::TempDir dir;
    auto kernel = start_a_proxy_kernel(install(), dir);
    ASSERT_TRUE(kernel) << kernel.error();
    const std::uint32_t pid = kernel->identity().pid;
    const platform::ProcessIdentity identity = kernel->identity();
    ASSERT_TRUE(kernel_process::store_kernel_child(state_, std::move(kernel).value()));
    ASSERT_TRUE(testing::wait_until([] { return port_accepts(22108) && port_accepts(22109); }, 10s));

    // The real route clearing, on a machine without a journal.
    context_.clear_routes = {};
    const auto errors = startup_cleanup(state_, install(), context_);
    EXPECT_EQ(join_error_list(errors), std::nullopt);
    EXPECT_FALSE(port_accepts(22108));
    EXPECT_FALSE(port_accepts(22109));
    EXPECT_TRUE(kernel_process::list_managed_core_processes(install())->empty());
    expect_proxy_restored();
    // The stored child is reaped by the next status read.
    auto status = kernel_process::read_kernel_process_state(state_);
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(status->health.process_running);
    EXPECT_FALSE(kernel_process::is_managed_child_running(state_, pid));
    // Asked to end, the stored kernel ended by itself: never terminated.
    EXPECT_EQ(platform::sim::terminated_with(identity), std::nullopt);
}

// The adapters on the machine with an own TUN name, and the routes through the TUN gateways.
std::vector<std::string> own_tun_left() {
    nlohmann::json network = platform::sim::read_network().value();
    std::vector<std::string> left;
    for (const auto& adapter : network["adapters"]) {
        if (adapter.value("alias", "").starts_with("Pyrrox TUN")) left.push_back(adapter["alias"].get<std::string>());
    }
    for (const auto& route : network["routes"]) {
        const std::string hop = route.value("nextHop", "");
        if (hop == "172.19.0.2" || hop == "fdfe:dcba:9876::2") left.push_back("route " + route.dump());
    }
    return left;
}

// What still sends the user's traffic towards the client (below).
std::vector<std::string> traffic_towards_the_client(const system_proxy::StoredSystemProxySnapshot& user_values);

// Runs a TUN kernel of the installation from the configuration copy a launch
// writes (which names `alias`) on a machine that keeps adapters, its routes
// all but `excluded`; ready once its adapter and socks port are there.
platform::ChildProcess start_a_tun_kernel(const fs::path& install, const testing::TempMachine& machine,
                                          const testing::TempDir& dir, const std::string& alias,
                                          const std::vector<std::string>& excluded = {}) {
    EXPECT_TRUE(platform::sim::change_network([](nlohmann::json& network) {
        network["tunAdapterLifetime"] = "persistent";
        return true;
    }));
    fs::create_directories(install / "binaries");
    fs::copy_file(testing::built_kernel_executable(), install / "binaries" / "sing-box.exe",
                  fs::copy_options::skip_existing);
    const std::uint16_t socks = testing::free_port();
    const std::string config = testing::write_document(dir, testing::direct_tun_document(dir, socks, alias, excluded));
    std::ifstream in(config, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    auto copy = kernel_process::write_private_kernel_config(bytes);
    if (!copy) throw std::runtime_error(copy.error());
    platform::LaunchRequest request;
    request.executable = install / "binaries" / "sing-box.exe";
    request.arguments = {"run", "-c", copy->path.string()};
    request.environment = machine.elevated_environment();
    request.standard_output = platform::StdioTarget::file(dir.path() / "kernel.out");
    request.standard_error = platform::StdioTarget::file(dir.path() / "kernel.err");
    auto kernel = platform::ChildProcess::start(request);
    if (!kernel) throw std::runtime_error(kernel.error());
    if (auto recorded = kernel_process::write_kernel_launch_record(kernel->identity().pid, kernel->identity().creation_time);
        !recorded) {
        throw std::runtime_error(recorded.error());
    }
    if (!testing::wait_until([&] { return port_accepts(socks) && !own_tun_left().empty(); }, 10s)) {
        throw std::runtime_error("the TUN kernel did not come up");
    }
    return std::move(kernel).value();
}

// The same kernel killed: its adapter stays with its addresses, DNS servers and routes.
void kill_a_tun_kernel(const fs::path& install, const testing::TempMachine& machine, const testing::TempDir& dir,
                       const std::string& alias) {
    auto kernel = start_a_tun_kernel(install, machine, dir, alias);
    ASSERT_TRUE(kernel.terminate(9));
    ASSERT_TRUE(kernel.wait());
    ASSERT_FALSE(own_tun_left().empty()) << "the machine keeps a killed kernel's adapter";
}

// A kernel of the installation killed on a machine that keeps adapters: its
// adapter, named by the configuration copy its launch ran, goes with its
// addresses, DNS servers and routes once no kernel runs. An adapter of that
// name that is not the kernel's (another GUID) is preserved and listed.
TEST_F(StartupCleanup, TheAdapterAKilledKernelLeftGoesAndOnlyThat) {
    static constexpr const char* kAlias = "Pyrrox TUN-051700-4242";
    testing::TempDir dir;
    kill_a_tun_kernel(install(), machine_, dir, kAlias);

    context_.clear_routes = {};
    auto errors = startup_cleanup(state_, install(), context_);
    EXPECT_EQ(join_error_list(errors), std::nullopt);
    auto left = own_tun_left();
    EXPECT_TRUE(left.empty()) << left.front();

    // Another component's adapter under that name stays.
    auto foreign = platform::sim::create_virtual_adapter({kAlias, "", 1500, {}});
    ASSERT_TRUE(foreign) << foreign.error();
    context_.launched_adapter = [] { return std::optional<std::string>(kAlias); };
    errors = startup_cleanup(state_, install(), context_);
    ASSERT_EQ(errors.size(), 1u) << join_error_list(errors).value_or("");
    EXPECT_EQ(errors[0].message,
              std::string("stale-tun-cleanup: TUN adapter is not the kernel's alias=") + kAlias + "; adapter preserved");
    EXPECT_EQ(errors[0].step, StartupCleanupStep::StaleTunCleanup);
    EXPECT_EQ(own_tun_left(), std::vector<std::string>{kAlias});

    // Nothing of ours to try again: the copy naming it goes (a later start
    // is not refused for someone else's adapter).
    context_.launched_adapter = {};
    auto copy = kernel_process::write_private_kernel_config(
        "{\"inbounds\":[{\"type\":\"tun\",\"tag\":\"tun-in\",\"interface_name\":\"" + std::string(kAlias) +
        "\"}]}");
    ASSERT_TRUE(copy) << copy.error();
    ASSERT_EQ(launched_kernel_adapter(), std::optional<std::string>(kAlias));
    errors = startup_cleanup(state_, install(), context_);
    ASSERT_EQ(errors.size(), 1u) << join_error_list(errors).value_or("");
    EXPECT_EQ(launched_kernel_adapter(), std::nullopt);
    EXPECT_TRUE(startup_cleanup(state_, install(), context_).empty());
}

// The driver refuses to remove the killed kernel's adapter, which carries
// nothing once its routes, DNS servers and addresses went: no failure, the
// refusal is told, and the name is kept for the next clean-up, also past a
// later launch's copy that names another adapter. The copy that names it
// stays while every other connection file goes (a file that cannot go is
// told, the rest still go), whoever removes them. Once the driver lets go,
// the next clean-up removes the adapter, and its name with it.
TEST_F(StartupCleanup, AnAdapterTheDriverKeepsIsToldAndRemovedByALaterCleanUp) {
    static constexpr const char* kAlias = "Pyrrox TUN-051700-4343";
    testing::TempDir dir;
    kill_a_tun_kernel(install(), machine_, dir, kAlias);
    const platform::Path config = app_paths::kernel_config_file().value();
    const platform::Path selected = startup_recovery::sing_box_data_dir().value() / "sing-box-selected-node.json";
    for (const auto& file : {config, selected}) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "{}";
    }
    auto refused = testing::fault("WintunDeleteAdapter", platform::sim::FaultKind::Fail, platform::kErrorAccessDenied,
                                  kAlias);
    testing::inject_fault(refused);
    auto held = testing::fault("DeleteFileW", platform::sim::FaultKind::Fail, platform::kErrorSharingViolation,
                               selected.string());
    testing::inject_fault(held);
    std::vector<std::string> told;
    std::vector<std::string> kept;
    context_.connection_file_failure = [&](const std::string& failure) { told.push_back(failure); };
    context_.kept_adapter = [&](const std::string& text) { kept.push_back(text); };
    context_.clear_routes = {};
    const std::string kept_text = std::string("stale-tun-cleanup: kernel TUN adapter removal failed alias=") + kAlias +
                                  ": " + platform::win32_error(platform::kErrorAccessDenied).message + "; " +
                                  std::string(kAdapterKeptEmpty);

    auto errors = startup_cleanup(state_, install(), context_);
    EXPECT_EQ(join_error_list(errors), std::nullopt);
    EXPECT_EQ(kept, std::vector<std::string>{kept_text});
    EXPECT_EQ(kept_kernel_adapters(), std::vector<std::string>{kAlias});
    EXPECT_EQ(told, std::vector<std::string>{"connection-files-cleanup: " + selected.string() + ": " +
                                             platform::win32_error(platform::kErrorSharingViolation).message});
    EXPECT_FALSE(fs::exists(config));
    EXPECT_TRUE(fs::exists(selected));
    EXPECT_EQ(launched_kernel_adapter(), std::optional<std::string>(kAlias)) << "the copy naming the adapter stays";
    // Nothing of the adapter sends traffic anywhere meanwhile.
    EXPECT_EQ(own_tun_left(), std::vector<std::string>{kAlias});
    EXPECT_TRUE(traffic_towards_the_client(user_values_).empty());
    // Nor does the runtime host's own removal of the files take the copy away.
    EXPECT_EQ(remove_kernel_connection_files().size(), 1u);
    EXPECT_EQ(launched_kernel_adapter(), std::optional<std::string>(kAlias));

    // A later launch's copy names its own adapter: the kept one is still tried, and still told.
    ASSERT_TRUE(kernel_process::write_private_kernel_config(
        "{\"inbounds\":[{\"type\":\"tun\",\"tag\":\"tun-in\",\"interface_name\":\"Pyrrox TUN-051800-4343\"}]}"));
    kept.clear();
    errors = startup_cleanup(state_, install(), context_);
    EXPECT_EQ(join_error_list(errors), std::nullopt);
    EXPECT_EQ(kept, std::vector<std::string>{kept_text});
    EXPECT_EQ(kept_kernel_adapters(), std::vector<std::string>{kAlias});
    EXPECT_EQ(own_tun_left(), std::vector<std::string>{kAlias});

    ASSERT_TRUE(platform::sim::clear_faults());
    told.clear();
    kept.clear();
    errors = startup_cleanup(state_, install(), context_);
    EXPECT_EQ(join_error_list(errors), std::nullopt);
    EXPECT_TRUE(told.empty()) << told.front();
    EXPECT_TRUE(kept.empty()) << kept.front();
    EXPECT_TRUE(own_tun_left().empty());
    EXPECT_TRUE(kept_kernel_adapters().empty());
    EXPECT_FALSE(fs::exists(selected));
    EXPECT_EQ(launched_kernel_adapter(), std::nullopt);
}

// The driver keeps the adapter and the disk refuses the kept names: the next
// start could lose the adapter once the copy naming it goes, so the clean-up
// says so as its failure.
TEST_F(StartupCleanup, KeptAdapterNamesThatCannotBeWrittenAreAFailure) {
    static constexpr const char* kAlias = "Pyrrox TUN-051700-4345";
    testing::TempDir dir;
    kill_a_tun_kernel(install(), machine_, dir, kAlias);
    testing::inject_fault(testing::fault("WintunDeleteAdapter", platform::sim::FaultKind::Fail,
                                         platform::kErrorAccessDenied, kAlias));
    const platform::Path names = app_paths::private_kernel_folder().value() / std::string(kKeptAdaptersFile);
    testing::inject_fault(testing::fault("MoveFileExW", platform::sim::FaultKind::Fail, 112, names.string()));
    context_.clear_routes = {};
    auto errors = startup_cleanup(state_, install(), context_);
    ASSERT_EQ(errors.size(), 1u) << join_error_list(errors).value_or("");
    EXPECT_EQ(errors[0].step, StartupCleanupStep::StaleTunCleanup);
    EXPECT_TRUE(errors[0].message.starts_with("stale-tun-cleanup: " + std::string(kKeptAdaptersFile) + ": "))
        << errors[0].message;
    EXPECT_TRUE(kept_kernel_adapters().empty());
}

// An adapter the driver keeps that still carries something of ours (its DNS
// servers could not be cleared) is a stale TUN failure, not passed over.
TEST_F(StartupCleanup, AnAdapterTheDriverKeepsThatStillCarriesSomethingIsAFailure) {
    static constexpr const char* kAlias = "Pyrrox TUN-051700-4444";
    testing::TempDir dir;
    kill_a_tun_kernel(install(), machine_, dir, kAlias);
    testing::inject_fault(
        testing::fault("WintunDeleteAdapter", platform::sim::FaultKind::Fail, platform::kErrorAccessDenied, kAlias));
    testing::inject_fault(testing::fault("SetInterfaceDnsSettings", platform::sim::FaultKind::Fail, 5));
    std::vector<std::string> kept;
    context_.kept_adapter = [&](const std::string& text) { kept.push_back(text); };
    context_.clear_routes = {};

    const auto errors = startup_cleanup(state_, install(), context_);
    ASSERT_TRUE(platform::sim::clear_faults());
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().step, StartupCleanupStep::StaleTunCleanup);
    EXPECT_TRUE(errors.back().message.starts_with(std::string("stale-tun-cleanup: kernel TUN adapter removal failed alias=") +
                                                  kAlias + ": "))
        << errors.back().message;
    EXPECT_TRUE(kept.empty()) << kept.front();
    EXPECT_EQ(kept_kernel_adapters(), std::vector<std::string>{kAlias}) << "tried again at the next clean-up";
}

// The rule-source server of the kernel ended goes with it.
TEST_F(StartupCleanup, TheRuleSourceServerGoesOnceNoKernelRuns) {
    const std::string instance = "5d2c9e1b-7a4f-4b3e-8c1d-2e9f0a1b3c4d";
    const std::uint16_t port = testing::serve_rule_source(machine_.root(), instance);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(startup_cleanup(state_, install(), context_).empty());
    EXPECT_FALSE(program_rule_source::rule_source_slot().lock().value()->has_value());
    EXPECT_FALSE(port_accepts(port));
}

TEST_F(StartupCleanup, CleanMachineMakesNoPortWaitAndSuppressesObservation) {
    time_.advance(1h);  // past any window an earlier test in this process opened
    ASSERT_FALSE(ipv6_egress::is_network_observation_suppressed(time_));
    EXPECT_TRUE(startup_cleanup(state_, install(), context_).empty());
    EXPECT_TRUE(ipv6_egress::is_network_observation_suppressed(time_));
    EXPECT_TRUE(time_.sleeps().empty());
    EXPECT_EQ(route_attempts_, 1);
    expect_proxy_restored();
}

TEST_F(StartupCleanup, HealthCheckTimeOutIsListedFirstAndCountsAsNoKernel) {
    kernel_process::test::StateHolder holder(state_);
    const auto errors = startup_cleanup(state_, install(), context_);
    holder.release();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (StartupCleanupError{"health-observation: runtime health check deadline exceeded",
                                              Step::HealthObservation}));
    EXPECT_FALSE(port_wait_made());
    EXPECT_EQ(route_attempts_, 1);
    expect_proxy_restored();
}

// A process listed by the inventory is another one by the time it is stopped:
// it is preserved and the clean-up ends there, after the proxy and the routes
// went back (before any stop): nothing points at a port or an adapter that no
// kernel of ours may serve.
TEST_F(StartupCleanup, ChangedIdentityEndsItAfterTheNetworkWentBack) {
    RunningCopy kernel(install() / "binaries" / "sing-box.exe");
    context_.inventory = [&](const std::optional<platform::Path>&) {
        return Result<std::vector<ManagedCoreProcess>>(std::vector<ManagedCoreProcess>{
            {kernel.pid(), "C:\\Pyrrox\\binaries\\sing-box.exe", kernel.creation_time() + 1, false}});
    };
    const StartupCleanupError orphan{
        "orphan-process-cleanup: owned-stop identity changed pid=" + std::to_string(kernel.pid()) +
            "; process preserved",
        Step::OrphanProcessCleanup};

    EXPECT_EQ(startup_cleanup(state_, install(), context_), std::vector<StartupCleanupError>{orphan});
    EXPECT_TRUE(kernel.running());
    EXPECT_EQ(route_attempts_, 1);
    EXPECT_FALSE(port_wait_made());
    expect_proxy_restored();

    // A restore that fails too is listed after the stop's entry.
    ASSERT_TRUE(system_proxy::apply_system_proxy(6));
    make_proxy_restore_fail();
    const auto errors = startup_cleanup(state_, install(), context_);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], orphan);
    EXPECT_EQ(errors[1], (StartupCleanupError{
                             "system-proxy-cleanup: unsupported system proxy lease schema version 2",
                             Step::SystemProxyCleanup}));
    EXPECT_EQ(route_attempts_, 2);
}

TEST_F(StartupCleanup, PortsHeldForTwentySecondsAreListedAndTheRestStillRuns) {
    testing::FixedPortListener socks(22108);
    testing::FixedPortListener http(22109);
    time_.on_sleep = [&](auto) {
        socks.take_pending();
        http.take_pending();
    };
    const auto errors = startup_cleanup(state_, install(), context_);
    EXPECT_EQ(errors, (std::vector<StartupCleanupError>{
                          {"ports-release: timed out waiting for local ports 22108 and 22109 to be released after "
                           "20000 ms",
                           Step::PortsRelease}}));
    EXPECT_GE(time_.elapsed(), 20s);
    EXPECT_LT(time_.elapsed(), 20s + 250ms);
    EXPECT_EQ(route_attempts_, 1);
    expect_proxy_restored();
}

TEST_F(StartupCleanup, EntriesInStepOrderWithTheProxyLast) {
    RouteClearResult incomplete;
    incomplete.failures = {{"tun-ipv4-default@if7", "route changed; route preserved"},
                           {"direct-ipv4:203.0.113.9/32@if3-via-192.168.1.1", "interface changed; journal preserved"}};
    route_outcome_ = incomplete;
    // A TUN of another kernel's making still listing the own DNS server: preserved, and said so.
    auto foreign_tun = testing::tun_adapter("Pyrrox TUN-101112-4242", 7);
    foreign_tun["dns"] = {{"2", {"172.19.0.2"}}, {"23", nlohmann::json::array()}};
    testing::add_adapter(foreign_tun);
    make_proxy_restore_fail();

    const auto errors = startup_cleanup(state_, install(), context_);
    EXPECT_EQ(errors, (std::vector<StartupCleanupError>{
                          {"route cleanup incomplete: tun-ipv4-default@if7: route changed; route preserved; "
                           "direct-ipv4:203.0.113.9/32@if3-via-192.168.1.1: interface changed; journal preserved",
                           Step::RouteCleanup},
                          {"stale-tun-cleanup: TUN identity unconfirmed; effective configuration preserved "
                           "interface_index=7 identity_status=guid-not-current-kernel-contract meaningful_unicast=0 "
                           "hazardous_routes=Some(0)",
                           Step::StaleTunCleanup},
                          {"system-proxy-cleanup: unsupported system proxy lease schema version 2",
                           Step::SystemProxyCleanup}}));
    EXPECT_EQ(route_attempts_, 5);
    EXPECT_EQ(time_.sleeps(), (std::vector<std::chrono::nanoseconds>{100ms, 300ms, 700ms, 1500ms}));
    EXPECT_EQ(time_.elapsed(), 2600ms);

    // Only remaining targets, or an error of the clearing itself.
    RouteClearResult remaining;
    remaining.remaining = {"tun-ipv4-default@if7"};
    struct Case {
        Result<RouteClearResult> outcome;
        std::string entry;
    };
    for (const Case& c : {Case{remaining, "route cleanup incomplete: "},
                          Case{fail("route journal unreadable"), "route-cleanup: route journal unreadable"}}) {
        route_outcome_ = c.outcome;
        const auto again = startup_cleanup(state_, install(), context_);
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(again[0], (StartupCleanupError{c.entry, Step::RouteCleanup}));
    }
}

// What still sends the user's traffic towards the client: system proxy values
// that are not the user's own, and on the machine's network every own DNS
// server and address, and every route on an own TUN (link-local and multicast
// aside) or through its gateway.
std::vector<std::string> traffic_towards_the_client(const system_proxy::StoredSystemProxySnapshot& user_values) {
    std::vector<std::string> left;
    auto settings = system_proxy::read_internet_settings();
    if (!settings) left.push_back("Internet Settings unreadable: " + settings.error());
    else if (*settings != user_values) left.push_back("system proxy values are not the user's");
    nlohmann::json network = platform::sim::read_network().value();
    std::vector<std::uint32_t> own;
    for (const auto& adapter : network["adapters"]) {
        if (!adapter.value("alias", "").starts_with("Pyrrox TUN")) continue;
        own.push_back(adapter.value("index", 0u));
        for (const char* family : {"2", "23"}) {
            if (!adapter.contains("dns") || !adapter["dns"].contains(family)) continue;
            for (const auto& server : adapter["dns"][family]) {
                const std::string text = server.get<std::string>();
                if (text == "172.19.0.2" || text == "fdfe:dcba:9876::2") left.push_back("DNS server " + text);
            }
        }
    }
    for (const auto& row : network["unicast"]) {
        const std::string address = row.value("address", "");
        if (address == "172.19.0.1" || address == "fdfe:dcba:9876::1" || address == "fd7a:7079:7272::1") {
            left.push_back("address " + address);
        }
    }
    for (const auto& route : network["routes"]) {
        const std::string destination = route.value("destination", "");
        const std::string hop = route.value("nextHop", "");
        const bool on_own = std::find(own.begin(), own.end(), route.value("index", 0u)) != own.end();
        const bool local = destination.starts_with("fe80:") || destination.starts_with("ff") ||
                           destination.starts_with("224.") || destination == "255.255.255.255";
        if (hop == "172.19.0.2" || hop == "fdfe:dcba:9876::2" || (on_own && !local)) {
            left.push_back("route " + route.dump());
        }
    }
    return left;
}

// An own adapter that lists one of our DNS servers while it no longer has the
// address of that family: "<alias>" then, else empty.
std::string dns_without_its_address() {
    nlohmann::json network = platform::sim::read_network().value();
    for (const auto& adapter : network["adapters"]) {
        if (!adapter.value("alias", "").starts_with("Pyrrox TUN") || !adapter.contains("dns")) continue;
        for (const auto& [family, own] : {std::pair{"2", "172.19.0.1"}, std::pair{"23", "fdfe:dcba:9876::1"}}) {
            if (!adapter["dns"].contains(family) || adapter["dns"][family].empty()) continue;
            bool addressed = false;
            for (const auto& row : network["unicast"]) {
                addressed = addressed || (row.value("index", 0u) == adapter.value("index", 0u) &&
                                          row.value("address", "") == own);
            }
            if (!addressed) return "DNS servers without their address on " + adapter["alias"].get<std::string>();
        }
    }
    return {};
}

// Each single act of a clean-up that changes the machine, looked at the
// instant after it acted, as ending the cleaning process there would leave the
// machine. `after_end`: once the kernel ended, what still sends the user's
// traffic towards the client (nothing may); `before_end`: the acts on what
// carries the user's traffic (the proxy's values, routes, DNS servers and
// addresses) made while the kernel still ran.
struct ActWatch {
    std::map<std::string, int> acts;
    std::vector<std::string> after_end;
    std::vector<std::string> before_end;
    bool terminated = false;
    std::vector<std::uint64_t> hooks;
};

void watch_acts(ActWatch& watch, const platform::ProcessIdentity& kernel,
                const system_proxy::StoredSystemProxySnapshot& user_values) {
    for (const char* call : {"RegSetValueExW", "RegDeleteValueW", "DeleteIpForwardEntry2", "SetInterfaceDnsSettings",
                             "DeleteUnicastIpAddressEntry", "TerminateProcess", "WintunDeleteAdapter"}) {
        platform::sim::FaultSpec after;
        after.call = call;
        after.kind = platform::sim::FaultKind::ChangeAfter;
        auto hook = platform::sim::add_change_hook(after.always(), [&watch, kernel, &user_values,
                                                                    call = std::string(call)] {
            const int n = ++watch.acts[call];
            const std::string act = call + " #" + std::to_string(n);
            if (call == "TerminateProcess") watch.terminated = true;
            // Whatever runs, no DNS server of ours outlives the address it is reached by.
            if (!dns_without_its_address().empty()) {
                watch.after_end.push_back("after " + act + ": " + dns_without_its_address());
            }
            if (!watch.terminated && platform::process_still_running(kernel)) {
                if (call != "TerminateProcess" && call != "WintunDeleteAdapter") watch.before_end.push_back(act);
                return;
            }
            for (const auto& left : traffic_towards_the_client(user_values)) {
                watch.after_end.push_back("after " + act + ": " + left);
            }
        });
        ASSERT_TRUE(hook) << hook.error();
    }
}

// The GUI's clean-up after its host ended: no kernel child of its own; a
// machine that keeps adapters. At no instant may the user's traffic still be
// sent towards the client once the kernel is stopped: the system proxy
// values, the routes, DNS servers and addresses go back while the kernel
// still runs. With `tun`, the kernel runs a TUN with many routes (the system
// proxy is set as well); otherwise it listens on the local ports behind the
// system proxy.
class StartupCleanupCut : public StartupCleanup, public ::testing::WithParamInterface<bool> {
protected:
    // A running kernel of the installation, TUN or proxy, and what it carries.
    platform::ChildProcess running_kernel(bool tun, const testing::TempDir& dir) {
        if (tun) return start_a_tun_kernel(install(), machine_, dir, "Pyrrox TUN-051700-4545", {"203.0.113.0/24"});
        auto started = start_a_proxy_kernel(install(), dir);
        if (!started) throw std::runtime_error(started.error());
        if (!testing::wait_until([] { return port_accepts(22108) && port_accepts(22109); }, 10s)) {
            throw std::runtime_error("the proxy kernel did not come up");
        }
        return std::move(started).value();
    }
    // Each single act was looked at: the proxy's values, each route, each DNS
    // list, each address, and in TUN the adapter's removal after a kernel
    // that was terminated; the machine given back whole.
    void expect_every_act_seen(ActWatch& watch, bool tun, const platform::ProcessIdentity& kernel) {
        EXPECT_GE(watch.acts["RegSetValueExW"] + watch.acts["RegDeleteValueW"], 3);
        if (tun) {
            EXPECT_GE(watch.acts["DeleteIpForwardEntry2"], 20);
            EXPECT_EQ(watch.acts["SetInterfaceDnsSettings"], 2);
            EXPECT_GE(watch.acts["DeleteUnicastIpAddressEntry"], 2);
            // A kernel that ends by itself removes its adapter itself.
            if (watch.terminated) {
                EXPECT_EQ(watch.acts["WintunDeleteAdapter"], 1);
            }
        }
        EXPECT_FALSE(platform::process_still_running(kernel));
        EXPECT_TRUE(traffic_towards_the_client(user_values_).empty());
        EXPECT_TRUE(own_tun_left().empty());
        expect_proxy_restored();
    }
};

TEST_P(StartupCleanupCut, NoSingleActLeavesTrafficSentToAStoppedKernel) {
    const bool tun = GetParam();
    testing::TempDir dir;
    platform::ChildProcess kernel = running_kernel(tun, dir);
    const platform::ProcessIdentity identity = kernel.identity();
    ASSERT_FALSE(traffic_towards_the_client(user_values_).empty());

    ActWatch watch;
    watch_acts(watch, identity, user_values_);
    context_.clear_routes = {};
    const auto errors = startup_cleanup(state_, install(), context_);
    ASSERT_TRUE(platform::sim::clear_faults());
    EXPECT_EQ(join_error_list(errors), std::nullopt);
    EXPECT_TRUE(watch.after_end.empty()) << watch.after_end.size() << " cuts break the user's network, "
                                         << "the first " << watch.after_end.front();
    EXPECT_EQ(watch.acts["TerminateProcess"], 1);
    expect_every_act_seen(watch, tun, identity);
}

// The host's own stops that end its connection, its kernel the child it
// holds: the disconnect, and the quit's stop of a kernel whose state could
// not be read. Ended after any single act, nothing points the user's network
// at a stopped kernel.
enum class HostStop { Disconnect, Quit };

class HostStopCut : public StartupCleanupCut {};

TEST_P(HostStopCut, TheHostsOwnStopEndedAfterAnyActLeavesNothingPointingAtAStoppedKernel) {
    for (const HostStop stop : {HostStop::Disconnect, HostStop::Quit}) {
        SCOPED_TRACE(stop == HostStop::Disconnect ? "the disconnect" : "the quit");
        const bool tun = GetParam();
        testing::TempDir dir;
        const platform::ProcessIdentity identity = [&] {
            platform::ChildProcess kernel = running_kernel(tun, dir);
            const auto id = kernel.identity();
            auto stored = kernel_process::store_kernel_child(state_, std::move(kernel));
            EXPECT_TRUE(stored && !*stored);
            return id;
        }();
        ASSERT_FALSE(traffic_towards_the_client(user_values_).empty());

        ActWatch watch;
        watch_acts(watch, identity, user_values_);
        if (stop == HostStop::Disconnect) {
            runtime_state::PersistedRuntimeState connected;
            connected.runtime_status = runtime_state::RuntimeStatus::Connected;
            connected.session_active = true;
            connected.enforcement_state.routes_applied = tun;
            runtime_host::RuntimeStopContext context;
            context.clock = &time_;
            context.sleeper = &time_;
            // Terminated, not asked: its adapter stays for the stop to remove.
            context.kernel.requested_end_wait = 0ms;
            // The stop's own read-backs and snapshot writes aside, what it gives back.
            (void)runtime_host::ensure_runtime_stopped(state_, connected, context);
        } else {
            runtime_host::HostCleanupOps ops = runtime_host::host_cleanup_ops();
            ops.load_state = [] { return Result<runtime_state::PersistedRuntimeState>(fail("state unreadable")); };
            const auto quit = runtime_host::run_runtime_host_final_cleanup(state_, ops, 5);
            ASSERT_FALSE(quit);
            EXPECT_EQ(quit.error(), "runtime state load failed: state unreadable");
        }
        ASSERT_TRUE(platform::sim::clear_faults());
        EXPECT_TRUE(watch.after_end.empty()) << watch.after_end.size() << " cuts break the user's network, "
                                             << "the first " << watch.after_end.front();
        expect_every_act_seen(watch, tun, identity);
        // The next row starts from the user's values under a new lease.
        ASSERT_TRUE(system_proxy::apply_system_proxy(5));
    }
}

// A switch: the host's clean-up before its next connect replaces the kernel
// it holds, which still carries the connection. Watched act by act, nothing
// of what carries the user's traffic goes back while the old kernel runs: the
// TUN's routes (and the proxy, DNS servers and addresses) stay until it has
// ended, so nothing goes direct between the two kernels; then all goes back.
TEST_P(HostStopCut, ASwitchKeepsTheOldKernelsRoutesUntilItHasEnded) {
    const bool tun = GetParam();
    testing::TempDir dir;
    platform::ChildProcess kernel = running_kernel(tun, dir);
    const platform::ProcessIdentity identity = kernel.identity();
    auto stored = kernel_process::store_kernel_child(state_, std::move(kernel));
    ASSERT_TRUE(stored && !*stored);
    ASSERT_FALSE(traffic_towards_the_client(user_values_).empty());

    ActWatch watch;
    watch_acts(watch, identity, user_values_);
    context_.clear_routes = {};
    // Terminated, not asked: its adapter stays with its routes, DNS servers
    // and addresses, which go back after its end.
    context_.requested_end_wait = 0ms;
    const auto errors = startup_cleanup(state_, install(), context_);
    ASSERT_TRUE(platform::sim::clear_faults());
    EXPECT_EQ(join_error_list(errors), std::nullopt);
    EXPECT_TRUE(watch.terminated);
    EXPECT_TRUE(watch.before_end.empty()) << watch.before_end.size()
                                          << " acts gave the user's traffic back while the old kernel ran, the first "
                                          << watch.before_end.front();
    expect_every_act_seen(watch, tun, identity);
}

INSTANTIATE_TEST_SUITE_P(Modes, HostStopCut, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tun" : "Proxy"; });

INSTANTIATE_TEST_SUITE_P(Modes, StartupCleanupCut, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tun" : "Proxy"; });

}  // namespace
}  // namespace pyrrox::kernel_launch
