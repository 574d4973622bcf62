#include "services/state/sealed_store/device_id.h"

#include "vocabulary/text.h"
#include "foundation/uuid_v5.h"
#include "platform/registry.h"

namespace pyrrox::sealed_store {
namespace {

// The namespace every component derives the device id under. Never change it:
// the id would change on every machine.
constexpr std::string_view kDeviceIdNamespace = "9a3c5e1f-2b7d-4c8e-9f60-3d1b7a2c4e85";

}  // namespace

std::string device_id_for_machine_guid(const std::string& machine_guid) {
    static const uuid::Uuid name_space = *uuid::parse_uuid(kDeviceIdNamespace);
    return uuid::to_canonical_text(uuid::name_based_v5(name_space, "windows::" + std::string(text::trim(machine_guid))));
}

Result<std::string> stable_device_id() {
    auto value = platform::registry_get_value(platform::RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography",
                                              "MachineGuid");
    if (!value) return value.failure();
    std::string guid;
    switch (value->type) {
        case platform::RegistryType::Sz:
        case platform::RegistryType::ExpandSz:
            guid = value->text;
            break;
        case platform::RegistryType::MultiSz:
            for (std::size_t i = 0; i < value->strings.size(); ++i) {
                if (i > 0) guid += '\n';
                guid += value->strings[i];
            }
            break;
        default:
            return fail("MachineGuid has an unsupported registry value type");
    }
    while (!guid.empty() && guid.back() == '\0') guid.pop_back();
    return device_id_for_machine_guid(guid);
}

}  // namespace pyrrox::sealed_store
