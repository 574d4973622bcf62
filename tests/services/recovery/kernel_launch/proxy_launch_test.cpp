// A proxy-mode launch with the built stand-in kernel carrying traffic to a
// local server through Debian's v2ray as the VLESS node; a kernel that dies
// at its run; the refusals that start no kernel.
#include <gtest/gtest.h>

#include "foundation/app_paths.h"
#include "foundation/perf/outstanding_resources.h"
#include "platform/sim/faults.h"
#include "kernel/kernel_harness.h"
#include "services/network/ipv6_egress/observation_window.h"
#include "services/recovery/kernel_launch/current_kernel.h"
#include "services/recovery/kernel_launch/startup_cleanup.h"
#include "services/kernel/kernel_process/core_inventory.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_proxy/proxy_values.h"
#include "services/network/system_proxy/transaction.h"
#include "services/network/system_route/route_test_support.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/kernel/kernel_process/local_listeners.h"
#include "services/program_routing/rules/store.h"
#include "services/state/startup_recovery/data_dir.h"
#include "services/network/system_route/route_journal_rules.h"
#include "support/fake_time.h"
#include "support/v2ray_peer.h"
#include "launch_test_support.h"
#include "support/build_paths.h"

namespace pyrrox::kernel_launch {
namespace {

using namespace std::chrono_literals;
using runtime_state::ProxyType;
using test::kRevision;
namespace fs = std::filesystem;
namespace kp = kernel_process;

const platform::Path kBuiltKernelRoot = testing::build_dir();

class ProxyLaunch : public ::testing::Test {
protected:
    void SetUp() override { test::prepare_state(); }
    void TearDown() override {
        if (auto child = kp::take_kernel_child(state_); child && *child) {
            (void)(*child)->terminate(1);
            (void)(*child)->wait_for(10s);
        }
    }

    testing::TempMachine machine_;
    testing::TempDir dir_;
    kp::KernelProcessState state_;
};

bool owns_both_ports(std::uint32_t pid) {
    auto readiness = kp::probe_local_port_readiness(pid, kp::kPortProbeTimeout);
    return readiness.socks_ready && readiness.http_ready && readiness.observation.source == kp::kListenerTableSource;
}

TEST_F(ProxyLaunch, StandInKernelCarriesARequestThroughTheVlessNode) {
    testing::LocalHttpServer origin([](httplib::Server& server) {
        server.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("hello through the node", "text/plain");
        });
    });
    auto peer = std::make_unique<testing::V2rayPeer>(dir_, testing::V2rayOptions{});

    auto started = start_kernel(state_, test::vless_request(peer->port(), ProxyType::Proxy), kBuiltKernelRoot, kRevision);
    ASSERT_TRUE(started) << started.error();

    const auto& timing = started->startup_timing;
    EXPECT_TRUE(timing.config_check_ms.has_value());
    EXPECT_TRUE(timing.stdio_prepare_ms.has_value());
    EXPECT_EQ(timing.tun_ready_ms, 0u);
    EXPECT_EQ(timing.route_sync_ms, 0u);
    EXPECT_FALSE(started->ipv6_route_applied);
    EXPECT_EQ(started->config_path, kp::kernel_config_paths().value());
    // The kernel was checked and started with a private copy of the same bytes.
    EXPECT_EQ(started->run_config_path.parent_path(), app_paths::private_kernel_folder().value());
    EXPECT_EQ(test::private_config_copies(), std::vector<fs::path>{started->run_config_path});
    EXPECT_EQ(test::read_file(started->run_config_path), test::read_file(started->config_path));

    EXPECT_EQ(test::trace_stages(),
              (std::vector<std::string>{"sing-box-start/running", "sing-box-config/ok", "sing-box-binary/ok",
                                        "prelaunch-cleanup/ok", "config-saved/ok", "config-check/running",
                                        "config-check/ok", "stdio-prepare/ok", "spawn/ok", "ports-ready/ok"}));

    // The child is the stored kernel, owns both ports and is the registered current kernel.
    auto status = kp::read_kernel_process_state(state_);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->health.process_running);
    EXPECT_TRUE(status->health.ports_ready);
    auto spawn = test::trace_event("spawn");
    ASSERT_TRUE(spawn && spawn->details);
    const auto pid = static_cast<std::uint32_t>((*spawn->details)["pid"].get<std::uint64_t>());
    EXPECT_EQ((*spawn->details)["configPath"], started->run_config_path.string());
    EXPECT_TRUE(kp::is_managed_child_running(state_, pid));
    EXPECT_TRUE(owns_both_ports(pid));
    auto registration = current_kernel_registration();
    ASSERT_TRUE(registration);
    auto entry = perf::find_outstanding_resource(*registration);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "sing-box-" + std::to_string(pid));
    EXPECT_EQ(entry->state, perf::ResourceState::Registered);

    // Traffic goes through the node: with v2ray gone the same request fails.
    testing::FetchResult via_node = testing::fetch_via_http_forward(22109, "localhost", origin.port(), "/hello");
    EXPECT_EQ(via_node.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(via_node.body, "hello through the node");
    peer.reset();
    testing::FetchResult without_node = testing::fetch_via_http_forward(22109, "localhost", origin.port(), "/hello");
    EXPECT_NE(without_node.body, "hello through the node");

    // A proxy launch leaves nothing of program routing behind.
    auto program_dir = program_routing::resolve_program_routing_dir();
    ASSERT_TRUE(program_dir);
    EXPECT_FALSE(fs::exists(*program_dir / "launch.json"));
    EXPECT_FALSE(fs::exists(*program_dir / "hot-publication.json"));
    EXPECT_FALSE(system_route::route_state_file_exists());
}

// A name under ".test" that only the node resolves (to 127.0.0.1) reaches the
// page: the request went the VLESS way, with no name lookup beyond loopback.
TEST_F(ProxyLaunch, PageByANameOnlyTheNodeResolves) {
    testing::LocalHttpServer origin([](httplib::Server& server) {
        server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("the known page", "text/plain");
        });
    });
    auto peer = std::make_unique<testing::V2rayPeer>(dir_, testing::V2rayOptions{}, nullptr,
                                                     testing::V2rayHosts{{"origin.test", "127.0.0.1"}});

    auto started = start_kernel(state_, test::vless_request(peer->port(), ProxyType::Proxy), kBuiltKernelRoot, kRevision);
    ASSERT_TRUE(started) << started.error();
    testing::FetchResult via_http = testing::fetch_via_http_forward(22109, "origin.test", origin.port(), "/page");
    EXPECT_EQ(via_http.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(via_http.body, "the known page");
    testing::FetchResult via_socks = testing::fetch_via_socks(22108, "origin.test", origin.port(), "/page");
    EXPECT_EQ(via_socks.body, "the known page");
    peer.reset();
    testing::FetchResult without_node = testing::fetch_via_http_forward(22109, "origin.test", origin.port(), "/page");
    EXPECT_NE(without_node.body, "the known page");
}

// A proxy-mode kernel owns no adapter: the routes a dead TUN run left go,
// also on an adapter named exactly "Pyrrox TUN", as earlier builds named it.
TEST_F(ProxyLaunch, ClearsTheRoutesADeadTunRunLeftBehind) {
    for (const char* alias : {"Pyrrox TUN-101010-4242", "Pyrrox TUN"}) {
        SCOPED_TRACE(alias);
        testing::TempMachine machine;
        test::prepare_state();
        kp::KernelProcessState state;
        auto tun = system_route::test::own_tun(alias, 30);
        testing::add_route(testing::route_entry(tun, "0.0.0.0", 0, "0.0.0.0", 0, 3));
        testing::add_route(testing::route_entry(tun, "0.0.0.0", 1, "0.0.0.0", 0, 3));
        testing::add_route(testing::route_entry(tun, "128.0.0.0", 1, "0.0.0.0", 0, 3));

        auto started = start_kernel(state, test::vless_request(1, ProxyType::Proxy), kBuiltKernelRoot, kRevision);
        if (auto child = kp::take_kernel_child(state); child && *child) {
            (void)(*child)->terminate(1);
            (void)(*child)->wait_for(10s);
        }
        ASSERT_TRUE(started) << started.error();
        EXPECT_FALSE(system_route::test::route_present(tun, "0.0.0.0", 0, "0.0.0.0"));
        EXPECT_FALSE(system_route::test::route_present(tun, "0.0.0.0", 1, "0.0.0.0"));
        EXPECT_FALSE(system_route::test::route_present(tun, "128.0.0.0", 1, "0.0.0.0"));
    }
}

// The roaming sing-box-config.json can be rewritten by any program of the
// user at any moment; the kernel checks and runs a private copy, read back
// against the bytes the launch built just before it starts.
TEST_F(ProxyLaunch, TheKernelRunsTheConfigurationTheHostBuilt) {
    // A document that would have the kernel listen elsewhere (and so never
    // answer on the kernel's ports).
    const std::string foreign = R"({"inbounds":[{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1",)"
                                R"("listen_port":22119}],"outbounds":[{"type":"direct","tag":"direct"}]})";
    struct Case {
        const char* name;
        bool rewrite_private_copy;  // else the roaming file
    };
    for (const Case& c : {Case{"roaming file rewritten after the check", false},
                          Case{"private copy rewritten before the run", true}}) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        test::prepare_state();
        kp::KernelProcessState state;
        // Each record of the attempt replaces its summary; the replacement that
        // finds "config-check/ok" last on disk is the next record's, between
        // the check and the run.
        auto summary = runtime_state_store::runtime_attempt_trace_dir().value() / runtime_state_store::kAttemptSummaryFile;
        platform::sim::FaultSpec where;
        where.call = "MoveFileExW";
        where.kind = platform::sim::FaultKind::ChangeBefore;
        where.key = summary.string();
        bool rewritten = false;
        ASSERT_TRUE(platform::sim::add_change_hook(where, [&] {
            auto stages = test::trace_stages();
            if (rewritten || stages.empty() || stages.back() != "config-check/ok") return;
            rewritten = true;
            if (c.rewrite_private_copy) {
                for (const auto& copy : test::private_config_copies()) test::write_file(copy, foreign);
            } else {
                test::write_file(kp::kernel_config_paths().value(), foreign);
            }
        }));

        auto started = start_kernel(state, test::vless_request(1, ProxyType::Proxy), kBuiltKernelRoot, kRevision);
        EXPECT_TRUE(rewritten);
        auto running = kp::list_managed_core_processes(kBuiltKernelRoot);
        ASSERT_TRUE(running) << running.error();
        if (c.rewrite_private_copy) {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error(), "kernel configuration changed before launch");
            EXPECT_EQ(test::trace_event("spawn"), std::nullopt);
            EXPECT_TRUE(running->empty()) << "no kernel started";
            auto child = kp::take_kernel_child(state);
            ASSERT_TRUE(child);
            EXPECT_FALSE(child->has_value());
        } else {
            ASSERT_TRUE(started) << started.error();
            EXPECT_EQ(test::read_file(kp::kernel_config_paths().value()), foreign);
            auto spawn = test::trace_event("spawn");
            ASSERT_TRUE(spawn && spawn->details);
            const auto pid = static_cast<std::uint32_t>((*spawn->details)["pid"].get<std::uint64_t>());
            EXPECT_TRUE(owns_both_ports(pid)) << "the kernel listens where the host's document says";
            EXPECT_EQ(running->size(), 1u);
        }
        if (auto child = kp::take_kernel_child(state); child && *child) {
            (void)(*child)->terminate(1);
            (void)(*child)->wait_for(10s);
        }
    }
}

TEST_F(ProxyLaunch, StartupCleanupAfterALaunchLeavesNoKernelFreePortsAndTheUsersProxy) {
    system_proxy::proxy_values::set_user_values();
    const auto user_values = system_proxy::read_internet_settings().value();
    ASSERT_TRUE(system_proxy::apply_system_proxy(kRevision));
    auto started = start_kernel(state_, test::vless_request(1, ProxyType::Proxy), kBuiltKernelRoot, kRevision);
    ASSERT_TRUE(started) << started.error();
    auto running = kp::list_managed_core_processes(kBuiltKernelRoot);
    ASSERT_TRUE(running) << running.error();
    ASSERT_EQ(running->size(), 1u);

    auto errors = startup_cleanup(state_, kBuiltKernelRoot);
    EXPECT_TRUE(errors.empty()) << join_error_list(errors).value_or("");
    auto left = kp::list_managed_core_processes(kBuiltKernelRoot);
    ASSERT_TRUE(left) << left.error();
    EXPECT_TRUE(left->empty());
    EXPECT_TRUE(test::private_config_copies().empty()) << "the copy the kernel ran goes with it";
    auto status = kp::read_kernel_process_state(state_);
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(status->health.process_running);
    EXPECT_FALSE(status->health.ports_ready);
    EXPECT_EQ(system_proxy::read_internet_settings().value(), user_values);
}

TEST_F(ProxyLaunch, KernelThatExitsAtItsRunIsReapedAndUnregistered) {
    test::FakeKernelInstallation app(dir_, "check exit 0\nrun exit 1\n");
    const std::uint64_t children_before = perf::child_outstanding();

    auto started = start_kernel(state_, test::vless_request(1, ProxyType::Proxy), app.root, kRevision);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "sing-box exited before becoming ready: exit code: 1");

    auto stages = test::trace_stages();
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.back(), "ports-ready/error");
    auto taken = kp::take_kernel_child(state_);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(taken->has_value());
    EXPECT_EQ(perf::child_outstanding(), children_before);
    EXPECT_FALSE(current_kernel_registration());
}

struct Refusal {
    const char* name;
    std::function<void(KernelStartRequest&, std::uint64_t& expected, test::FakeKernelInstallation&)> arrange;
    std::string error;
    bool past_prelaunch_check = false;  // the network observation is suppressed from there on
};

TEST_F(ProxyLaunch, RefusalsStartNoKernel) {
    const Refusal refusals[] = {
        {"permit of another revision", [](auto& r, auto&, auto&) { r.permit_revision = kRevision + 1; },
         std::string(kPermitOfOtherTransaction)},
        {"intent moved on", [](auto& r, auto& expected, auto&) { expected = r.permit_revision = kRevision + 1; },
         std::string(kIntentChanged)},
        {"TUN without administrator", [](auto& r, auto&, auto&) { r.proxy_type = ProxyType::Tun; },
         std::string(kTunNeedsAdministrator)},
        {"unknown node", [](auto& r, auto&, auto&) { r.active_node_id = "node-b"; }, std::string(kActiveNodeNotFound)},
        {"no node id", [](auto& r, auto&, auto&) { r.active_node_id.reset(); }, std::string(kActiveNodeNotFound)},
        {"missing binary", [](auto&, auto&, auto& app) { fs::remove(app.kernel); }, std::string(kKernelBinaryMissing)},
        {"route journal present",
         [](auto&, auto&, auto&) {
             auto paths = system_route::route_state_path();
             test::write_file(paths->current, "{}");
         },
         std::string(kResourcesChanged)},
        {"digest mismatch", [](auto&, auto&, auto& app) { app.write_manifest(std::string(64, 'a')); },
         "sing-box binary digest mismatch", true},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        testing::TempMachine machine;
        test::prepare_state();
        testing::TempDir dir;
        test::FakeKernelInstallation app(dir, "check exit 0\nrun hang\n");
        KernelStartRequest request = test::vless_request(1, ProxyType::Proxy);
        std::uint64_t expected = kRevision;
        refusal.arrange(request, expected, app);
        testing::FakeTime time;
        auto started = start_kernel(state_, request, app.root, expected, {&time, &time});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().substr(0, refusal.error.size()), refusal.error);
        EXPECT_FALSE(test::fake_kernel_ran()) << "the kernel ran";
        EXPECT_EQ(test::trace_event("spawn"), std::nullopt);
        EXPECT_EQ(ipv6_egress::is_network_observation_suppressed(time), refusal.past_prelaunch_check);
    }
}

TEST_F(ProxyLaunch, MissingBinaryIsRecordedAsNotExisting) {
    testing::FakeTime time;
    auto started = start_kernel(state_, test::vless_request(1, ProxyType::Proxy), dir_.path() / "empty", kRevision,
                                {&time, &time});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), kKernelBinaryMissing);
    auto binary = test::trace_event("sing-box-binary");
    ASSERT_TRUE(binary && binary->details);
    EXPECT_EQ((*binary->details)["exists"].get<bool>(), false);
    EXPECT_EQ(binary->status, "ok");
}

}  // namespace
}  // namespace pyrrox::kernel_launch
