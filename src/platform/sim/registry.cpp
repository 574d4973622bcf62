/*
 * Answers registry reads and writes from a JSON store named "registry". The store maps a hive name
 * to a flat object whose members are full key paths, and a key's own members are its values, so a
 * subkey is tied to its parent by path prefix alone. Calls that mirror a Windows function pass the
 * fault table under that function's name; reads then search a copy of the hive, while writes run
 * inside gated_change and change_hive. A value is held in a typed or a raw form, and both getters
 * accept either one.
 */
#include "platform/registry.h"

#include <algorithm>
#include <optional>

#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "platform/sim/registry_store.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox::platform {
namespace {

// Carries the Windows error code beside the text, so a caller can tell an absent key or value from
// an entry that is there but cannot be read, which unreadable() reports without a code.
Error not_found() { return fail("The system cannot find the file specified. (os error 2)", kErrorFileNotFound); }

// The result is the hive's member name at the top of the store, so reads and writes must both take
// it from here to meet at the same object.
std::string hive_name(RegistryHive hive) {
    return hive == RegistryHive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// The fault table's key of a registry call: "HKLM\<key>", plus "\<name>" for a value.
std::string fault_key(RegistryHive hive, const std::string& key, const std::string* name = nullptr);

// Folds A to Z byte by byte. The bytes of multi-byte UTF-8 characters lie outside that range and
// pass unchanged, so names that differ in the case of an accented letter count as different.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Brings a path to the form used for the store's keys: "/Software/App/" becomes "Software\App".
// Case is left as given, for find_ci to deal with.
std::string normalized(std::string key) {
    std::replace(key.begin(), key.end(), '/', '\\');
    while (!key.empty() && key.back() == '\\') key.pop_back();
    while (!key.empty() && key.front() == '\\') key.erase(key.begin());
    return key;
}

// The stored name of a key or value that equals `name` without regard to case.
template <class Json>
auto find_ci(Json& object, const std::string& name) {
    // The wanted name is folded once and compared with the members in turn. The iterator returned
    // points into `object`, so it is good only while that object lives and the member is not
    // erased.
    std::string wanted = lower(name);
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (lower(it.key()) == wanted) return it;
    }
    return object.end();
}

// from_json compares against these same strings, so a name changed here must change there too, or
// values already stored stop being readable.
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
    nlohmann::json out{{"type", type_name(v.type)}};
    switch (v.type) {
        case RegistryType::Sz:
        case RegistryType::ExpandSz: out["data"] = v.text; break;
        case RegistryType::MultiSz: out["data"] = v.strings; break;
        case RegistryType::Dword: out["data"] = v.dword; break;
        // Binary data goes out as hex because a JSON string cannot carry arbitrary bytes; 0x01
        // 0xFF becomes "01ff".
        case RegistryType::Binary: out["data"] = text::hex_lower(v.bytes); break;
    }
    return out;
}

// A raw value is stored as {"type": <number>, "hex": <data>}; a typed one as
// {"type": "REG_SZ", "data": ...}.
bool is_raw_entry(const nlohmann::json& j) {
    return j.is_object() && j.contains("type") && j["type"].is_number_unsigned();
}

// UTF-16LE units up to the first zero unit or the end (a final odd byte ignored).
std::u16string utf16le_units(const std::string& bytes, std::size_t& at) {
    std::u16string units;
    for (; at + 1 < bytes.size(); at += 2) {
        // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended over the
        // other half of the unit. The bytes AC 20 give 0x20AC.
        char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                              (static_cast<unsigned char>(bytes[at + 1]) << 8));
        if (unit == 0) {
            // Stepping over the terminator leaves `at` on the next string, which is how typed_of
            // walks a REG_MULTI_SZ. For the bytes 61 00 00 00 62 00 the first call returns "a"
            // with `at` at 4, and the second returns "b" with `at` at 6.
            at += 2;
            return units;
        }
        units += unit;
    }
    at = bytes.size();
    return units;
}

RegistryRawValue raw_of(const RegistryValue& v) {
    RegistryRawValue raw{static_cast<std::uint32_t>(v.type), {}};
    switch (v.type) {
        case RegistryType::Sz:
        case RegistryType::ExpandSz: raw.bytes = utf16::to_utf16le_bytes(v.text, true); break;
        case RegistryType::MultiSz:
            for (const auto& s : v.strings) raw.bytes += utf16::to_utf16le_bytes(s, true);
            // This zero unit closes the list. An empty list is these two bytes alone, which
            // typed_of reads back as an empty list.
            raw.bytes.append(2, '\0');
            break;
        case RegistryType::Dword:
            // Low byte first: 0x12345678 is written as 78 56 34 12.
            for (int shift = 0; shift < 32; shift += 8) raw.bytes += static_cast<char>((v.dword >> shift) & 0xFF);
            break;
        case RegistryType::Binary: raw.bytes = v.bytes; break;
    }
    return raw;
}

Error unreadable() { return fail("simulated registry value unreadable"); }

// The typed view of raw data: only the types the typed view knows, with bytes that fit them.
Result<RegistryValue> typed_of(const RegistryRawValue& raw) {
    std::size_t at = 0;
    // The labels are the Windows type numbers, because raw data may carry a number that
    // RegistryType has no name for. Such a value ends in the default branch here, yet the raw
    // getter still returns it.
    switch (raw.type) {
        case 1: return RegistryValue::sz(utf16::to_utf8(utf16le_units(raw.bytes, at)));
        case 2: return RegistryValue::expand_sz(utf16::to_utf8(utf16le_units(raw.bytes, at)));
        case 3: return RegistryValue::binary(raw.bytes);
        case 4: {
            if (raw.bytes.size() != 4) return unreadable();
            std::uint32_t n = 0;
            // Starts from the highest byte, so 78 56 34 12 becomes 0x12345678 again.
            for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(raw.bytes[i]);
            return RegistryValue::of_dword(n);
        }
        case 7: {
            std::vector<std::string> strings;
            while (at < raw.bytes.size()) {
                std::u16string s = utf16le_units(raw.bytes, at);
                // An empty string marks the end of the list, so bytes after it are not looked at.
                if (s.empty()) break;
                strings.push_back(utf16::to_utf8(s));
            }
            return RegistryValue::multi_sz(std::move(strings));
        }
        default: return unreadable();
    }
}

Result<RegistryValue> from_json(const nlohmann::json& j) {
    if (is_raw_entry(j)) {
        auto bytes = text::parse_hex(j.value("hex", ""));
        if (!bytes) return unreadable();
        return typed_of({j["type"].get<std::uint32_t>(), *bytes});
    }
    std::string type = j.value("type", "");
    // A missing "data" becomes JSON null, on which the get calls below throw. The catch turns
    // that, like data of the wrong JSON type, into the unreadable() at the end, where an unknown
    // type name and bad hex arrive as well.
    const nlohmann::json& data = j.contains("data") ? j.at("data") : nlohmann::json();
    try {
        if (type == "REG_SZ") return RegistryValue::sz(data.get<std::string>());
        if (type == "REG_EXPAND_SZ") return RegistryValue::expand_sz(data.get<std::string>());
        if (type == "REG_MULTI_SZ") return RegistryValue::multi_sz(data.get<std::vector<std::string>>());
        if (type == "REG_DWORD") return RegistryValue::of_dword(data.get<std::uint32_t>());
        if (type == "REG_BINARY") {
            auto bytes = text::parse_hex(data.get<std::string>());
            if (bytes) return RegistryValue::binary(*bytes);
        }
    } catch (const std::exception&) {
    }
    return unreadable();
}

// Returns a raw entry with its number and bytes as stored, and builds the bytes of a typed one by
// way of from_json and raw_of. A REG_DWORD set to 1 therefore reads as 01 00 00 00.
Result<RegistryRawValue> raw_from_json(const nlohmann::json& j) {
    if (is_raw_entry(j)) {
        auto bytes = text::parse_hex(j.value("hex", ""));
        if (!bytes) return unreadable();
        return RegistryRawValue{j["type"].get<std::uint32_t>(), *bytes};
    }
    auto typed = from_json(j);
    if (!typed) return typed.failure();
    return raw_of(*typed);
}

// The key is normalized but keeps the caller's case, and the value name is appended untouched:
// "/Software/App/" with the name "Path" in the local machine hive gives "HKLM\Software\App\Path".
std::string fault_key(RegistryHive hive, const std::string& key, const std::string* name) {
    std::string out = (hive == RegistryHive::LocalMachine ? "HKLM\\" : "HKCU\\") + normalized(key);
    if (name) out += "\\" + *name;
    return out;
}

Result<nlohmann::json> hive_of(RegistryHive hive) {
    auto registry = sim::read_store("registry");
    if (!registry) return registry.failure();
    // Indexing yields JSON null when the hive has no entry yet, which is why callers test
    // is_object() before they search the result.
    return (*registry)[hive_name(hive)];
}

}  // namespace

Result<bool> registry_key_exists(RegistryHive hive, const std::string& key) {
    auto passage = sim::enter_plain_call("RegOpenKeyExW", fault_key(hive, key));
    if (!passage) return passage.failure();
    auto keys = hive_of(hive);
    if (!keys) return keys.failure();
    // A hive without an entry counts as a missing key, so the answer is false; failures are kept
    // for the fault table and the store.
    return keys->is_object() && find_ci(*keys, normalized(key)) != keys->end();
}

namespace {

// The stored entry of a value, through the fault table's RegQueryValueExW.
Result<nlohmann::json> stored_value(RegistryHive hive, const std::string& key, const std::string& name) {
    // The fault check comes before the store is read, so an injected failure is reported even when
    // the value does not exist.
    auto passage = sim::enter_plain_call("RegQueryValueExW", fault_key(hive, key, &name));
    if (!passage) return passage.failure();
    auto keys = hive_of(hive);
    if (!keys) return keys.failure();
    if (!keys->is_object()) return not_found();
    auto k = find_ci(*keys, normalized(key));
    if (k == keys->end()) return not_found();
    auto v = find_ci(k.value(), name);
    if (v == k.value().end()) return not_found();
    return v.value();
}

}  // namespace

namespace {

// Folds every way of finding nothing, from a store that cannot be read to an entry from_json
// refuses, into nullopt. Lookup and conversion are the ones registry_get_value uses, so both give
// the same value for the same entry.
std::optional<RegistryValue> stored_value_without_faults(RegistryHive hive, const std::string& key,
                                                         const std::string& name) {
    auto registry = sim::peek_store("registry");
    if (!registry || !registry->is_object()) return std::nullopt;
    auto hive_keys = registry->find(hive_name(hive));
    if (hive_keys == registry->end()) return std::nullopt;
    const nlohmann::json* keys = &*hive_keys;
    if (!keys->is_object()) return std::nullopt;
    auto k = find_ci(*keys, normalized(key));
    if (k == keys->end() || !k.value().is_object()) return std::nullopt;
    auto v = find_ci(k.value(), name);
    if (v == k.value().end()) return std::nullopt;
    auto value = from_json(v.value());
    if (!value) return std::nullopt;
    return std::move(value).value();
}

}  // namespace

std::optional<RegistryValue> sim::stored_registry_value(RegistryHive hive, const std::string& key,
                                                        const std::string& name) {
    return stored_value_without_faults(hive, key, name);
}

Result<RegistryValue> registry_get_value(RegistryHive hive, const std::string& key, const std::string& name) {
    auto entry = stored_value(hive, key, name);
    if (!entry) return entry.failure();
    return from_json(*entry);
}

// Goes through registry_key_exists and so shares its "RegOpenKeyExW" passage, but reports an
// absent key as an error instead of false.
Result<void> registry_open_key(RegistryHive hive, const std::string& key) {
    auto exists = registry_key_exists(hive, key);
    if (!exists) return exists.failure();
    if (!*exists) return not_found();
    return success();
}

Result<RegistryRawValue> registry_get_raw_value(RegistryHive hive, const std::string& key, const std::string& name) {
    auto entry = stored_value(hive, key, name);
    if (!entry) return entry.failure();
    return raw_from_json(*entry);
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
    // nlohmann::json keeps object members sorted, so names come out in byte order and not in the
    // order they were set.
    for (auto it = k.value().begin(); it != k.value().end(); ++it) names.push_back(it.key());
    return names;
}

namespace {

// Applies `change` to the hive's key table under the registry's lock.
Result<void> change_hive(RegistryHive hive, const std::function<Result<void>(nlohmann::json& keys)>& change) {
    // The callback hands update_store no result, so the change's own failure travels out through
    // this variable. A failure of the store itself is returned ahead of it.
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
    // Visits the growing prefixes of the path: "Software\App\Logs" makes sure of "Software",
    // "Software\App" and "Software\App\Logs" as separate members of the flat table. The reference
    // returned is to the last one, inside `keys`.
    while (start <= key.size()) {
        std::size_t slash = key.find('\\', start);
        path = key.substr(0, slash);
        auto it = find_ci(keys, path);
        if (it == keys.end()) keys[path] = nlohmann::json::object();
        // Indexing is case-sensitive, so the member is reached by its stored spelling. With
        // "SOFTWARE" on record, keys["software"] would add a second key.
        last = &keys[find_ci(keys, path).key()];
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return *last;
}

}  // namespace

namespace {

Result<void> set_entry(RegistryHive hive, const std::string& key, const std::string& name,
                       const nlohmann::json& entry) {
    return sim::gated_change("RegSetValueExW", fault_key(hive, key, &name), [&] {
        return change_hive(hive, [&](nlohmann::json& keys) -> Result<void> {
            // Makes the key and its parents when they are absent, so a value can be set under a
            // path that does not exist yet.
            nlohmann::json& values = create_key_in(keys, normalized(key));
            auto existing = find_ci(values, name);
            // Erasing first lets the value take the caller's spelling without leaving a twin.
            // Setting "path" over "Path" would otherwise store both, and find_ci would keep
            // returning the old one, which sorts first.
            if (existing != values.end()) values.erase(existing);
            values[name] = entry;
            return success();
        });
    });
}

}  // namespace

Result<void> registry_set_value(RegistryHive hive, const std::string& key, const std::string& name, const RegistryValue& value) {
    return set_entry(hive, key, name, to_json(value));
}

Result<void> registry_set_raw_value(RegistryHive hive, const std::string& key, const std::string& name,
                                    const RegistryRawValue& value) {
    // The numeric "type" is what makes is_raw_entry recognise this form later. The number is
    // stored as given, whether or not the typed view knows it.
    return set_entry(hive, key, name, nlohmann::json{{"type", value.type}, {"hex", text::hex_lower(value.bytes)}});
}

// Succeeds on a key that is already there and leaves its values alone.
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
        // The key stays in place even when this was its last value.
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
            // The added backslash limits the prefix match to subkeys: deleting "Software\App" also
            // removes "software\app\Logs" but keeps "Software\Apple".
            if (name == wanted || name.rfind(wanted + "\\", 0) == 0) {
                // erase returns the next member, so advancing here as well would skip one.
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

namespace sim {

// Hands out the file-local to_json, so entries laid out elsewhere have the form from_json expects.
nlohmann::json registry_value_entry(const RegistryValue& value) { return to_json(value); }

}  // namespace sim
}  // namespace pyrrox::platform
