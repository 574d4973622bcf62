/*
 * Plants raw registry values on a simulated machine and checks how they are decoded, written back,
 * judged as managed and described. The proxy_values helpers set and fetch raw values, while the
 * functions under test work on a snapshot that keeps those raw values beside a decoded state. The
 * write and apply tests also read the simulated WinINet counters, which add up over a test, and
 * faults stay in force once added. The steps inside a test therefore depend on their order.
 */
#include "services/network/system_proxy/internet_settings.h"

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "platform/sim/wininet_store.h"
#include "services/network/system_proxy/proxy_values.h"
#include "support/temp_machine.h"

namespace pyrrox::system_proxy {
namespace {

using namespace proxy_values;

// The plainest state that counts as managed: PAC address, auto-detect and both connection blobs
// stay absent. Each predicate case changes at most one field of a fresh copy, so a failing row
// points at that field.
SystemProxyState managed_state() {
    SystemProxyState s;
    s.enabled = true;
    s.server = kManagedProxyServer;
    s.proxy_override = kManagedProxyBypass;
    return s;
}

// Each row stores the same type and bytes under ProxyEnable and ProxyServer, so the number decoder
// and the text decoder meet the same input.
TEST(InternetSettings, DecodingOfRawValues) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::string bytes;
        bool enabled;                     // as ProxyEnable
        std::optional<std::string> text;  // as ProxyServer
    };
    // UTF-8 for U+FFFD. The bytes 00 D8 form the lone high surrogate 0xD800, which has no UTF-8
    // form, so it decodes to this while the x after it survives.
    const std::string replacement = "\xef\xbf\xbd";
    // In these rows only a four-byte number of type 4 or 5 can enable the proxy, while text is
    // read as UTF-16LE even from number types, ends at the first zero unit and loses an odd last
    // byte. So 00 00 00 01 is 1 as a big-endian number but empty as text, and the five bytes a 0 b
    // 0 c give ab.
    const Case cases[] = {
        {"dword 1", 4, std::string("\x01\0\0\0", 4), true, std::string("\x01", 1)},
        {"big-endian 1", 5, std::string("\0\0\0\x01", 4), true, std::string("", 0)},
        {"dword 0", 4, std::string(4, '\0'), false, ""},
        {"dword of 3 bytes", 4, std::string("\x01\0\0", 3), false, std::string("\x01", 1)},
        {"qword 1", 11, std::string("\x01\0\0\0\0\0\0\0", 8), false, std::string("\x01", 1)},
        {"the text 1", 1, utf16z("1"), false, "1"},
        {"text, zero, garbage", 1, utf16z("127.0.0.1:22109") + "g\0a\0", false, "127.0.0.1:22109"},
        {"odd length, no terminator", 1, std::string("a\0b\0c", 5), false, "ab"},
        {"one byte", 1, "a", false, ""},
        {"unpaired surrogate", 1, std::string("\x00\xd8x\0", 4), false, replacement + "x"},
        {"type above 11 is unreadable", 12, utf16z("x"), false, std::nullopt},
    };
    for (const auto& c : cases) {
        testing::TempMachine machine;
        set_setting("ProxyEnable", c.type, c.bytes);
        set_setting("ProxyServer", c.type, c.bytes);
        auto state = read_system_proxy_settings();
        ASSERT_TRUE(state) << c.name << ": " << state.error();
        EXPECT_EQ(state->enabled, c.enabled) << c.name;
        EXPECT_EQ(state->server, c.text) << c.name;
    }
}

TEST(InternetSettings, AutoDetectBlobsAndUnreadableValues) {
    testing::TempMachine machine;
    // Without the key the whole read fails, whereas a single missing value merely reads as absent.
    // The raw setter works right after the deletion, so set_user_values can follow directly.
    ASSERT_TRUE(platform::registry_delete_key(platform::RegistryHive::CurrentUser, kInternetSettingsKey));
    EXPECT_FALSE(read_internet_settings());  // no Internet Settings key
    set_user_values();
    // The flags word takes bytes 8 to 11, so a blob needs 12 bytes to be decoded. Cut to 11, this
    // one still carries the 0x08 auto-detect bit at byte 8, yet it is passed over and the other
    // blob decides: 0x05 lacks 0x08, hence false.
    set_connection("DefaultConnectionSettings", 3, connection_blob(1, 0x09).substr(0, 11));
    auto snapshot = read_internet_settings().value();
    EXPECT_EQ(snapshot.state.auto_detect, false);  // from SavedLegacySettings: the other is too short
    EXPECT_EQ(snapshot.state.default_connection_settings->size(), 11u);
    EXPECT_EQ(snapshot.state.auto_config_url, "http://pac.corp/proxy.pac");
    EXPECT_FALSE(snapshot.state.proxy_override.has_value());
    // Only the second blob changes, so the answer turning true shows that the short first one is
    // still skipped.
    set_connection("SavedLegacySettings", 3, connection_blob(1, 0x09));
    EXPECT_EQ(read_system_proxy_settings()->auto_detect, true);

    // An unreadable value and an unopenable Connections key read as absent.
    ASSERT_TRUE(platform::sim::add_fault(
        fault("RegQueryValueExW", 5, std::string("HKCU\\") + kInternetSettingsKey + "\\ProxyServer")));
    ASSERT_TRUE(platform::sim::add_fault(fault("RegOpenKeyExW", 5, std::string("HKCU\\") + kConnectionsKey)));
    snapshot = read_internet_settings().value();
    EXPECT_FALSE(snapshot.proxy_server || snapshot.state.server);
    EXPECT_FALSE(snapshot.default_connection_settings || snapshot.saved_legacy_settings || snapshot.state.auto_detect);
    EXPECT_TRUE(snapshot.state.enabled);
}

TEST(InternetSettings, WriteBackUsesTheTypeMappingAndStopsAtTheFirstFailure) {
    testing::TempMachine machine;
    // The two fields never set here, proxy_server and saved_legacy_settings, are nullopt, which
    // the writer takes as an order to delete the value.
    StoredSystemProxySnapshot snapshot;
    snapshot.proxy_enable = StoredRegistryValue{{}, {0, 0, 0, 1}, 5};
    snapshot.proxy_override = StoredRegistryValue{{}, {'x', 0}, 6};  // a link is written as binary
    snapshot.auto_config_url = std::nullopt;                         // deleted; absent already is fine
    snapshot.default_connection_settings = StoredRegistryValue{{}, {1, 2, 3}, 0x0A};
    ASSERT_TRUE(platform::registry_delete_key(platform::RegistryHive::CurrentUser, kConnectionsKey));
    set_setting("ProxyServer", 1, utf16z("old"));
    auto written = write_internet_settings(snapshot);
    ASSERT_FALSE(written);  // no Connections key: fails after the first four
    // Code 2 is the system's file-not-found: the writer does not create the Connections key
    // itself, and what it wrote before the failure stays written.
    EXPECT_EQ(written.failure().os_code, 2);
    EXPECT_EQ(raw_setting(kInternetSettingsKey, "ProxyEnable"),
              (platform::RegistryRawValue{5, std::string("\0\0\0\x01", 4)}));
    EXPECT_EQ(raw_setting(kInternetSettingsKey, "ProxyOverride"),
              (platform::RegistryRawValue{3, std::string("x\0", 2)}));
    EXPECT_EQ(raw_setting(kInternetSettingsKey, "ProxyServer").type, 0xDEADu);  // deleted
    EXPECT_EQ(platform::sim::wininet_record()->at("settingsChanged"), 0);       // not notified

    ASSERT_TRUE(platform::registry_create_key(platform::RegistryHive::CurrentUser, kConnectionsKey));
    ASSERT_TRUE(write_internet_settings(snapshot));
    EXPECT_EQ(raw_setting(kConnectionsKey, "DefaultConnectionSettings"),
              (platform::RegistryRawValue{3, "\x01\x02\x03"}));
    // Still 1 after two writes, because the notice is sent after the last value and only the
    // second write got that far.
    EXPECT_EQ(platform::sim::wininet_record()->at("settingsChanged"), 1);

    ASSERT_TRUE(platform::sim::add_fault(
        fault("RegSetValueExW", 5, std::string("HKCU\\") + kInternetSettingsKey + "\\ProxyOverride")));
    EXPECT_EQ(write_internet_settings(snapshot).error(),
              "write registry value ProxyOverride failed: Access is denied. (os error 5)");
    ASSERT_TRUE(platform::sim::add_fault(
        fault("RegDeleteValueW", 5, std::string("HKCU\\") + kInternetSettingsKey + "\\ProxyServer")));
    // The ProxyOverride fault is still in place, yet the message names ProxyServer: the server is
    // handled before the bypass. ProxyServer is already absent by now, so the delete call is made
    // even for a missing value.
    EXPECT_EQ(write_internet_settings(snapshot).error(),
              "delete registry value ProxyServer failed: Access is denied. (os error 5)");
}

TEST(InternetSettings, ManagedApplyThroughWinInetAndTheRegistryFallback) {
    testing::TempMachine machine;
    set_user_values();
    set_connection("DefaultConnectionSettings", 3, connection_blob(3, 0x09));  // auto-detect on
    // WinINet rewrites the blob's flags, so the managed state is reached at once.
    auto state = apply_managed_proxy_values(kManagedProxyPort);
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE(is_managed_proxy_active(*state));
    auto counts = platform::sim::wininet_record().value();
    EXPECT_EQ(counts["perConnection"], 1);
    EXPECT_EQ(counts["settingsChanged"], 1);
    EXPECT_EQ(counts["refresh"], 1);

    // Without WinINet the registry fallback cannot clear auto-detection: two tries, then the mismatch.
    set_connection("DefaultConnectionSettings", 3, connection_blob(3, 0x09));
    // The first apply cleared the blob's 0x08 bit, so it had to be set again. This fault makes the
    // per-connection call fail, and the fallback writes the named values but leaves the blob
    // alone.
    ASSERT_TRUE(platform::sim::add_fault(fault("InternetSetOptionW", 12178, "75")));
    auto refused = apply_managed_proxy_values(kManagedProxyPort);
    ASSERT_FALSE(refused);
    // Auto-detect alone spoils the match. Each blob is a 12-byte head plus an 8-byte tail, which
    // gives the 20 bytes.
    EXPECT_EQ(refused.error(),
              "system proxy readback mismatch after apply: enabled=true server_present=true override_present=true "
              "pac_present=false auto_detect=Some(true) default_blob_bytes=20 legacy_blob_bytes=20");
    // The counter runs on from 1, and each of the two tries sends a notice: 1 + 2 = 3.
    EXPECT_EQ(platform::sim::wininet_record()->at("settingsChanged"), 3);

    // With auto-detection off the fallback alone reaches the managed state.
    set_connection("DefaultConnectionSettings", 3, connection_blob(3, 0x01));
    set_connection("SavedLegacySettings", 3, connection_blob(3, 0x01));
    set_setting("AutoConfigURL", 1, utf16z("http://pac/"));
    state = apply_managed_proxy_values(8080);
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE(matches_managed_proxy(*state, "127.0.0.1:8080", kManagedProxyBypass));
    EXPECT_EQ(raw_setting(kConnectionsKey, "DefaultConnectionSettings").bytes, connection_blob(3, 0x01));
}

TEST(InternetSettings, ManagedStatePredicatesAndDescriptions) {
    struct Case {
        const char* name;
        void (*change)(SystemProxyState&);
        bool managed;
    };
    // Absent and false auto-detect both count as managed. A PAC address disqualifies by being
    // there at all, so even an empty one gives false.
    const Case cases[] = {
        {"managed", [](SystemProxyState&) {}, true},
        {"auto-detect false", [](SystemProxyState& s) { s.auto_detect = false; }, true},
        {"auto-detect true", [](SystemProxyState& s) { s.auto_detect = true; }, false},
        {"bypass without <local>", [](SystemProxyState& s) { s.proxy_override = "localhost;127.*"; }, false},
        {"PAC address", [](SystemProxyState& s) { s.auto_config_url = ""; }, false},
        {"not enabled", [](SystemProxyState& s) { s.enabled = false; }, false},
        {"server in other case", [](SystemProxyState& s) { s.server = "LOCALHOST:22109"; }, false},
    };
    for (const auto& c : cases) {
        SystemProxyState s = managed_state();
        c.change(s);
        EXPECT_EQ(is_managed_proxy_active(s), c.managed) << c.name;
    }
    SystemProxyState s = managed_state();
    // A server that is present but empty is reported as not present; the default blob, which is
    // absent, is reported as 0 bytes.
    s.server = "";
    s.auto_detect = false;
    s.saved_legacy_settings = Bytes(12, 0);
    EXPECT_EQ(format_system_proxy_state(s),
              "enabled=true server_present=false override_present=true pac_present=false auto_detect=Some(false) "
              "default_blob_bytes=0 legacy_blob_bytes=12");
    EXPECT_EQ(describe_system_proxy_state(s).dump(),
              R"({"autoDetect":false,"defaultConnectionSettingsBytes":0,"enabled":true,"overridePresent":true,)"
              R"("pacPresent":false,"savedLegacySettingsBytes":12,"serverPresent":false})");
    // Unknown auto-detect becomes JSON null, which keeps it apart from false.
    EXPECT_EQ(describe_system_proxy_state(SystemProxyState{})["autoDetect"], nullptr);
}

}  // namespace
}  // namespace pyrrox::system_proxy
