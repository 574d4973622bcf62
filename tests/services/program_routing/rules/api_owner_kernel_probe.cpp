// Launches the stand-in kernel in TUN mode in a process of its own (started
// with the machine's elevated environment, as a TUN launch needs), then asks
// the control-API owner check about it, before and after a row for another
// process on 0.0.0.0:22110 is added, and proves the kernel instance through
// its control API. Prints one JSON object.
//   api_owner_kernel_probe <resource folder> <VLESS server port>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/app_paths.h"
#include "services/recovery/kernel_launch/kernel_start.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/program_routing/source/slot.h"
#include "services/program_routing/rules/api_owner.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/store.h"
#include "services/program_routing/observer/api_identity_proof.h"
#include "services/recovery/kernel_launch/launch_test_support.h"
#include "support/sim_network.h"

using namespace pyrrox;
namespace kl = pyrrox::kernel_launch;
namespace kp = pyrrox::kernel_process;
namespace pr = pyrrox::program_routing;

namespace {

nlohmann::json owner_check(std::uint32_t pid) {
    nlohmann::json out;
    out["verdict"] = static_cast<int>(pr::observe_api_port_owner(pid, 22110));
    auto slot = pr::last_owner_observation_slot().lock();
    out["observation"] = slot && **slot ? nlohmann::json::parse((***slot).dump()) : nlohmann::json(nullptr);
    out["confirmed"] = pr::confirm_control_api_owner(pid, 22110);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    ::testing::InitGoogleTest();  // the support header's assertions report here
    kl::test::prepare_state();
    nlohmann::json out;
    kp::KernelProcessState state;
    auto started = kl::test::start_tun_kernel(state, argv[1], static_cast<std::uint16_t>(std::stoi(argv[2])));
    out["error"] = started ? nullptr : nlohmann::json(started.error());
    auto journal = pr::read_hot_publication(pr::resolve_program_routing_dir().value());
    if (started && journal && *journal && (*journal)->core) {
        const std::uint32_t core = (*journal)->core->core_pid;
        out["kernel"] = owner_check(core);
        // The proof through the kernel's own control API, for the launch's
        // journal and for one naming another instance.
        const auto config = app_paths::kernel_config_file(false).value();
        auto proof = [&](const pr::Journal& journal) -> std::string {
            auto result = routing_observer::collect_api_identity_evidence(journal, config);
            if (!result) return result.error();
            return *result == routing_observer::ApiIdentityProof::proven ? "proven" : "not proven";
        };
        pr::Journal other = **journal;
        other.instance = "0f8fad5b-d9cb-469f-a165-70867728950e";
        out["proof"] = {{"launch", proof(**journal)}, {"other", proof(other)}};
        pyrrox::testing::set_tcp_owner_rows({{22110, "0.0.0.0", core + 1}});
        out["squatted"] = owner_check(core);
    }
    kl::test::stop_tun_kernel(state);
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
