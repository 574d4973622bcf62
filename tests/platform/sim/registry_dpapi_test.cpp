/*
 * Exercises the simulated registry and the simulated data protection as Windows code would call
 * them. Each test builds a TempMachine first, and the calls after it name no machine, so they act
 * on the one alive at that moment. Values go in through the typed or the raw setter and come back
 * through either getter, which shows that both look at the same stored bytes. Failures are checked
 * by their Windows error number, and in places by the exact message too.
 */
#include <gtest/gtest.h>

#include "platform/dpapi.h"
#include "platform/registry.h"
#include "platform/sim/dpapi_keys.h"
#include "support/temp_machine.h"
#include "platform/sim/internet_settings_keys.h"

namespace pyrrox::platform {
namespace {

constexpr auto HKLM = RegistryHive::LocalMachine;

TEST(SimRegistry, FreshMachineHasItsOwnMachineGuid) {
    std::string first, second;
    {
        // The inner scope ends this machine before the next is built, so only the copied text
        // outlives it and the two GUIDs come from separate machines.
        testing::TempMachine machine;
        auto guid = registry_get_value(HKLM, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid");
        ASSERT_TRUE(guid) << guid.error();
        EXPECT_EQ(guid->type, RegistryType::Sz);
        // 32 hexadecimal digits and 4 hyphens make 36; a GUID stored with braces would give 38.
        EXPECT_EQ(guid->text.size(), 36u);
        first = guid->text;
    }
    testing::TempMachine other;
    second = registry_get_value(HKLM, "software\\microsoft\\cryptography", "machineguid")->text;  // any letter case
    EXPECT_NE(first, second);
}

TEST(SimRegistry, TypedValuesAndMissingKeys) {
    testing::TempMachine machine;
    const std::string key = "Software\\Pyrrox\\Test";
    // Edge cases by type: an empty string inside a list, the largest DWORD, and binary data that
    // starts with a zero byte, hence the explicit length of 3.
    const RegistryValue values[] = {RegistryValue::sz("text"), RegistryValue::expand_sz("%APPDATA%\\x"),
                                    RegistryValue::multi_sz({"a", "", "b"}), RegistryValue::of_dword(0xFFFFFFFF),
                                    RegistryValue::binary(std::string("\x00\x01\xff", 3))};
    int n = 0;
    for (const auto& v : values) {
        std::string name = "v" + std::to_string(n++);
        ASSERT_TRUE(registry_set_value(HKCU, key, name, v));
        EXPECT_EQ(registry_get_value(HKCU, key, name).value(), v) << name;
    }
    EXPECT_TRUE(*registry_key_exists(HKCU, "Software\\Pyrrox"));  // parents exist with the child
    EXPECT_EQ(registry_value_names(HKCU, key)->size(), 5u);

    auto missing_value = registry_get_value(HKCU, key, "absent");
    ASSERT_FALSE(missing_value);
    EXPECT_EQ(missing_value.failure().os_code, 2);
    EXPECT_EQ(missing_value.error(), "The system cannot find the file specified. (os error 2)");
    EXPECT_EQ(registry_get_value(HKLM, key, "v0").failure().os_code, 2);  // hives are separate
    EXPECT_EQ(registry_delete_value(HKCU, key, "absent").failure().os_code, 2);

    // Deleting the parent takes the Test key below it along, and the name matches in another
    // letter case than it was created with.
    ASSERT_TRUE(registry_delete_key(HKCU, "SOFTWARE\\pyrrox"));
    EXPECT_FALSE(*registry_key_exists(HKCU, key));
    EXPECT_EQ(registry_delete_key(HKCU, "Software\\Pyrrox").failure().os_code, 2);
}

TEST(SimRegistry, RawValuesKeepTypeAndBytesExactly) {
    testing::TempMachine machine;
    const std::string key = "Software\\Pyrrox\\Raw";
    const RegistryRawValue values[] = {
        {5, std::string("\x00\x00\x00\x01", 4)},           // REG_DWORD_BIG_ENDIAN
        {6, std::string("\\\x00R\x00", 4)},                 // REG_LINK
        {11, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},  // REG_QWORD
        {0xFFFF0042u, "odd"},                                  // above 11, odd byte count
        {1, std::string("a\0b\0", 4)},                          // text without its terminating zero
        {1, std::string("a\x00\x00\x00\x00\x00", 6)},      // text with two terminating zeros
        {3, ""},                                               // present, no data
    };
    for (std::size_t i = 0; i < std::size(values); ++i) {
        std::string name = "v" + std::to_string(i);
        ASSERT_TRUE(registry_set_raw_value(HKCU, key, name, values[i]));
        EXPECT_EQ(registry_get_raw_value(HKCU, key, name).value(), values[i]) << name;
    }
    // The two views meet: typed values read raw as Windows stores them, raw
    // values of a known type read typed, and a type the typed view lacks fails it.
    ASSERT_TRUE(registry_set_value(HKCU, key, "sz", RegistryValue::sz("\xc3\xa9")));
    // U+00E9 is two bytes in UTF-8 but one UTF-16 unit, stored low byte first as E9 00, then a
    // two-byte terminator: four bytes.
    EXPECT_EQ(registry_get_raw_value(HKCU, key, "sz").value(),
              (RegistryRawValue{1, std::string("\xe9\x00\x00\x00", 4)}));
    ASSERT_TRUE(registry_set_value(HKCU, key, "dw", RegistryValue::of_dword(0x01020304)));
    EXPECT_EQ(registry_get_raw_value(HKCU, key, "dw").value(), (RegistryRawValue{4, "\x04\x03\x02\x01"}));
    // v4 holds 61 00 62 00 with no terminator, and the typed view must still return both letters.
    EXPECT_EQ(registry_get_value(HKCU, key, "v4").value(), RegistryValue::sz("ab"));
    EXPECT_FALSE(registry_get_value(HKCU, key, "v0"));
    ASSERT_TRUE(registry_set_raw_value(HKCU, key, "dw", {4, "\x01\x02"}));  // a number of two bytes
    // The raw setter took the short number as it was; the length is held against the type only
    // when the value is read typed.
    EXPECT_FALSE(registry_get_value(HKCU, key, "dw"));

    EXPECT_TRUE(registry_open_key(HKCU, key));
    EXPECT_EQ(registry_open_key(HKCU, key + "\\Absent").failure().os_code, 2);
    EXPECT_EQ(registry_get_raw_value(HKCU, key, "absent").failure().os_code, 2);
}

TEST(SimDpapi, OnlyTheSameUserOnTheSameMachineOpensABlob) {
    std::string blob;
    {
        testing::TempMachine machine;
        auto sealed = crypt_protect_data("secret node", "active-node-context");
        ASSERT_TRUE(sealed) << sealed.error();
        EXPECT_EQ(sealed->find("secret node"), std::string::npos);
        EXPECT_EQ(crypt_unprotect_data(*sealed).value(), "secret node");

        // Same machine, text and description, but another user's SID, so the user alone can be the
        // reason for the refusal.
        auto others = sim::protect_as_user("S-1-5-21-1-2-3-1002", "secret node", "active-node-context");
        ASSERT_TRUE(others);
        auto refused = crypt_unprotect_data(*others);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.failure().os_code, kNteBadKeyState);
        // The number is 0x8009000B read as a signed 32-bit integer.
        EXPECT_EQ(refused.error(), "Key not valid for use in specified state. (os error -2146893813)");

        std::string damaged = *sealed;
        // Flipping one bit keeps the length, so the damage has to be found from the content. It
        // must answer 13, distinct from the key error that a foreign but intact blob gets.
        damaged[damaged.size() - 1] ^= 1;
        EXPECT_EQ(crypt_unprotect_data(damaged).error(), "The data is invalid. (os error 13)");
        EXPECT_EQ(crypt_unprotect_data(sealed->substr(0, 10)).failure().os_code, static_cast<int>(kErrorInvalidData));
        blob = *sealed;
    }
    testing::TempMachine another_machine;
    EXPECT_EQ(crypt_unprotect_data(blob).failure().os_code, kNteBadKeyState);
}

}  // namespace
}  // namespace pyrrox::platform
