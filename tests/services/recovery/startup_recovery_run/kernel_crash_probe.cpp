// Leaves a machine as a crashed process of the program would: launches the
// kernel through the real launch (in proxy mode with the system proxy applied
// first) (a TUN launch needs the machine's elevated
// environment, which the test gives this probe), then kills it with SIGKILL and
// exits without any clean-up. Prints "killed" on success, the error otherwise.
//   kernel_crash_probe <resource folder> <VLESS server port> tun|proxy
#include <chrono>
#include <cstdio>
#include <string>

#include "services/recovery/kernel_launch/kernel_start.h"
#include "services/recovery/kernel_launch/launch_test_support.h"
#include "services/network/system_proxy/transaction.h"

using namespace pyrrox;
namespace kl = pyrrox::kernel_launch;
namespace kp = pyrrox::kernel_process;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const platform::Path resource_dir = argv[1];
    const auto server_port = static_cast<std::uint16_t>(std::stoi(argv[2]));
    const auto type = std::string(argv[3]) == "tun" ? runtime_state::ProxyType::Tun : runtime_state::ProxyType::Proxy;

    ::testing::InitGoogleTest();  // the support header's assertions report here
    kl::test::prepare_state();
    if (type == runtime_state::ProxyType::Proxy) {
        if (auto applied = system_proxy::apply_system_proxy(kl::test::kRevision); !applied) {
            std::printf("%s\n", applied.error().c_str());
            return 1;
        }
    }
    kp::KernelProcessState state;
    auto started = kl::start_kernel(state, kl::test::vless_request(server_port, type), resource_dir, kl::test::kRevision);
    if (!started) {
        std::printf("%s\n", started.error().c_str());
        return 1;
    }
    auto child = kp::take_kernel_child(state);
    if (!child || !*child) {
        std::printf("no kernel child stored\n");
        return 1;
    }
    if (auto killed = (*child)->terminate(137); !killed) {
        std::printf("%s\n", killed.error().c_str());
        return 1;
    }
    (void)(*child)->wait_for(std::chrono::seconds(10));
    std::printf("killed\n");
    return 0;
}
