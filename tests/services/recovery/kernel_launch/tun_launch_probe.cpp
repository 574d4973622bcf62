// Runs TUN kernel launches in a process of its own, which the test starts with
// the simulated machine's elevated environment (a TUN launch needs an
// administrator, and the kernel inherits the elevation). Prints one JSON
// object with what the test checks (the diagnostic snapshot's program-routing
// status of the connected session among it), then stops what it started.
//   tun_launch_probe <resource folder> <VLESS server port> <launches> [cleanup]
// With "cleanup" the last kernel is taken down by the startup clean-up of the
// resource folder instead of a plain stop.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "services/recovery/kernel_launch/current_kernel.h"
#include "services/recovery/kernel_launch/kernel_start.h"
#include "services/recovery/kernel_launch/launch_program_rules.h"
#include "services/recovery/kernel_launch/startup_cleanup.h"
#include "services/kernel/kernel_process/core_inventory.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/kernel/kernel_process/tun_interface.h"
#include "services/program_routing/source/slot.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/store.h"
#include "services/diagnostics/runtime_snapshot/runtime_snapshot.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "support/background_process.h"
#include "launch_test_support.h"

using namespace pyrrox;
namespace kl = pyrrox::kernel_launch;
namespace kp = pyrrox::kernel_process;
namespace pr = pyrrox::program_routing;

namespace {

// Whether something accepts on 127.0.0.1:port.
bool accepts(std::uint16_t port) { return pyrrox::testing::port_accepts(port); }

void stop_kernel(kp::KernelProcessState& state) {
    if (auto child = kp::take_kernel_child(state); child && *child) {
        (void)(*child)->terminate(1);
        (void)(*child)->wait_for(std::chrono::seconds(10));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "cleanup")) return 2;
    const bool cleanup = argc == 5;
    const platform::Path resource_dir = argv[1];
    const auto server_port = static_cast<std::uint16_t>(std::stoi(argv[2]));
    const int launches = std::stoi(argv[3]);

    ::testing::InitGoogleTest();  // the support header's assertions report here
    kl::test::prepare_state();
    const platform::Path dir = pr::resolve_program_routing_dir().value();

    nlohmann::json out = nlohmann::json::array();
    kp::KernelProcessState state;
    std::string previous_token;
    std::uint16_t previous_port = 0;
    for (int i = 0; i < launches; ++i) {
        nlohmann::json entry;
        auto started = kl::start_kernel(state, kl::test::vless_request(server_port, runtime_state::ProxyType::Tun),
                                        resource_dir, kl::test::kRevision);
        entry["error"] = started ? nullptr : nlohmann::json(started.error());
        entry["stages"] = kl::test::trace_stages();
        auto journal = pr::read_hot_publication(dir);
        if (journal && *journal) {
            const pr::Journal& j = **journal;
            entry["instance"] = j.instance;
            entry["port"] = j.port;
            entry["blockedOffered"] = j.blocked.offered;
            entry["proxyOffered"] = j.proxy.offered;
            entry["core"] = j.core ? nlohmann::json::parse(j.core->serialize()) : nlohmann::json(nullptr);
            entry["listening"] = accepts(j.port);
        }
        auto launch_file = kl::test::read_file(dir / "launch.json");
        entry["launch"] = launch_file.empty() ? nlohmann::json(nullptr) : nlohmann::json::parse(launch_file);
        if (started) {
            entry["ipv6RouteApplied"] = started->ipv6_route_applied;
            auto name = kp::read_tun_interface_name();
            entry["tunName"] = name ? *name : name.error();
            entry["adapterFound"] = name && kp::lookup_interface_luid_by_alias(*name).ok();
        }
        if (started) {
            // The host publishes the connected session; the diagnostic
            // snapshot then shows the publication's status.
            runtime_state::RuntimeSnapshotV2 connected;
            connected.applied_intent_revision = kl::test::kRevision;
            connected.session_active = true;
            connected.runtime_status = runtime_state::RuntimeStatus::Connected;
            connected.updated_at = "2025-03-04T05:06:08+00:00";
            auto paths = runtime_state_store::runtime_state_paths();
            if (paths && runtime_state_store::write_runtime_snapshot(paths->snapshot, connected)) {
                runtime_state::SharedState shared;
                auto snapshot = pyrrox::runtime_snapshot::build_runtime_snapshot_json(shared, state, "final");
                entry["programRouting"] = snapshot.value("programRouting", nlohmann::json());
            }
        }
        if (!previous_token.empty()) {
            entry["previousListening"] = accepts(previous_port);
            auto late = kl::publish_launch_core_receipt(previous_token, kp::kernel_config_paths().value());
            entry["latePublish"] = late ? "ok" : late.error();
        }
        if (entry.contains("instance")) {
            previous_token = entry["instance"];
            previous_port = entry["port"];
        }
        if (cleanup && i + 1 == launches) {
            auto errors = kl::startup_cleanup(state, resource_dir);
            entry["cleanupErrors"] = kl::join_error_list(errors).value_or("");
            auto left = kp::list_managed_core_processes(resource_dir);
            entry["kernelsLeft"] = left ? nlohmann::json(left->size()) : nlohmann::json(left.error());
            entry["portsFree"] = !accepts(22108) && !accepts(22109);
        }
        stop_kernel(state);
        out.push_back(std::move(entry));
    }
    std::printf("%s\n", out.dump().c_str());
    (void)program_rule_source::clear_rule_source();
    return 0;
}
