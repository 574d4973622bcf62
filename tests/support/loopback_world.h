// The outside world of the demo (scripts/run, pyrrox-demo) and of the window
// tests that diagnose a node as the demo does, on loopback:
// - the public services the diagnostics ask (fake_public_services.h) on the
//   three ports after the demo account service's, under names below
//   ".localhost", which the client's HTTP client resolves to loopback itself,
//   with echo services that answer the caller's address;
// - the node, Debian's v2ray, which resolves those names to 127.0.0.1 and
//   leaves from 127.0.0.2 (its `sendThrough`), so that an echo service sees
//   another address through the node than directly, as on a real network;
// - a silent node: a listener that accepts connections and never answers.
// The kernel sends a name it has no rule for to the node, so every probe
// through the local proxy depends on the node; the direct probes reach the
// services themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/diagnostic_endpoints.h"
#include "support/fake_public_services.h"
#include "support/local_servers.h"
#include "support/v2ray_peer.h"

namespace pyrrox::testing {

inline constexpr std::string_view kWorldIpv4EchoHost = "echo4.pyrrox.localhost";
inline constexpr std::string_view kWorldIpv6EchoHost = "echo6.pyrrox.localhost";
inline constexpr std::string_view kWorldSpeedHost = "speed.pyrrox.localhost";
// Where the node's connections leave from.
inline constexpr const char* kWorldNodeEgress = "127.0.0.2";

// The names the world's certificate must carry besides 127.0.0.1.
std::vector<std::string> loopback_world_host_names();
// The services' options for the demo account service on `service_port`: the
// next three ports, the world's names, `certificates`, caller echoes, the
// IPv6 echo on ::1.
PublicServicesOptions loopback_world_services(std::uint16_t service_port, const TestCertificates& certificates);
// The same world on free ports with a throw-away certificate, for a test that
// points the product's client at it through test settings.
PublicServicesOptions loopback_world_services_on_free_ports();
// The client's endpoint table for that world, every one of the 13 by name,
// with `root_pem` as its root: what pyrrox-demo compiles in.
DiagnosticEndpoints loopback_world_endpoints(std::uint16_t service_port, const std::string& root_pem);

// The node of the world: v2ray on `listen` (a free port), the world's names
// (and `more_hosts`) resolved inside it, its connections leaving from kWorldNodeEgress.
std::unique_ptr<V2rayPeer> start_world_node(const TempDir& dir, const std::string& listen = "127.0.0.1",
                                            const V2rayHosts& more_hosts = {});

// A node that accepts every connection on 127.0.0.1 and never answers.
class SilentNode {
public:
    SilentNode();
    std::uint16_t port() const { return listener_.port(); }
    int accepted() const { return listener_.accepted(); }

private:
    RawListener listener_;
};

// A VLESS share link (TCP, no TLS) with the peers' UUID to `address`:`port`.
std::string world_node_link(const std::string& address, std::uint16_t port, const std::string& label);

}  // namespace pyrrox::testing
