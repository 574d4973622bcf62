// pyrrox-sim: creates, shows and changes the simulated Windows machine that the
// client runs on here. Tests and demos use it; the client never needs it.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/known_folders.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"
#include "platform/sim/named_objects.h"
#include "platform/sim/machine_store.h"
#include "platform/sim/service_manager.h"

namespace {

namespace sim = pyrrox::platform::sim;
using pyrrox::platform::KnownFolder;

constexpr const char* kUsage = R"(usage: pyrrox-sim <command>
  init                                  create the machine (PYRROX_SIM_ROOT) when absent
  show                                  print the machine as JSON
  set administrators-member true|false  membership of Administrators
  set elevation-prompt accept|decline   how the elevation prompt is answered
  set ui-languages <name> [<name>...]   preferred UI languages, first first
  service create <name> <program> [<argument>...]
  service delete <name>
  service start <name> [<argument>...]  start as the service manager does and wait
  object create-mutex <name> <owner SID> [<SDDL>]   a named mutex made by that account
  object show <name>                    the named object's owner and descriptor
  reg get <HKLM|HKCU> <key> <name>
  reg set <HKLM|HKCU> <key> <name> <REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_MULTI_SZ|REG_BINARY> <data>...
                                        (REG_MULTI_SZ takes several data words, REG_BINARY hex)
  reg delete <HKLM|HKCU> <key> [<name>] a value, or the key with its subkeys
)";

int usage_error() {
    std::fputs(kUsage, stderr);
    return 2;
}

int report(const pyrrox::Error& error) {
    std::fprintf(stderr, "pyrrox-sim: %s\n", error.message.c_str());
    return 1;
}

int show() {
    nlohmann::json out{{"root", sim::machine_root().string()}};
    for (const char* store : {"machine", "registry", "services", "shell"}) {
        auto content = sim::read_store(store);
        if (!content) return report(content.failure());
        out[store] = *content;
    }
    // The elevation mark is what makes a process elevated: not for display.
    if (out["machine"].contains("elevationSecret")) out["machine"]["elevationSecret"] = "<hidden>";
    for (auto& [name, service] : out["services"]["services"].items()) {
        for (auto& run : service["runs"]) run.erase("token");
    }
    nlohmann::json folders;
    for (auto [name, folder] : {std::pair{"roamingAppData", KnownFolder::RoamingAppData},
                                {"localAppData", KnownFolder::LocalAppData}, {"programData", KnownFolder::ProgramData},
                                {"downloads", KnownFolder::Downloads}, {"documents", KnownFolder::Documents}}) {
        auto path = pyrrox::platform::known_folder_path(folder);
        if (!path) return report(path.failure());
        folders[name] = path->string();
    }
    out["knownFolders"] = folders;
    std::cout << out.dump(2) << "\n";
    return 0;
}

int set(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage_error();
    const std::string& key = args[0];
    nlohmann::json value;
    std::string member;
    if (key == "administrators-member" && (args[1] == "true" || args[1] == "false") && args.size() == 2) {
        member = "administratorsMember";
        value = args[1] == "true";
    } else if (key == "elevation-prompt" && (args[1] == "accept" || args[1] == "decline") && args.size() == 2) {
        member = "elevationPrompt";
        value = args[1];
    } else if (key == "ui-languages") {
        member = "preferredUiLanguages";
        value = std::vector<std::string>(args.begin() + 1, args.end());
    } else {
        return usage_error();
    }
    auto r = sim::update_store("machine", [&](nlohmann::json& machine) { machine[member] = value; });
    return r ? 0 : report(r.failure());
}

int service(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage_error();
    const std::string& verb = args[0];
    const std::string& name = args[1];
    if (verb == "create" && args.size() >= 3) {
        auto r = sim::create_service(name, std::vector<std::string>(args.begin() + 2, args.end()));
        return r ? 0 : report(r.failure());
    }
    if (verb == "delete" && args.size() == 2) {
        auto r = sim::delete_service(name);
        return r ? 0 : report(r.failure());
    }
    if (verb == "start") {
        auto outcome = sim::start_service(name, std::vector<std::string>(args.begin() + 2, args.end()));
        if (!outcome) return report(outcome.failure());
        nlohmann::json run = outcome->run;
        run.erase("token");
        std::cout << run.dump(2) << "\n";
        return 0;
    }
    return usage_error();
}

int object(const std::vector<std::string>& args) {
    if (args.size() >= 3 && args.size() <= 4 && args[0] == "create-mutex") {
        auto r = sim::create_named_object_as(args[1], args[2], args.size() == 4 ? args[3] : "");
        return r ? 0 : report(r.failure());
    }
    if (args.size() == 2 && args[0] == "show") {
        auto info = pyrrox::platform::query_named_object(args[1]);
        if (!info) return report(info.failure());
        if (!*info) return report(pyrrox::fail("no object named " + args[1]));
        std::cout << nlohmann::json{{"name", (*info)->name},
                                    {"ownerSid", (*info)->owner_sid},
                                    {"securityDescriptor", (*info)->security_descriptor}}
                         .dump(2)
                  << "\n";
        return 0;
    }
    return usage_error();
}

std::optional<pyrrox::platform::RegistryHive> hive_of(const std::string& name) {
    if (name == "HKLM" || name == "HKEY_LOCAL_MACHINE") return pyrrox::platform::RegistryHive::LocalMachine;
    if (name == "HKCU" || name == "HKEY_CURRENT_USER") return pyrrox::platform::RegistryHive::CurrentUser;
    return std::nullopt;
}

int reg(const std::vector<std::string>& args) {
    using pyrrox::platform::RegistryValue;
    if (args.size() < 3) return usage_error();
    auto hive = hive_of(args[1]);
    if (!hive) return usage_error();
    const std::string& key = args[2];
    if (args[0] == "get" && args.size() == 4) {
        auto value = pyrrox::platform::registry_get_value(*hive, key, args[3]);
        if (!value) return report(value.failure());
        switch (value->type) {
            case pyrrox::platform::RegistryType::MultiSz: std::cout << nlohmann::json(value->strings).dump() << "\n"; break;
            case pyrrox::platform::RegistryType::Dword: std::cout << value->dword << "\n"; break;
            default: std::cout << value->text << "\n"; break;
        }
        return 0;
    }
    if (args[0] == "set" && args.size() >= 6) {
        const std::string& type = args[4];
        std::vector<std::string> data(args.begin() + 5, args.end());
        RegistryValue value;
        if (type == "REG_SZ" && data.size() == 1) value = RegistryValue::sz(data[0]);
        else if (type == "REG_EXPAND_SZ" && data.size() == 1) value = RegistryValue::expand_sz(data[0]);
        else if (type == "REG_MULTI_SZ") value = RegistryValue::multi_sz(data);
        else if (type == "REG_DWORD" && data.size() == 1) value = RegistryValue::of_dword(static_cast<std::uint32_t>(std::stoul(data[0], nullptr, 0)));
        else if (type == "REG_BINARY" && data.size() == 1) {
            std::string bytes;
            for (std::size_t i = 0; i + 1 < data[0].size(); i += 2) bytes += static_cast<char>(std::stoi(data[0].substr(i, 2), nullptr, 16));
            value = RegistryValue::binary(bytes);
        } else {
            return usage_error();
        }
        auto r = pyrrox::platform::registry_set_value(*hive, key, args[3], value);
        return r ? 0 : report(r.failure());
    }
    if (args[0] == "delete" && (args.size() == 3 || args.size() == 4)) {
        auto r = args.size() == 4 ? pyrrox::platform::registry_delete_value(*hive, key, args[3])
                                  : pyrrox::platform::registry_delete_key(*hive, key);
        return r ? 0 : report(r.failure());
    }
    return usage_error();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage_error();
    std::string command = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "init" && rest.empty()) {
        auto r = sim::ensure_machine();
        if (!r) return report(r.failure());
        std::cout << sim::machine_root().string() << "\n";
        return 0;
    }
    if (command == "show" && rest.empty()) return show();
    if (command == "set") return set(rest);
    if (command == "service") return service(rest);
    if (command == "object") return object(rest);
    if (command == "reg") return reg(rest);
    return usage_error();
}
