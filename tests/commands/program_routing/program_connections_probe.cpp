// Starts the stand-in kernel in TUN mode (in a process with the machine's
// elevated environment, as a TUN launch needs, and the flow channel the test
// names), stages the runtime state of a connected session with the kernel's
// receipt, opens synthetic flows, and reads the live connections in the
// situations the test asks about. Prints one JSON object.
//   program_connections_probe <resource folder> <VLESS server port> <flow socket>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/program_routing/program_connections.h"
#include "foundation/app_paths.h"
#include "services/recovery/kernel_launch/kernel_start.h"
#include "services/recovery/kernel_launch/launch_test_support.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/program_routing/source/slot.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/store.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "support/flow_client.h"

using namespace pyrrox;
namespace kl = pyrrox::kernel_launch;
namespace kp = pyrrox::kernel_process;
namespace pr = pyrrox::program_routing;
namespace pc = pyrrox::commands::program_routing;

namespace {

nlohmann::json snapshot_json(const Result<pc::ProgramConnectionsSnapshot>& snapshot) {
    if (!snapshot) return {{"error", snapshot.error()}};
    return nlohmann::json::parse(snapshot->serialize());
}

nlohmann::json read_with(const pc::ProgramConnectionsOps& ops) { return snapshot_json(pc::read_program_connections(ops)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    ::testing::InitGoogleTest();  // the support header's assertions report here
    kl::test::prepare_state();
    nlohmann::json out;
    kp::KernelProcessState state;
    auto started = kl::test::start_tun_kernel(state, argv[1], static_cast<std::uint16_t>(std::stoi(argv[2])));
    out["error"] = started ? nullptr : nlohmann::json(started.error());
    const auto dir = pr::resolve_program_routing_dir().value();
    auto journal = pr::read_hot_publication(dir);
    if (started && journal && *journal && (*journal)->core) {
        const auto receipt = *(*journal)->core;
        out["sessionKey"] = std::to_string(receipt.core_pid) + ":" + receipt.core_creation_time;
        kl::test::write_tun_intent(kl::test::kRevision);
        kl::test::write_session_snapshot(runtime_state::RuntimeStatus::Connected, receipt);

        // 250 flows, one start after the other; the newest names its process
        // after the path.
        pyrrox::testing::FlowClient flows(argv[3]);
        nlohmann::json opened = nlohmann::json::array();
        for (int i = 0; i < 250; ++i) {
            const std::string process = i == 249 ? "C:\\Apps\\app.exe (1234)" : "C:\\Apps\\tool" + std::to_string(i % 5) + ".exe";
            auto flow = flows.open("tun-in", "tcp", "172.19.0.1:" + std::to_string(40000 + i), "example.test:443", process);
            opened.push_back(flow.value("id", ""));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        out["opened"] = opened;
        const auto system = pc::system_program_connections_ops();
        out["listed"] = read_with(system);

        // Another creation time in the journal's receipt: a kernel restarted with the same pid.
        (void)pr::update_hot_publication(dir, [](pr::Journal& j) -> Result<void> {
            j.core->core_creation_time = "1" + j.core->core_creation_time;
            return {};
        });
        out["restarted"] = read_with(system);
        (void)pr::update_hot_publication(dir, [receipt](pr::Journal& j) -> Result<void> {
            j.core = receipt;
            return {};
        });

        kl::test::write_session_snapshot(runtime_state::RuntimeStatus::Connecting, receipt);
        out["connecting"] = read_with(system);
        kl::test::write_session_snapshot(runtime_state::RuntimeStatus::Connected, receipt);

        // The intent moves on while the list is read.
        auto moving = system;
        int loads = 0;
        moving.load_runtime_state = [&loads] {
            if (loads++ == 1) kl::test::write_tun_intent(kl::test::kRevision + 1);
            return runtime_state_store::load_runtime_state();
        };
        out["moved"] = read_with(moving);
        kl::test::write_tun_intent(kl::test::kRevision);

        // The configuration's secret rewritten: the kernel answers 401.
        const auto config = app_paths::kernel_config_file(false).value();
        std::string text = kl::test::read_file(config);
        const auto at = text.find("\"secret\": \"");
        if (at != std::string::npos) text.replace(at + 11, 64, std::string(64, '0'));
        kl::test::write_file(config, text);
        out["unauthorised"] = read_with(system);
    }
    kl::test::stop_tun_kernel(state);
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
