// The registry: keys under the machine and per-user hives, holding typed values.
// A missing key or value fails with ERROR_FILE_NOT_FOUND (2), as RegOpenKeyExW
// and RegQueryValueExW do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

inline constexpr int kErrorFileNotFound = 2;

// Key paths are written with backslashes ("SOFTWARE\Microsoft\Cryptography")
// and compared without regard to letter case.
Result<bool> registry_key_exists(RegistryHive hive, const std::string& key);
Result<RegistryValue> registry_get_value(RegistryHive hive, const std::string& key, const std::string& name);
Result<std::vector<std::string>> registry_value_names(RegistryHive hive, const std::string& key);
// Creates the key (and its parents) when absent.
Result<void> registry_set_value(RegistryHive hive, const std::string& key, const std::string& name, const RegistryValue& value);
Result<void> registry_create_key(RegistryHive hive, const std::string& key);
Result<void> registry_delete_value(RegistryHive hive, const std::string& key, const std::string& name);
// Deletes the key with its subkeys.
Result<void> registry_delete_key(RegistryHive hive, const std::string& key);

}  // namespace pyrrox::platform
