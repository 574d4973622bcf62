// The only route the system ever creates: a physical default route of one
// family through a physical gateway, created only while that gateway is still
// current on the same interface with the same identity, before and after every
// step; whatever cannot be proven leaves the route configuration as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ip_address.h"
#include "services/network/system_route/adapter_classes.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route {

// The interface's identity now, when the gateway is still one of its physical
// gateways and the identity held still across the adapter listing (and equals
// `expected` when given).
Result<std::string> confirm_physical_route_target(std::uint32_t interface_index, const ip::Address& gateway,
                                                  const std::optional<std::string>& expected);
Result<void> check_physical_interface_and_gateway(std::uint32_t interface_index, const ip::Address& gateway,
                                                  const std::string& identity_before,
                                                  const std::string& identity_after,
                                                  const std::vector<GatewayCandidate>& physical_gateways);
// Whether the default route (destination/0 via gateway on the interface) is in
// a fresh table of its family; several matching rows are a failure.
Result<bool> count_physical_default_routes(std::uint32_t interface_index, const ip::Address& destination,
                                           const ip::Address& gateway);
// True when the route was there already (or Windows said it exists), false when
// this call created it. A row this call created is removed again when a later
// check fails, so a failure leaves the table as it was.
Result<bool> recover_physical_default_route(std::uint32_t interface_index, const ip::Address& destination,
                                            const ip::Address& gateway, std::uint32_t metric);

}  // namespace pyrrox::system_route
