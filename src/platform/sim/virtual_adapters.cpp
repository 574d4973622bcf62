/*
 * Creates, closes and deletes virtual adapters as entries in the simulated machine's network
 * record. Each operation passes through gated_change under the name of the driver call it stands
 * for, and edits the record inside a change_network callback. Creating replaces an adapter of the
 * same alias and stamps the new one with this process as its owner. Closing works by interface
 * index, while delete_adapter works by alias and needs that owner stamp.
 */
#include "platform/sim/virtual_adapters.h"

#include <cstdio>

#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/sim/faults.h"
#include "platform/sim/network_state.h"
#include "platform/tun_driver.h"
#include "platform/win32_error.h"

namespace pyrrox::platform::sim {

Result<VirtualAdapter> create_virtual_adapter(const VirtualAdapterRequest& request) {
    if (request.alias.empty()) return fail("The parameter is incorrect. (os error 87)", 87);
    std::uint32_t pid = current_process_id();
    // The owner is recorded as pid and creation time together, because the system can give a pid
    // to a new process once the old one has ended.
    auto created = process_creation_time(pid);
    if (!created) return created.failure();
    VirtualAdapter adapter;
    auto r = gated_change("WintunCreateAdapter", request.alias, [&]() -> Result<void> {
        // The callback can only answer true or false, so a refusal by add_adapter travels out
        // through outcome; written speaks only for the access to the record.
        Result<void> outcome = success();
        auto written = change_network([&](nlohmann::json& network) {
            for (const auto& existing : network["adapters"]) {
                if (existing.value("alias", "") == request.alias) {
                    remove_adapter(network, existing.value("index", 0u));
                    // The removal changes the list being walked, so the loop must end here.
                    break;
                }
            }
            nlohmann::json a{{"alias", request.alias},
                             {"description", request.description.empty() ? request.alias : request.description},
                             {"ifType", net::kIfTypePropVirtual},
                             {"mtu", request.mtu},
                             {"accessType", 2},
                             {"connectionType", 1},
                             {"transmitLinkSpeed", 100000000000ULL},
                             {"owner", {{"pid", pid}, {"creationTime", *created}}}};
            // The entry gets a guid member only when the request names one.
            if (request.guid != net::Guid{}) a["guid"] = guid_text(request.guid);
            a["mac"] = "";
            auto index = add_adapter(network, a);
            if (!index) {
                outcome = index.failure();
                return false;
            }
            adapter.index = *index;
            adapter.luid = adapter_luid(*adapter_by_index(network, *index));
            return true;
        });
        if (!written) return written.failure();
        return outcome;
    });
    if (!r) return r.failure();
    return adapter;
}

Result<void> close_virtual_adapter(std::uint32_t index) {
    // This first read only finds the alias that gated_change is given. The callback below looks
    // the index up again, since the adapter may have gone in between.
    auto network = read_network();
    if (!network) return network.failure();
    nlohmann::json* found = adapter_by_index(*network, index);
    if (!found) return fail("Element not found. (os error 1168)", 1168);
    return gated_change("WintunCloseAdapter", found->value("alias", ""), [&]() -> Result<void> {
        bool removed = false;
        auto written = change_network([&](nlohmann::json& net) {
            if (!adapter_by_index(net, index)) return false;
            remove_adapter(net, index);
            removed = true;
            return true;
        });
        if (!written) return written.failure();
        if (!removed) return fail("Element not found. (os error 1168)", 1168);
        return success();
    });
}

}  // namespace pyrrox::platform::sim

namespace pyrrox::platform::tun_driver {

// Only adapters the driver made (those with an owner) are the driver's to
// delete; an adapter of the same name that some other component made is not found.
Result<void> delete_adapter(std::string_view alias) {
    return sim::gated_change("WintunDeleteAdapter", alias, [&]() -> Result<void> {
        bool removed = false;
        auto written = sim::change_network([&](nlohmann::json& network) {
            for (const auto& adapter : network["adapters"]) {
                if (adapter.contains("owner") && adapter.value("alias", "") == alias) {
                    sim::remove_adapter(network, adapter.value("index", 0u));
                    removed = true;
                    // Leaves at once, as the loop must not go on over a list that has just lost an
                    // entry. At most one adapter is deleted by a call.
                    return true;
                }
            }
            return false;
        });
        if (!written) return written.failure();
        if (!removed) return win32_error(kErrorFileNotFound);
        return success();
    });
}

}  // namespace pyrrox::platform::tun_driver
