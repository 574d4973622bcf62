// Runs a TUN connect in a process of its own, which the test starts with the
// simulated machine's elevated environment (a TUN kernel needs an
// administrator and inherits the elevation). The sealed node and the baseline
// stand in; the rest is real. Prints one JSON object with what the test
// checks, then stops the kernel.
//   runtime_connect_tun_probe <resource folder> <VLESS server port>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/json/enumeration.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/kernel/kernel_process/tun_interface.h"
#include "services/runtime/runtime_connect/connect.h"
#include "services/runtime/runtime_connect/host_runtime_view.h"
#include "services/runtime/runtime_host/kernel_stop.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/attempt_event_capture.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_proxy/proxy_values.h"
#include "services/runtime/traffic_stats/traffic_sampler.h"

using namespace pyrrox;
namespace rc = pyrrox::runtime_connect;

namespace {

constexpr std::uint64_t kRevision = 9;

Result<runtime_state::PersistedRuntimeState> prepare_state() {
    auto paths = runtime_state_store::runtime_state_paths();
    if (!paths) return paths.failure();
    if (auto made = runtime_state_store::create_runtime_state_dir(*paths); !made) return made.failure();
    runtime_state::RuntimeIntentV2 intent;
    intent.revision = kRevision;
    intent.desired_running = true;
    intent.active_node_id = "node-a";
    intent.proxy_type = runtime_state::ProxyType::Tun;
    intent.proxy_mode = runtime_state::ProxyMode::Global;
    intent.updated_at = "2025-03-04T05:06:07+00:00";
    if (auto written = runtime_state_store::write_runtime_intent(paths->intent, intent); !written) {
        return written.failure();
    }
    auto state = runtime_state_store::load_runtime_state();
    if (!state) return state.failure();
    if (auto begun = runtime_state_store::begin_runtime_attempt(
            *state, runtime_state_store::RuntimeAttemptStart::Connect, runtime_publication::runtime_attempt_hooks());
        !begun) {
        return begun.failure();
    }
    return state;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const platform::Path resource_dir = argv[1];
    const std::string server_port = argv[2];

    nlohmann::json out = nlohmann::json::object();
    runtime_state_store::testing_support::AttemptEventCapture capture;
    ::testing::InitGoogleTest();  // the proxy values' assertions report here
    system_proxy::proxy_values::set_user_values();
    const auto user_proxy = system_proxy::read_system_proxy_settings();
    auto state = prepare_state();
    if (!state) {
        std::printf("%s\n", nlohmann::json{{"error", state.error()}}.dump().c_str());
        return 1;
    }

    runtime_state::ProxyNode node;
    node.id = "node-a";
    node.name = "Loopback VLESS";
    node.url =
        "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:" + server_port + "?type=tcp&security=none#Loopback";
    node.valid = true;
    rc::ConnectOps ops = rc::real_connect_ops();
    ops.verify_active_node = [&node](const runtime_state::PersistedRuntimeState&) {
        return Result<runtime_state::ProxyNode>(node);
    };
    ops.build_runtime_view = [&node](const runtime_state::PersistedRuntimeState& s) {
        return Result<runtime_state::RuntimeView>(rc::build_host_runtime_view(s, rc::build_host_device_info(), {node}));
    };
    ops.prepare_baseline = [](kernel_process::KernelProcessState&, const rc::BaselineRequest& request) {
        rc::PreparedBaseline prepared;
        prepared.verification.path = "normal-readback";
        prepared.intent_revision = request.state.intent_revision;
        prepared.cleanup_finished_at = "2025-03-04T05:06:08+00:00";
        return Result<rc::PreparedBaseline>(prepared);
    };

    kernel_process::KernelProcessState kernel;
    rc::ConnectRequest request;
    request.resource_dir = resource_dir;
    auto connected = rc::run_runtime_connect(kernel, *state, request, ops);
    out["error"] = connected ? nlohmann::json(nullptr) : nlohmann::json(connected.error());
    out["stages"] = capture.trace_stages();

    auto paths = runtime_state_store::runtime_state_paths();
    std::ifstream file(paths->snapshot, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    auto snapshot = runtime_state::RuntimeSnapshotV2::deserialize(text);
    if (snapshot) {
        out["status"] = std::string(json::enum_name(snapshot->runtime_status));
        out["appliedIntentRevision"] = snapshot->applied_intent_revision;
        out["baseNetworkCaptured"] = snapshot->base_network.has_value();
        out["ipv6RouteApplied"] = snapshot->enforcement_state.ipv6_route_applied;
    } else {
        out["snapshotError"] = snapshot.error();
    }
    auto proxy = system_proxy::read_system_proxy_settings();
    out["proxyManaged"] =
        proxy ? nlohmann::json(system_proxy::is_managed_proxy_active(*proxy)) : nlohmann::json(proxy.error());
    out["userProxyKept"] = proxy && user_proxy && *proxy == *user_proxy;
    auto name = kernel_process::read_tun_interface_name();
    out["tunName"] = name ? *name : name.error();
    out["adapterFound"] = name && kernel_process::lookup_interface_luid_by_alias(*name).ok();

    auto stopped = runtime_host::stop_kernel_process(kernel);
    out["stopError"] = stopped ? nlohmann::json(nullptr) : nlohmann::json(stopped.error());
    // The connect started the traffic sampler; it must not be mid-query when the exit begins.
    out["samplerEnded"] = traffic_stats::stop_traffic_sampling_before_exit(std::chrono::seconds(5));
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
