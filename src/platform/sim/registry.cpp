#include "platform/registry.h"

#include <algorithm>

#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"

namespace pyrrox::platform {
namespace {

Error not_found() { return fail("The system cannot find the file specified. (os error 2)", kErrorFileNotFound); }

std::string hive_name(RegistryHive hive) {
    return hive == RegistryHive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// The fault table's key of a registry call: "HKLM\<key>", plus "\<name>" for a value.
std::string fault_key(RegistryHive hive, const std::string& key, const std::string* name = nullptr);

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string normalized(std::string key) {
    std::replace(key.begin(), key.end(), '/', '\\');
    while (!key.empty() && key.back() == '\\') key.pop_back();
    while (!key.empty() && key.front() == '\\') key.erase(key.begin());
    return key;
}

// The stored name of a key or value that equals `name` without regard to case.
template <class Json>
auto find_ci(Json& object, const std::string& name) {
    std::string wanted = lower(name);
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (lower(it.key()) == wanted) return it;
    }
    return object.end();
}

std::string type_name(RegistryType type) {
    switch (type) {
        case RegistryType::Sz: return "REG_SZ";
        case RegistryType::ExpandSz: return "REG_EXPAND_SZ";
        case RegistryType::Binary: return "REG_BINARY";
        case RegistryType::Dword: return "REG_DWORD";
        case RegistryType::MultiSz: return "REG_MULTI_SZ";
    }
    return "REG_NONE";
}

nlohmann::json to_json(const RegistryValue& v) {
    static constexpr char kHex[] = "0123456789abcdef";
    nlohmann::json out{{"type", type_name(v.type)}};
    switch (v.type) {
        case RegistryType::Sz:
        case RegistryType::ExpandSz: out["data"] = v.text; break;
        case RegistryType::MultiSz: out["data"] = v.strings; break;
        case RegistryType::Dword: out["data"] = v.dword; break;
        case RegistryType::Binary: {
            std::string hex;
            for (unsigned char b : v.bytes) {
                hex += kHex[b >> 4];
                hex += kHex[b & 0xF];
            }
            out["data"] = hex;
            break;
        }
    }
    return out;
}

Result<RegistryValue> from_json(const nlohmann::json& j) {
    std::string type = j.value("type", "");
    const nlohmann::json& data = j.contains("data") ? j.at("data") : nlohmann::json();
    try {
        if (type == "REG_SZ") return RegistryValue::sz(data.get<std::string>());
        if (type == "REG_EXPAND_SZ") return RegistryValue::expand_sz(data.get<std::string>());
        if (type == "REG_MULTI_SZ") return RegistryValue::multi_sz(data.get<std::vector<std::string>>());
        if (type == "REG_DWORD") return RegistryValue::of_dword(data.get<std::uint32_t>());
        if (type == "REG_BINARY") {
            std::string hex = data.get<std::string>(), bytes;
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            return RegistryValue::binary(bytes);
        }
    } catch (const std::exception&) {
    }
    return fail("simulated registry value unreadable");
}

std::string fault_key(RegistryHive hive, const std::string& key, const std::string* name) {
    std::string out = (hive == RegistryHive::LocalMachine ? "HKLM\\" : "HKCU\\") + normalized(key);
    if (name) out += "\\" + *name;
    return out;
}

Result<nlohmann::json> hive_of(RegistryHive hive) {
    auto registry = sim::read_store("registry");
    if (!registry) return registry.failure();
    return (*registry)[hive_name(hive)];
}

}  // namespace

Result<bool> registry_key_exists(RegistryHive hive, const std::string& key) {
    auto passage = sim::enter_plain_call("RegOpenKeyExW", fault_key(hive, key));
    if (!passage) return passage.failure();
    auto keys = hive_of(hive);
    if (!keys) return keys.failure();
    return keys->is_object() && find_ci(*keys, normalized(key)) != keys->end();
}

Result<RegistryValue> registry_get_value(RegistryHive hive, const std::string& key, const std::string& name) {
    auto passage = sim::enter_plain_call("RegQueryValueExW", fault_key(hive, key, &name));
    if (!passage) return passage.failure();
    auto keys = hive_of(hive);
    if (!keys) return keys.failure();
    if (!keys->is_object()) return not_found();
    auto k = find_ci(*keys, normalized(key));
    if (k == keys->end()) return not_found();
    auto v = find_ci(k.value(), name);
    if (v == k.value().end()) return not_found();
    return from_json(v.value());
}

Result<std::vector<std::string>> registry_value_names(RegistryHive hive, const std::string& key) {
    auto passage = sim::enter_plain_call("RegEnumValueW", fault_key(hive, key));
    if (!passage) return passage.failure();
    auto keys = hive_of(hive);
    if (!keys) return keys.failure();
    if (!keys->is_object()) return not_found();
    auto k = find_ci(*keys, normalized(key));
    if (k == keys->end()) return not_found();
    std::vector<std::string> names;
    for (auto it = k.value().begin(); it != k.value().end(); ++it) names.push_back(it.key());
    return names;
}

namespace {

// Applies `change` to the hive's key table under the registry's lock.
Result<void> change_hive(RegistryHive hive, const std::function<Result<void>(nlohmann::json& keys)>& change) {
    Result<void> outcome = success();
    auto written = sim::update_store("registry", [&](nlohmann::json& registry) {
        nlohmann::json& keys = registry[hive_name(hive)];
        if (!keys.is_object()) keys = nlohmann::json::object();
        outcome = change(keys);
    });
    if (!written) return written.failure();
    return outcome;
}

nlohmann::json& create_key_in(nlohmann::json& keys, const std::string& key) {
    // Parents exist whenever a child does.
    std::string path;
    nlohmann::json* last = nullptr;
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t slash = key.find('\\', start);
        path = key.substr(0, slash);
        auto it = find_ci(keys, path);
        if (it == keys.end()) keys[path] = nlohmann::json::object();
        last = &keys[find_ci(keys, path).key()];
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return *last;
}

}  // namespace

Result<void> registry_set_value(RegistryHive hive, const std::string& key, const std::string& name, const RegistryValue& value) {
    return sim::gated_change("RegSetValueExW", fault_key(hive, key, &name), [&] {
    return change_hive(hive, [&](nlohmann::json& keys) -> Result<void> {
        nlohmann::json& values = create_key_in(keys, normalized(key));
        auto existing = find_ci(values, name);
        if (existing != values.end()) values.erase(existing);
        values[name] = to_json(value);
        return success();
    });
    });
}

Result<void> registry_create_key(RegistryHive hive, const std::string& key) {
    return sim::gated_change("RegCreateKeyExW", fault_key(hive, key), [&] {
        return change_hive(hive, [&](nlohmann::json& keys) -> Result<void> {
            create_key_in(keys, normalized(key));
            return success();
        });
    });
}

Result<void> registry_delete_value(RegistryHive hive, const std::string& key, const std::string& name) {
    return sim::gated_change("RegDeleteValueW", fault_key(hive, key, &name), [&] {
    return change_hive(hive, [&](nlohmann::json& keys) -> Result<void> {
        auto k = find_ci(keys, normalized(key));
        if (k == keys.end()) return not_found();
        auto v = find_ci(k.value(), name);
        if (v == k.value().end()) return not_found();
        k.value().erase(v);
        return success();
    });
    });
}

Result<void> registry_delete_key(RegistryHive hive, const std::string& key) {
    return sim::gated_change("RegDeleteTreeW", fault_key(hive, key), [&] {
    return change_hive(hive, [&](nlohmann::json& keys) -> Result<void> {
        std::string wanted = lower(normalized(key));
        bool found = false;
        for (auto it = keys.begin(); it != keys.end();) {
            std::string name = lower(it.key());
            if (name == wanted || name.rfind(wanted + "\\", 0) == 0) {
                it = keys.erase(it);
                found = true;
            } else {
                ++it;
            }
        }
        return found ? success() : Result<void>(not_found());
    });
    });
}

}  // namespace pyrrox::platform
