/*
 * Checks the simulated WinHTTP proxy queries against a machine shaped through the registry,
 * through simulator commands and through injected faults. The per-user query is read with
 * ie_view(), which turns the returned struct into comparable strings and releases its texts on the
 * way. The default configuration is changed by command words instead, once in a child process and
 * later in this one. A TempMachine has to exist before any value is set, because the setters and
 * the queries both work on the current simulated machine.
 */
#include "platform/winhttp.h"

#include <functional>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_changes.h"
#include "support/processes.h"
#include "support/temp_machine.h"
#include "vocabulary/utf16.h"
#include "platform/sim/internet_settings_keys.h"

namespace pyrrox::platform {
namespace {


// A handed-back text read and released; "<null>" for none.
std::string take(char16_t* text) {
    // A null pointer becomes "<null>", so an absent text and an empty one compare as different
    // results.
    if (!text) return "<null>";
    std::string out = utf16::to_utf8(text);
    // The text is copied before this release, as the pointer is dead afterwards. GlobalFree
    // returns null on success, hence the expected nullptr. A pointer may therefore go through
    // take() once only.
    EXPECT_EQ(winhttp::global_free(text), nullptr);
    return out;
}

struct IeView {
    std::uint32_t auto_detect;
    std::string auto_config_url, proxy, bypass;
    bool operator==(const IeView&) const = default;
};

IeView ie_view() {
    winhttp::CurrentUserIeProxyConfig config;
    EXPECT_TRUE(winhttp::get_ie_proxy_config_for_current_user(&config));
    return {config.auto_detect, take(config.auto_config_url), take(config.proxy), take(config.proxy_bypass)};
}

void set_sz(const char* name, const std::string& text) {
    ASSERT_TRUE(registry_set_value(HKCU, kSettings, name, RegistryValue::sz(text)));
}

// The LAN connection blob with the given flags word.
void set_connection_flags(std::uint32_t flags) {
    // The length 8 is passed because the literal holds NUL bytes; built from the pointer alone,
    // the string would end after the first byte.
    std::string blob("\x46\0\0\0\x02\0\0\0", 8);
    // Appends the word in little-endian order: flags 0x01 become the bytes 01 00 00 00.
    for (int shift = 0; shift < 32; shift += 8) blob += static_cast<char>((flags >> shift) & 0xFF);
    blob.append(12, '\0');
    // Type 3 is REG_BINARY.
    ASSERT_TRUE(registry_set_raw_value(HKCU, kConnections, "DefaultConnectionSettings", {3, blob}));
}

TEST(SimWinHttp, UserSettingsFollowTheInternetSettings) {
    struct Case {
        const char* name;
        std::function<void()> shape;
        IeView expected;
    };
    const std::vector<Case> cases{
        // A fresh machine has Windows' defaults: direct, with automatic detection.
        {"Windows' defaults", [] {}, {1, "<null>", "<null>", "<null>"}},
        {"no Internet Settings at all", [] { ASSERT_TRUE(registry_delete_key(HKCU, kSettings)); },
         {0, "<null>", "<null>", "<null>"}},
        {"automatic detection off", [] { set_connection_flags(0x01); }, {0, "<null>", "<null>", "<null>"}},
        {"enabled proxy with bypass",
         [] {
             // Only values under the settings key are written here. The connection blob keeps its
             // default flags, which is why automatic detection is still expected as 1.
             ASSERT_TRUE(registry_set_value(HKCU, kSettings, "ProxyEnable", RegistryValue::of_dword(1)));
             set_sz("ProxyServer", "127.0.0.1:22109");
             set_sz("ProxyOverride", "localhost;127.*;<local>");
         },
         {1, "<null>", "127.0.0.1:22109", "localhost;127.*;<local>"}},
        {"disabled proxy hides server and bypass",
         [] {
             // The server and bypass are stored all the same, so the nulls expected below come
             // from the switch being 0 and not from missing values.
             ASSERT_TRUE(registry_set_value(HKCU, kSettings, "ProxyEnable", RegistryValue::of_dword(0)));
             set_sz("ProxyServer", "proxy.corp:8080");
             set_sz("ProxyOverride", "<local>");
         },
         {1, "<null>", "<null>", "<null>"}},
        {"configuration script", [] { set_sz("AutoConfigURL", "http://pac.corp/proxy.pac"); },
         {1, "http://pac.corp/proxy.pac", "<null>", "<null>"}},
    };
    for (const auto& c : cases) {
        // A new machine for each case keeps the values of one shape out of the next. It must come
        // before shape(), which writes to it.
        testing::TempMachine machine;
        c.shape();
        EXPECT_EQ(ie_view(), c.expected) << c.name;
    }
}

TEST(SimWinHttp, DefaultProxyComesFromTheStoreThatPyrroxSimSets) {
    testing::TempMachine machine;
    winhttp::ProxyInfo info;
    ASSERT_TRUE(winhttp::get_default_proxy_configuration(&info));
    EXPECT_EQ(info.access_type, winhttp::kAccessTypeNoProxy);
    EXPECT_EQ(info.proxy, nullptr);
    EXPECT_EQ(info.proxy_bypass, nullptr);

    // The child receives this machine's environment, so its change lands in the store that the
    // next query reads.
    auto set = testing::run_process(testing::pyrrox_sim_executable(),
                                    {"winhttp", "set", "named-proxy", "--proxy", "10.0.0.8:3128", "--bypass", "<local>"},
                                    machine.environment());
    ASSERT_EQ(set.exit_code, 0) << set.err;
    ASSERT_TRUE(winhttp::get_default_proxy_configuration(&info));
    EXPECT_EQ(info.access_type, winhttp::kAccessTypeNamedProxy);
    // Both texts are released here, before info is filled again and the old pointers are
    // overwritten.
    EXPECT_EQ(take(info.proxy), "10.0.0.8:3128");
    EXPECT_EQ(take(info.proxy_bypass), "<local>");

    // The access type may also be given as a number: 4 reads back as the automatic proxy type, and
    // no proxy text is left from the earlier change.
    ASSERT_TRUE(sim::apply_machine_change({"winhttp", "set", "4"}));
    ASSERT_TRUE(winhttp::get_default_proxy_configuration(&info));
    EXPECT_EQ(info.access_type, winhttp::kAccessTypeAutomaticProxy);
    EXPECT_EQ(info.proxy, nullptr);

    // In turn: no access type, an unknown name, an option without its value, and an unknown
    // option. The lists have 2, 3, 4 and 5 words, so the size printed on failure tells which one
    // it was.
    for (auto words : std::vector<std::vector<std::string>>{
             {"winhttp", "set"}, {"winhttp", "set", "sometimes"}, {"winhttp", "set", "3", "--proxy"},
             {"winhttp", "set", "3", "--server", "x"}}) {
        EXPECT_EQ(sim::apply_machine_change(words).failure().os_code, sim::kMalformedChange) << words.size();
    }
}

TEST(SimWinHttp, BothReadsCanFail) {
    testing::TempMachine machine;
    // A working proxy is configured first, so the null proxy checked after the failure is due to
    // the fault and not to an empty machine.
    ASSERT_TRUE(registry_set_value(HKCU, kSettings, "ProxyEnable", RegistryValue::of_dword(1)));
    set_sz("ProxyServer", "127.0.0.1:22109");
    for (const char* call : {"WinHttpGetIEProxyConfigForCurrentUser", "WinHttpGetDefaultProxyConfiguration"}) {
        sim::FaultSpec spec;
        spec.call = call;
        spec.status = 12180;  // ERROR_WINHTTP_AUTODETECTION_FAILED
        ASSERT_TRUE(sim::add_fault(spec));
    }
    winhttp::CurrentUserIeProxyConfig config;
    auto ie = winhttp::get_ie_proxy_config_for_current_user(&config);
    ASSERT_FALSE(ie);
    EXPECT_EQ(ie.failure().os_code, 12180);
    // A failed query leaves no text in the struct, so there is nothing to release.
    EXPECT_EQ(config.proxy, nullptr);
    winhttp::ProxyInfo info;
    auto def = winhttp::get_default_proxy_configuration(&info);
    ASSERT_FALSE(def);
    EXPECT_EQ(def.failure().os_code, 12180);
}

}  // namespace
}  // namespace pyrrox::platform
