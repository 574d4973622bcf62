// Runs a probe that starts the stand-in kernel of a TUN launch: in the
// machine's elevated environment (a TUN launch needs it) with the kernel's
// synthetic-flow channel, given the resource folder beside the client, a
// v2ray peer on loopback as the VLESS node and the channel's socket.
#pragma once

#include <filesystem>
#include <string>

#include "support/processes.h"
#include "support/temp_machine.h"
#include "support/v2ray_peer.h"

namespace pyrrox::testing {

inline ProcessResult run_tun_kernel_probe(const TempMachine& machine, const std::string& probe) {
    TempDir dir;
    V2rayPeer peer(dir, V2rayOptions{});
    const auto kernel_root = std::filesystem::path(pyrrox_executable()).parent_path().string();
    const std::string socket = (dir.path() / "flows.sock").string();
    auto environment = machine.elevated_environment();
    environment.emplace_back("PYRROX_KERNEL_FLOW_SOCKET", socket);
    return run_process(helper_executable(probe), {kernel_root, std::to_string(peer.port()), socket}, environment);
}

}  // namespace pyrrox::testing
