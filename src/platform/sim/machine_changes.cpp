#include "platform/sim/machine_changes.h"

#include <charconv>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/credentials.h"
#include "platform/registry.h"
#include "platform/sim/machine_store.h"
#include "platform/sim/dialog_store.h"
#include "platform/sim/firewall_store.h"
#include "platform/sim/icon_store.h"
#include "platform/sim/named_objects.h"
#include "platform/sim/wfp_store.h"
#include "platform/sim/service_manager.h"
#include "platform/sim/winhttp_store.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox::platform::sim {

namespace {

using Words = std::vector<std::string>;

Error malformed(const Words& words) {
    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
    return fail("malformed machine change: \"" + text + "\"", kMalformedChange);
}

std::optional<std::uint32_t> parse_u32(const std::string& text) {
    std::uint32_t value = 0;
    int base = 10;
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
}

std::optional<RegistryHive> hive_of(const std::string& name) {
    if (name == "HKLM" || name == "HKEY_LOCAL_MACHINE") return RegistryHive::LocalMachine;
    if (name == "HKCU" || name == "HKEY_CURRENT_USER") return RegistryHive::CurrentUser;
    return std::nullopt;
}

std::optional<MachineChange> machine_setting(const Words& args) {
    if (args.size() < 2) return std::nullopt;
    const std::string& key = args[0];
    std::string member;
    nlohmann::json value;
    if (key == "administrators-member" && (args[1] == "true" || args[1] == "false") && args.size() == 2) {
        member = "administratorsMember";
        value = args[1] == "true";
    } else if (key == "elevation-prompt" && (args[1] == "accept" || args[1] == "decline") && args.size() == 2) {
        member = "elevationPrompt";
        value = args[1];
    } else if (key == "ui-languages") {
        member = "preferredUiLanguages";
        value = Words(args.begin() + 1, args.end());
    } else {
        return std::nullopt;
    }
    return MachineChange([member, value]() -> Result<void> {
        auto r = update_store("machine", [&](nlohmann::json& machine) { machine[member] = value; });
        if (!r) return r.failure();
        return success();
    });
}

std::optional<MachineChange> registry_change(const Words& args) {
    if (args.size() < 3) return std::nullopt;
    auto hive = hive_of(args[1]);
    if (!hive) return std::nullopt;
    std::string key = args[2];
    if (args[0] == "set" && args.size() >= 6) {
        const std::string& type = args[4];
        Words data(args.begin() + 5, args.end());
        RegistryValue value;
        if (type == "REG_SZ" && data.size() == 1) value = RegistryValue::sz(data[0]);
        else if (type == "REG_EXPAND_SZ" && data.size() == 1) value = RegistryValue::expand_sz(data[0]);
        else if (type == "REG_MULTI_SZ") value = RegistryValue::multi_sz(data);
        else if (type == "REG_DWORD" && data.size() == 1 && parse_u32(data[0])) value = RegistryValue::of_dword(*parse_u32(data[0]));
        else if (type == "REG_BINARY" && data.size() == 1 && text::parse_hex(data[0])) value = RegistryValue::binary(*text::parse_hex(data[0]));
        else return std::nullopt;
        std::string name = args[3];
        return MachineChange([=] { return registry_set_value(*hive, key, name, value); });
    }
    if (args[0] == "set-raw" && args.size() == 6) {
        auto type = parse_u32(args[4]);
        auto bytes = text::parse_hex(args[5]);
        if (!type || !bytes) return std::nullopt;
        std::string name = args[3];
        RegistryRawValue value{*type, *bytes};
        return MachineChange([=] { return registry_set_raw_value(*hive, key, name, value); });
    }
    if (args[0] == "delete" && args.size() == 4) {
        std::string name = args[3];
        return MachineChange([=] { return registry_delete_value(*hive, key, name); });
    }
    if (args[0] == "delete" && args.size() == 3) return MachineChange([=] { return registry_delete_key(*hive, key); });
    return std::nullopt;
}

// cred set <target> <user> <text> (the text as UTF-16LE, as the client
// stores its secrets), cred set-raw <target> <user> <hex>, cred delete <target>:
// generic credentials of the machine's user, persisted as enterprise ones.
std::optional<MachineChange> credential_change(const Words& args) {
    if (args.size() == 4 && (args[0] == "set" || args[0] == "set-raw")) {
        std::optional<std::string> blob =
            args[0] == "set" ? std::optional<std::string>(utf16::to_utf16le_bytes(args[3], false)) : text::parse_hex(args[3]);
        if (!blob) return std::nullopt;
        Credential credential;
        credential.target_name = args[1];
        credential.user_name = args[2];
        credential.credential_blob = *blob;
        return MachineChange([credential] { return cred_write(credential); });
    }
    if (args.size() == 2 && args[0] == "delete") {
        std::string target = args[1];
        return MachineChange([target] { return cred_delete(target, kCredTypeGeneric); });
    }
    return std::nullopt;
}

std::optional<MachineChange> service_change(const Words& args) {
    if (args.size() >= 3 && args[0] == "create") {
        std::string name = args[1];
        Words command(args.begin() + 2, args.end());
        return MachineChange([=] { return create_service(name, command); });
    }
    if (args.size() == 2 && args[0] == "delete") {
        std::string name = args[1];
        return MachineChange([=] { return delete_service(name); });
    }
    return std::nullopt;
}

std::optional<MachineChange> object_change(const Words& args) {
    if (args.size() >= 3 && args.size() <= 4 && args[0] == "create-mutex") {
        Words a = args;
        return MachineChange([a] { return create_named_object_as(a[1], a[2], a.size() == 4 ? a[3] : ""); });
    }
    return std::nullopt;
}

}  // namespace

Result<MachineChange> parse_machine_change(const Words& words) {
    if (words.empty()) return malformed(words);
    Words rest(words.begin() + 1, words.end());
    std::optional<MachineChange> change = network_change(words);
    if (!change) change = winhttp_change(words);
    if (change) return *change;
    if (words[0] == "set") change = machine_setting(rest);
    else if (words[0] == "reg") change = registry_change(rest);
    else if (words[0] == "service") change = service_change(rest);
    else if (words[0] == "cred") change = credential_change(rest);
    else if (words[0] == "object") change = object_change(rest);
    else if (words[0] == "wfp") change = wfp_change(rest);
    else if (words[0] == "firewall") change = firewall_change(rest);
    else if (words[0] == "dialog") change = dialog_change(rest);
    else if (words[0] == "icon") change = icon_change(rest);
    if (!change) return malformed(words);
    return *change;
}

Result<void> apply_machine_change(const Words& words) {
    auto change = parse_machine_change(words);
    if (!change) return change.failure();
    return (*change)();
}

}  // namespace pyrrox::platform::sim
