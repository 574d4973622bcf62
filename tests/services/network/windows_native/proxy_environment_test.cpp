// The proxy environment: presence flags from the two WinHTTP reads and from the
// process environment, and which no-proxy entries count as private.
#include "services/network/windows_native/proxy_environment.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/fake_time.h"

namespace pyrrox::windows_native {
namespace {

// Feeds made-up IE and WinHTTP settings plus real process environment variables through
// collect_proxy_environment, then checks the resulting flags, counts and JSON value. The fixture
// saves and clears the proxy variables before each of its tests and restores them afterwards, so a
// test may set them freely. collect() wraps the two settings structs in readers that succeed,
// which leaves the test to choose only the values. The NoProxyEntries tests need no fixture: they
// call the splitter and the private-entry check directly on strings.
class ProxyEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kNames) {
            // The value is copied into a std::string before unsetenv, because the pointer from
            // getenv need not outlive that call. A variable that was not set gets no entry here
            // and so stays unset after the test.
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        // Clearing every name first removes variables that a test set but that did not exist
        // before; the restoring loop below would leave those behind.
        for (const char* name : kNames) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    NativeProxyEnvironment collect(IeProxySettings ie, DefaultProxySettings winhttp) {
        ProxySettingsReaders readers;
        // The lambdas hold their own copies of the settings, so they do not depend on the
        // parameters. Both return a success value, which is why collectionError is null in the
        // expected JSON.
        readers.current_user_ie = [ie] { return Result<IeProxySettings>(ie); };
        readers.default_winhttp = [winhttp] { return Result<DefaultProxySettings>(winhttp); };
        return collect_proxy_environment(readers, time_);
    }

    // Both spellings are listed because environment names are case-sensitive here: clearing
    // HTTP_PROXY leaves http_proxy in place.
    static constexpr const char* kNames[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                             "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};
    std::vector<std::pair<std::string, std::string>> saved_;
    testing::FakeTime time_;
};

TEST_F(ProxyEnvironment, NoProxyAnywhereWritesOnlyFalseFlags) {
    // Access type 1 is the one reported as "noProxy", and with no server it leaves winHttp
    // disabled.
    auto p = collect({}, {1, "", ""});
    const json::Value expected = {
        {"collectedAt", "2025-03-04T05:06:07+00:00"},
        {"winInet",
         {{"enabled", false}, {"serverPresent", false}, {"autoDetect", false}, {"autoConfigUrlPresent", false},
          {"bypassPresent", false}, {"collectionError", nullptr}}},
        {"winHttp",
         {{"enabled", false}, {"accessType", "noProxy"}, {"serverPresent", false}, {"bypassPresent", false},
          {"collectionError", nullptr}}},
        {"env",
         {{"httpProxyPresent", false}, {"httpsProxyPresent", false}, {"allProxyPresent", false},
          {"noProxyPresent", false}, {"noProxyEntryCount", 0}, {"noProxyHasPrivateBypass", false}}},
        {"collectionWarnings", json::Value::array()}};
    EXPECT_EQ(proxy_environment_value(p), expected);
}

TEST_F(ProxyEnvironment, SettingsAreReducedToPresence) {
    // Blank text counts as absent: the two-space IE server and the one-space WinHTTP bypass both
    // give false flags. Auto-detect alone enables winInet, and access type 4 enables winHttp
    // although no server is named.
    auto autodetect = collect({true, "  ", "", ""}, {4, "", " "});
    EXPECT_TRUE(autodetect.win_inet.enabled);
    EXPECT_TRUE(autodetect.win_inet.auto_detect);
    EXPECT_FALSE(autodetect.win_inet.server_present);
    EXPECT_TRUE(autodetect.win_http.enabled);
    EXPECT_EQ(autodetect.win_http.access_type, "automaticProxy");
    EXPECT_FALSE(autodetect.win_http.server_present);
    EXPECT_FALSE(autodetect.win_http.bypass_present);

    // An auto-config URL alone is enough to enable winInet. Access type 7 has no name of its own,
    // so it is reported as "unknown" but still counts as enabled.
    auto named = collect({false, "", "http://wpad.example/proxy.pac", "<local>"}, {7, "proxy.example:8080", "*.lan"});
    EXPECT_TRUE(named.win_inet.enabled);
    EXPECT_TRUE(named.win_inet.auto_config_url_present);
    EXPECT_TRUE(named.win_inet.bypass_present);
    EXPECT_EQ(named.win_http.access_type, "unknown");
    EXPECT_TRUE(named.win_http.enabled);
    // Nothing of what was read is kept.
    const auto text = proxy_environment_value(named).dump();
    for (const char* secret : {"wpad", "proxy.example", "<local>", "*.lan"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

TEST_F(ProxyEnvironment, EnvironmentVariables) {
    ::setenv("HTTP_PROXY", "   ", 1);
    ::setenv("http_proxy", "http://127.0.0.1:3128", 1);
    ::setenv("https_proxy", "\xff\xfe", 1);  // not valid text: not set
    ::setenv("NO_PROXY", " ", 1);
    ::setenv("no_proxy", "10.0.0.0/8", 1);
    // HTTP_PROXY is blank here, yet the flag is true because http_proxy is looked at too. The
    // no-proxy pair follows another rule, checked below.
    auto p = collect({}, {1, "", ""});
    EXPECT_TRUE(p.env.http_proxy_present);
    EXPECT_FALSE(p.env.https_proxy_present);
    EXPECT_FALSE(p.env.all_proxy_present);
    // A blank NO_PROXY hides no_proxy.
    EXPECT_EQ(p.env.no_proxy_entry_count, 0u);
    EXPECT_FALSE(p.env.no_proxy_present);
    EXPECT_FALSE(p.env.no_proxy_has_private_bypass);

    ::setenv("NO_PROXY", "localhost,;  ,example.com", 1);
    // The list splits into "localhost", "", "  " and "example.com"; the two blank pieces are
    // dropped, so the count is 2. One private entry, localhost, is enough for the bypass flag.
    auto listed = collect({}, {1, "", ""});
    EXPECT_EQ(listed.env.no_proxy_entry_count, 2u);
    EXPECT_TRUE(listed.env.no_proxy_has_private_bypass);
    EXPECT_EQ(proxy_environment_value(listed)["env"]["noProxyEntryCount"], 2);
}

TEST(NoProxyEntries, SplitTrimmedWithoutEmptyPieces) {
    EXPECT_EQ(split_no_proxy_entries(" localhost , ; ;10.0.0.0/8;"),
              (std::vector<std::string>{"localhost", "10.0.0.0/8"}));
    EXPECT_TRUE(split_no_proxy_entries(" ,; ").empty());
}

TEST(NoProxyEntries, PrivateEntries) {
    // Case, outer blanks and double quotes do not matter. For 172 addresses the second number must
    // lie in 16 to 31 and is read as a number, so "016" counts as 16 and "+20" as 20.
    for (const char* entry : {"LOCALHOST", "::1", "10.1.2.3", "\"192.168.0.0/16\"", " 169.254.10.1 ", "172.16.0.1",
                              "172.31.255.255", "172.016.0.1", "172.+20.0.1", "127.0.0.0/8", "172.16.0.0/12"}) {
        EXPECT_TRUE(is_private_no_proxy_entry(entry)) << entry;
    }
    for (const char* entry : {"172.15.0.1", "172.32.0.1", "172.16/12", "127.0.0.2", "*.corp.example", "172.256.0.1",
                              "172.+.0.1", "1720.16.0.1", "example.com"}) {
        EXPECT_FALSE(is_private_no_proxy_entry(entry)) << entry;
    }
}

}  // namespace
}  // namespace pyrrox::windows_native
