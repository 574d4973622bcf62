/*
 * Describes one loopback world from both sides, so that services, node and client agree on it.
 * Host names and port offsets are set once in the service options, and the client's endpoint table
 * is derived from those same options. The node maps the same names to loopback, which lets a probe
 * reach the services through it as well as directly.
 */
#include "support/loopback_world.h"

namespace pyrrox::testing {
namespace {

std::string origin(std::string_view host, std::uint16_t port) {
    return "https://" + std::string(host) + ":" + std::to_string(port);
}

}  // namespace

std::vector<std::string> loopback_world_host_names() {
    return {std::string(kWorldIpv4EchoHost), std::string(kWorldIpv6EchoHost), std::string(kWorldSpeedHost)};
}

// Ports follow `service_port` in a fixed order: 8000 gives 8001 for the IPv4 echo, 8002 for the
// IPv6 echo and 8003 for speed. The casts wrap, so `service_port` must be at most 65532.
PublicServicesOptions loopback_world_services(std::uint16_t service_port, const TestCertificates& certificates) {
    PublicServicesOptions options;
    options.ipv4_echo_port = static_cast<std::uint16_t>(service_port + 1);
    options.ipv6_echo_port = static_cast<std::uint16_t>(service_port + 2);
    options.speed_port = static_cast<std::uint16_t>(service_port + 3);
    options.ipv4_echo_host = kWorldIpv4EchoHost;
    options.ipv6_echo_host = kWorldIpv6EchoHost;
    options.speed_host = kWorldSpeedHost;
    options.certificates = certificates;
    options.echo_caller = true;
    options.ipv6_echo_on_ipv6_loopback = true;
    return options;
}

PublicServicesOptions loopback_world_services_on_free_ports() {
    PublicServicesOptions options = loopback_world_services(0, {});
    // Overrides the 1, 2 and 3 that a base of 0 produced; the host names and echo settings stay.
    options.ipv4_echo_port = options.ipv6_echo_port = options.speed_port = 0;
    options.certificates.reset();
    return options;
}

DiagnosticEndpoints loopback_world_endpoints(std::uint16_t service_port, const std::string& root_pem) {
    // Only hosts and ports are read from these options, so empty certificates do.
    const PublicServicesOptions world = loopback_world_services(service_port, {});
    const std::string ipv4 = origin(world.ipv4_echo_host, world.ipv4_echo_port);
    const std::string ipv6 = origin(world.ipv6_echo_host, world.ipv6_echo_port);
    const std::string speed = origin(world.speed_host, world.speed_port);
    DiagnosticEndpoints table;
    table.url(DiagnosticEndpoint::Ipv4EchoJson) = ipv4 + "/?format=json";
    table.url(DiagnosticEndpoint::Ipv4EchoIpPath) = ipv4 + "/ip";
    table.url(DiagnosticEndpoint::Ipv4EchoText) = ipv4 + "/";
    table.url(DiagnosticEndpoint::Ipv6EchoJson) = ipv6 + "/?format=json";
    table.url(DiagnosticEndpoint::Ipv6EchoText) = ipv6 + "/";
    // These two entries hold the bare origin, without a trailing slash or path.
    table.url(DiagnosticEndpoint::SpeedTestDownload) = speed;
    table.url(DiagnosticEndpoint::VideoConnectivity) = speed;
    table.url(DiagnosticEndpoint::SpeedTestServicePage) = speed + "/";
    table.url(DiagnosticEndpoint::SpeedTestServiceApi) = speed + std::string(kSpeedTestServiceApiPath);
    // The four sites: the video check answers each with 204.
    for (auto site : {DiagnosticEndpoint::ConnectivityTaobao, DiagnosticEndpoint::ConnectivityBing,
                      DiagnosticEndpoint::ConnectivityGithub, DiagnosticEndpoint::ConnectivityGoogle}) {
        table.url(site) = speed + "/generate_204";
    }
    table.extra_root_pem = root_pem;
    return table;
}

std::unique_ptr<V2rayPeer> start_world_node(const TempDir& dir, const std::string& listen,
                                            const V2rayHosts& more_hosts) {
    V2rayOptions node;
    node.listen = listen;
    node.send_through = kWorldNodeEgress;
    V2rayHosts hosts = more_hosts;
    // Written after the copy, so the world's own names win over equal ones in `more_hosts`.
    for (const auto& name : loopback_world_host_names()) hosts[name] = "127.0.0.1";
    return std::make_unique<V2rayPeer>(dir, node, nullptr, hosts);
}

// Stalling still reads and drops what the client sends, so each connection ends when the client
// closes it or this object is destroyed.
SilentNode::SilentNode() : listener_([](RawConnection& connection) { connection.stall(); }) {}

// `label` goes into the fragment unescaped, so it must already be fit for a URL. Port 8080 and
// label "demo" end the link in ":8080?type=tcp&security=none#demo".
std::string world_node_link(const std::string& address, std::uint16_t port, const std::string& label) {
    return std::string("vless://") + V2rayPeer::kUuid + "@" + address + ":" + std::to_string(port) +
           "?type=tcp&security=none#" + label;
}

}  // namespace pyrrox::testing
