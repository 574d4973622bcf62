/*
 * Binds the API and node sections to the real network by adapting the platform's TCP resolver to
 * the answer type they use and reading the endpoint in force.
 */
#include "services/diagnostics/runner/section_network_binding.h"

#include <string>
#include <vector>

#include "platform/sockets.h"

namespace pyrrox::diagnostic_runner {

namespace {

Result<std::vector<diagnostic_sections::ResolvedAddress>> system_resolve(const std::string& host,
                                                                         std::uint16_t port) {
    auto addresses = platform::resolve_tcp(host, port);
    if (!addresses) return addresses.failure();
    std::vector<diagnostic_sections::ResolvedAddress> answers;
    answers.reserve(addresses->size());
    // Answers keep the resolver's order, and only the address and its family are carried over.
    for (const platform::SocketAddress& address : *addresses) answers.push_back({address.ip, address.is_ipv6});
    return answers;
}

}  // namespace

diagnostic_sections::SectionNetwork production_section_network() {
    // Members not set below keep the defaults of the type.
    diagnostic_sections::SectionNetwork network;
    network.resolve = system_resolve;
    network.endpoint = service_endpoint();
    return network;
}

}  // namespace pyrrox::diagnostic_runner
