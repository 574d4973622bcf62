// The demo's outside world as a process (support/loopback_world.h), for
// scripts/run:
//   demo_world <demo-service folder>
// serves the public services' stand-ins on the three ports after the demo
// account service's, with that folder's certificate, starts Debian's v2ray as
// the demo's node (its connections leaving from 127.0.0.2) and a silent node,
// then prints one line each, "<what> <value>":
//   node <share link>         the v2ray node
//   silent-node <share link>  the listener that accepts and never answers
//   v2ray-pid <pid>           ended by a person who wants to see a dead node
//   ipv6-echo on|off          whether the IPv6 echo runs (on ::1)
// and "ready". Ends on SIGTERM or SIGINT, and when its parent ends.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "support/helper_process.h"
#include "support/loopback_world.h"

using namespace pyrrox::testing;

namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    const HelperLifetime lifetime;
    if (!lifetime.parent_alive()) return 0;

    if (argc != 2) {
        std::fprintf(stderr, "usage: demo_world <demo-service folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const TestCertificates certificates{read_text(folder / "ca.pem"), read_text(folder / "server-cert.pem"),
                                        read_text(folder / "server-key.pem")};
    const std::string url = read_text(folder / "service-url");  // "https://127.0.0.1:<port>/\n"
    const auto colon = url.rfind(':');
    if (certificates.ca_pem.empty() || certificates.server_key_pem.empty() || colon == std::string::npos) {
        std::fprintf(stderr, "demo_world: %s lacks the demo's identity (make_demo_service)\n", folder.c_str());
        return 1;
    }
    try {
        const auto service_port = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
        FakePublicServices services(loopback_world_services(service_port, certificates));
        TempDir node_dir;
        auto node = start_world_node(node_dir);
        SilentNode silent;
        std::cout << "node " << world_node_link("127.0.0.1", node->port(), "demo") << '\n'
                  << "silent-node " << world_node_link("127.0.0.1", silent.port(), "silent") << '\n'
                  << "v2ray-pid " << node->pid() << '\n'
                  << "ipv6-echo " << (services.ipv6_echo_running() ? "on" : "off") << '\n'
                  << "ready" << std::endl;
        lifetime.wait_for_end();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "demo_world: %s\n", error.what());
        return 1;
    }
    return 0;
}
