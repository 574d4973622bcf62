// The registry: keys under the machine and per-user hives, holding typed values.
// A missing key or value fails with ERROR_FILE_NOT_FOUND (2), as RegOpenKeyExW
// and RegQueryValueExW do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32_error.h"
#include "vocabulary/result.h"

namespace pyrrox::platform {

enum class RegistryHive { LocalMachine, CurrentUser };

enum class RegistryType : std::uint32_t { Sz = 1, ExpandSz = 2, Binary = 3, Dword = 4, MultiSz = 7 };

struct RegistryValue {
    RegistryType type = RegistryType::Sz;
    std::string text;                  // REG_SZ, REG_EXPAND_SZ (not expanded)
    std::vector<std::string> strings;  // REG_MULTI_SZ
    std::uint32_t dword = 0;           // REG_DWORD
    std::string bytes;                 // REG_BINARY

    bool operator==(const RegistryValue&) const = default;
    static RegistryValue sz(std::string text) { return {RegistryType::Sz, std::move(text), {}, 0, {}}; }
    static RegistryValue expand_sz(std::string text) { return {RegistryType::ExpandSz, std::move(text), {}, 0, {}}; }
    static RegistryValue multi_sz(std::vector<std::string> s) { return {RegistryType::MultiSz, {}, std::move(s), 0, {}}; }
    static RegistryValue of_dword(std::uint32_t v) { return {RegistryType::Dword, {}, {}, v, {}}; }
    static RegistryValue binary(std::string b) { return {RegistryType::Binary, {}, {}, 0, std::move(b)}; }
};

// A value as the registry holds it: its type number (any, 0 to 2^32-1) and its
// data bytes exactly, terminating zeros of texts included.
struct RegistryRawValue {
    std::uint32_t type = 0;
    std::string bytes;

    bool operator==(const RegistryRawValue&) const = default;
};


// Key paths are written with backslashes ("SOFTWARE\Microsoft\Cryptography")
// and compared without regard to letter case.
Result<bool> registry_key_exists(RegistryHive hive, const std::string& key);
Result<RegistryValue> registry_get_value(RegistryHive hive, const std::string& key, const std::string& name);
Result<std::vector<std::string>> registry_value_names(RegistryHive hive, const std::string& key);
// Opens the key for query and set (RegOpenKeyExW): a missing key fails with 2.
Result<void> registry_open_key(RegistryHive hive, const std::string& key);
// The raw view of every value, typed or not: texts set through the typed view
// read as UTF-16LE with their terminating zero, numbers as 4 little-endian bytes.
Result<RegistryRawValue> registry_get_raw_value(RegistryHive hive, const std::string& key, const std::string& name);
// Creates the key (and its parents) when absent. The typed view reads such a
// value only when its type is one it knows and its bytes fit that type.
Result<void> registry_set_raw_value(RegistryHive hive, const std::string& key, const std::string& name,
                                    const RegistryRawValue& value);
// Creates the key (and its parents) when absent.
Result<void> registry_set_value(RegistryHive hive, const std::string& key, const std::string& name, const RegistryValue& value);
Result<void> registry_create_key(RegistryHive hive, const std::string& key);
Result<void> registry_delete_value(RegistryHive hive, const std::string& key, const std::string& name);
// Deletes the key with its subkeys.
Result<void> registry_delete_key(RegistryHive hive, const std::string& key);

}  // namespace pyrrox::platform
