/*
 * Checks what setting an Internet option does to the simulated machine. The per-connection list
 * rewrites the user's proxy values and the connection blob, while the two notification options
 * only raise counters in the store's record. The tests compare raw registry types and bytes, so
 * they pin the stored layout as well as the meaning. managed_list() supplies the shared input and
 * fail_option() builds a fault for a single option, which has to be added before the call it is
 * meant to hit.
 */
#include "platform/wininet.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/sim/faults.h"
#include "platform/sim/wininet_store.h"
#include "support/processes.h"
#include "support/temp_machine.h"
#include "platform/sim/internet_settings_keys.h"

namespace pyrrox::platform {
namespace {


// The flags combine direct (1) and proxy (2) into 3, the word later expected in the blob. The list
// has neither a script address nor the automatic detection bit, so applying it must remove both
// from the machine.
PerConnectionOptionList managed_list() {
    return {32,
            std::nullopt,
            {{kPerConnFlags, kProxyTypeDirect | kProxyTypeProxy, {}},
             {kPerConnProxyServer, 0, u"127.0.0.1:22109"},
             {kPerConnProxyBypass, 0, u"localhost;127.*;<local>"}}};
}

// Gives the raw bytes of a REG_SZ value: UTF-16 in little-endian order with its two-byte
// terminator, so "ab" becomes 61 00 62 00 00 00. It holds for ASCII only, as the high byte is
// fixed at zero.
std::string utf16z(const std::string& ascii) {
    std::string out;
    // The braces build a string of two characters. With parentheses the same arguments would mean
    // a repeat count and a fill character.
    for (char c : ascii) out += std::string{c, '\0'};
    return out + std::string(2, '\0');
}

nlohmann::json record() { return sim::wininet_record().value(); }

sim::FaultSpec fail_option(const char* option, std::uint32_t status) {
    sim::FaultSpec spec;
    spec.call = "InternetSetOptionW";
    spec.status = status;
    // The key limits the fault to one option, written as decimal text: "75" hits the
    // per-connection option and "39" the settings-changed notification.
    spec.key = option;
    return spec;
}

TEST(SimWinInet, PerConnectionOptionsRewriteTheUserValuesAndTheBlob) {
    testing::TempMachine machine;
    // Counter 5, flags 0x09 (direct, auto-detect), then a tail WinINet owns.
    const std::string blob("\x46\0\0\0\x05\0\0\0\x09\0\0\0\0\0\0\0", 16);
    // Its counter differs from the other blob's, so a write to the wrong value would show.
    const std::string legacy("\x46\0\0\0\x01\0\0\0\x09\0\0\0", 12);
    ASSERT_TRUE(registry_set_raw_value(HKCU, kConnections, "DefaultConnectionSettings", {3, blob}));
    ASSERT_TRUE(registry_set_raw_value(HKCU, kConnections, "SavedLegacySettings", {3, legacy}));
    // Stored beforehand so that its removal by the list can be seen.
    ASSERT_TRUE(registry_set_value(HKCU, kSettings, "AutoConfigURL", RegistryValue::sz("http://pac.example/")));

    auto list = managed_list();
    ASSERT_TRUE(internet_set_option(kInternetOptionPerConnectionOption, &list));
    // Type 4 is REG_DWORD, with the number 1 in little-endian order.
    EXPECT_EQ(registry_get_raw_value(HKCU, kSettings, "ProxyEnable").value(),
              (RegistryRawValue{4, std::string("\x01\0\0\0", 4)}));
    EXPECT_EQ(registry_get_raw_value(HKCU, kSettings, "ProxyServer").value(),
              (RegistryRawValue{1, utf16z("127.0.0.1:22109")}));
    EXPECT_EQ(registry_get_raw_value(HKCU, kSettings, "ProxyOverride").value(),
              (RegistryRawValue{1, utf16z("localhost;127.*;<local>")}));
    // Status 2 is ERROR_FILE_NOT_FOUND: the value is deleted, not left behind as an empty text.
    EXPECT_EQ(registry_get_raw_value(HKCU, kSettings, "AutoConfigURL").failure().os_code, 2);
    auto rewritten = registry_get_raw_value(HKCU, kConnections, "DefaultConnectionSettings").value().bytes;
    ASSERT_GE(rewritten.size(), 12u);
    EXPECT_EQ(rewritten.substr(0, 12), std::string("\x46\0\0\0\x06\0\0\0\x03\0\0\0", 12));  // counter + 1, new flags
    EXPECT_EQ(registry_get_raw_value(HKCU, kConnections, "SavedLegacySettings")->bytes, legacy);

    auto counts = record();
    EXPECT_EQ(counts["perConnection"], 1);
    EXPECT_EQ(counts["settingsChanged"], 0);
    // Index 1 is the proxy server, as the record keeps the order of managed_list().
    EXPECT_EQ(counts["lastPerConnectionList"]["options"][1]["text"], "127.0.0.1:22109");

    // Absent blob: created, its counter starting at 1.
    ASSERT_TRUE(registry_delete_value(HKCU, kConnections, "DefaultConnectionSettings"));
    ASSERT_TRUE(internet_set_option(kInternetOptionPerConnectionOption, &list));
    // Skips the four version bytes and compares the counter and flags words.
    EXPECT_EQ(registry_get_raw_value(HKCU, kConnections, "DefaultConnectionSettings")->bytes.substr(4, 8),
              std::string("\x01\0\0\0\x03\0\0\0", 8));
}

TEST(SimWinInet, AFreshMachineHasWindowsDefaults) {
    testing::TempMachine machine;
    EXPECT_EQ(registry_get_raw_value(HKCU, kSettings, "ProxyEnable").value(),
              (RegistryRawValue{4, std::string(4, '\0')}));
    for (const char* name : {"ProxyServer", "ProxyOverride", "AutoConfigURL"}) {
        EXPECT_EQ(registry_get_raw_value(HKCU, kSettings, name).failure().os_code, 2) << name;
    }
    // Version 0x46, counter 0, flags 0x09 (direct, automatic detection), three
    // empty texts and WinINet's 28-byte tail.
    std::string blob("\x46\0\0\0\0\0\0\0\x09\0\0\0", 12);
    // Three 4-byte zero lengths and the 28-byte tail bring the blob from 12 to 52 bytes.
    blob.append(12 + 28, '\0');
    for (const char* name : {"DefaultConnectionSettings", "SavedLegacySettings"}) {
        EXPECT_EQ(registry_get_raw_value(HKCU, kConnections, name).value(), (RegistryRawValue{3, blob})) << name;
    }

    // WinINet's next change keeps the version and counts on from there.
    auto list = managed_list();
    ASSERT_TRUE(internet_set_option(kInternetOptionPerConnectionOption, &list));
    EXPECT_EQ(registry_get_raw_value(HKCU, kConnections, "DefaultConnectionSettings")->bytes.substr(0, 12),
              std::string("\x46\0\0\0\x01\0\0\0\x03\0\0\0", 12));
    EXPECT_EQ(registry_get_raw_value(HKCU, kConnections, "SavedLegacySettings")->bytes, blob);
}

TEST(SimWinInet, NotificationsAreCountedAndEachOptionCanFail) {
    testing::TempMachine machine;
    ASSERT_TRUE(registry_delete_key(HKCU, kSettings));  // so that anything written shows
    ASSERT_TRUE(internet_set_option(kInternetOptionSettingsChanged));
    ASSERT_TRUE(internet_set_option(kInternetOptionRefresh));
    ASSERT_TRUE(internet_set_option(kInternetOptionRefresh));
    EXPECT_FALSE(registry_key_exists(HKCU, kSettings).value());  // notifications change nothing
    // Status 87 is ERROR_INVALID_PARAMETER. The refused call is not counted either, as
    // perConnection is still 0 at the end.
    EXPECT_EQ(internet_set_option(kInternetOptionPerConnectionOption, nullptr).failure().os_code, 87);

    ASSERT_TRUE(sim::add_fault(fail_option("75", 12178)));
    ASSERT_TRUE(sim::add_fault(fail_option("39", 5)));
    auto list = managed_list();
    EXPECT_EQ(internet_set_option(kInternetOptionPerConnectionOption, &list).failure().os_code, 12178);
    EXPECT_EQ(internet_set_option(kInternetOptionSettingsChanged).failure().os_code, 5);
    // The key deleted at the start is still absent, so the faulted per-connection call wrote
    // nothing before it failed.
    EXPECT_FALSE(registry_key_exists(HKCU, kSettings).value());

    // The record reaches other processes through pyrrox-sim.
    auto shown = testing::run_process(testing::pyrrox_sim_executable(), {"wininet", "show"}, machine.environment());
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    auto printed = nlohmann::json::parse(shown.out);
    // Two settings-changed calls were made, but the second met the fault, and only successful ones
    // count. Both refreshes went through.
    EXPECT_EQ(printed["settingsChanged"], 1);
    EXPECT_EQ(printed["refresh"], 2);
    EXPECT_EQ(printed["perConnection"], 0);
}

}  // namespace
}  // namespace pyrrox::platform
