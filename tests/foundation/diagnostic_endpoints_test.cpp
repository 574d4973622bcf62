// The diagnostics' endpoint table: the test addresses it takes, the scoped
// hook of unit tests, the test settings, and the IPv6 egress detection, the
// connectivity probe and the self test's speed-test service asking its entries.
#include "foundation/diagnostic_endpoints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/test_switches.h"
#include "services/diagnostics/proxy_diagnostics/connectivity_probe.h"
#include "services/diagnostics/self_test/speed_test_measurement.h"
#include "services/network/ipv6_egress/public_probe.h"

namespace pyrrox {
namespace {

// A PEM frame around a four-character body. The root setting in the last test accepts it, and
// these tests compare it as text without opening a connection, so it need not hold a whole
// certificate.
const std::string kPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

// The setter changes the table that diagnostic_endpoints() reads for the whole process, and
// nothing here puts the old address back. Each accepted address replaces the one before it, so
// Ipv4EchoText still holds the echo4.localhost address when this test ends, and later tests must
// not expect its built value.
TEST(DiagnosticEndpoints, TestAddressesAreHttpsOnLoopbackOrATestHost) {
    for (const char* url : {"https://127.0.0.1:8443/?format=json", "https://echo.test:9443/ip", "https://a.b.test/",
                            "https://echo4.localhost:22191/"}) {
        EXPECT_TRUE(set_diagnostic_endpoint_for_tests(DiagnosticEndpoint::Ipv4EchoText, url)) << url;
        EXPECT_EQ(diagnostic_endpoints().url(DiagnosticEndpoint::Ipv4EchoText), url);
    }
    for (const char* url : {"http://127.0.0.1/", "https://127.0.0.2/", "https://localhost/", "https://.localhost/",
                            "https://echo.localhost.example/", "https://echo.example/",
                            "https://echo.test.example/", "https://.test/", "https://u@echo.test/",
                            "https://echo.test/#f", "echo.test", ""}) {
        // The refusals go to Ipv4EchoJson, not to the entry set above. The comparison with the
        // built table after the loop therefore shows that a refused address leaves the entry
        // unchanged, provided that no earlier test in the process has set it.
        auto set = set_diagnostic_endpoint_for_tests(DiagnosticEndpoint::Ipv4EchoJson, url);
        ASSERT_FALSE(set) << url;
        // The message ends with the address exactly as given, so for the empty string it stops
        // after the colon and the space.
        EXPECT_EQ(set.error(),
                  std::string("a diagnostic endpoint for tests must be https on 127.0.0.1, a .test or a .localhost host: ") + url);
    }
    EXPECT_EQ(diagnostic_endpoints().url(DiagnosticEndpoint::Ipv4EchoJson),
              built_diagnostic_endpoints().url(DiagnosticEndpoint::Ipv4EchoJson));
    // The extra root is checked as well: text without a PEM frame is refused, while kPem is
    // accepted as a setting in the last test.
    EXPECT_FALSE(set_diagnostic_root_for_tests("not a certificate"));
}

TEST(DiagnosticEndpoints, OriginEndpointsTakeAHostAndAPortOnly) {
    // Both entries must still hold their built addresses when the loop reaches them, so a test
    // that sets either one has to run after this one.
    for (const auto endpoint : {DiagnosticEndpoint::SpeedTestDownload, DiagnosticEndpoint::VideoConnectivity}) {
        EXPECT_EQ(diagnostic_endpoints().url(endpoint), built_diagnostic_endpoints().url(endpoint));
        for (const char* url : {"https://127.0.0.1:8443", "https://speed.test/", "https://video.test:9443/"}) {
            EXPECT_TRUE(set_diagnostic_endpoint_for_tests(endpoint, url)) << url;
            EXPECT_EQ(diagnostic_endpoints().url(endpoint), url);
        }
        // On an allowed host, a path or a query is enough for a refusal, even the bare ?x that
        // follows the host without a slash. The last two fail the general rule on scheme and host.
        for (const char* url : {"https://speed.test/__down", "https://speed.test/?bytes=1", "https://speed.test?x",
                                "http://127.0.0.1:8443", "https://speed.example"})
            EXPECT_FALSE(set_diagnostic_endpoint_for_tests(endpoint, url)) << url;
    }
    EXPECT_EQ(diagnostic_endpoint_name(DiagnosticEndpoint::SpeedTestDownload), "speed_test_download");
    EXPECT_EQ(diagnostic_endpoint_name(DiagnosticEndpoint::VideoConnectivity), "video_connectivity");
    // The limit to host and port belongs to the origin endpoints: an echo endpoint takes the path
    // /ip.
    EXPECT_TRUE(set_diagnostic_endpoint_for_tests(DiagnosticEndpoint::Ipv4EchoIpPath, "https://echo.test/ip"));
}

TEST(DiagnosticEndpoints, TheSpeedTestServiceTakesItsFixedPaths) {
    // Three path rules side by side. The page takes an empty path or a single slash, the API takes
    // exactly /netflix/speedtest/v2 (a closing slash or a query is refused), and the connectivity
    // site takes a path and a query of its own as long as scheme and host pass.
    const struct {
        DiagnosticEndpoint endpoint;
        std::vector<const char*> taken, refused;
    } cases[] = {
        {DiagnosticEndpoint::SpeedTestServicePage,
         {"https://speed.test/", "https://speed.test:8443", "https://127.0.0.1:9/"},
         {"https://speed.test/index.html", "https://speed.test/?x=1", "http://speed.test/"}},
        {DiagnosticEndpoint::SpeedTestServiceApi,
         {"https://api.speed.test/netflix/speedtest/v2", "https://127.0.0.1:9/netflix/speedtest/v2"},
         {"https://api.speed.test/", "https://api.speed.test/netflix/speedtest/v2?token=a",
          "https://api.speed.test/netflix/speedtest/v2/", "https://api.speed.example/netflix/speedtest/v2"}},
        {DiagnosticEndpoint::ConnectivityGithub, {"https://code.test/api?x=1", "https://127.0.0.1:9/"},
         {"http://code.test/", "https://code.example/"}},
    };
    for (const auto& c : cases) {
        for (const char* url : c.taken) EXPECT_TRUE(set_diagnostic_endpoint_for_tests(c.endpoint, url)) << url;
        for (const char* url : c.refused) EXPECT_FALSE(set_diagnostic_endpoint_for_tests(c.endpoint, url)) << url;
    }
}

TEST(DiagnosticEndpoints, ScopedTableIsInForceOnlyWhileItLives) {
    // A copy of the whole table, taken because earlier tests in the same process may have left
    // their own addresses in it. What has to come back is this state, not the built one.
    const DiagnosticEndpoints before = diagnostic_endpoints();
    {
        DiagnosticEndpoints table;
        table.url(DiagnosticEndpoint::Ipv6EchoJson) = "https://127.0.0.1:1/?format=json";
        table.url(DiagnosticEndpoint::Ipv6EchoText) = "https://127.0.0.1:2/";
        table.extra_root_pem = kPem;
        // The table is in force from here to the end of the block. It is declared before the
        // scoped object, so it is destroyed after it.
        ScopedDiagnosticEndpoints scoped(table);
        EXPECT_EQ(diagnostic_endpoints().urls, table.urls);
        // The IPv6 egress detection asks the table's pair, with its root.
        const auto settings = ipv6_egress::build_probe_settings();
        // The order counts: the JSON address comes first, then the text address.
        EXPECT_EQ(settings.endpoints,
                  (std::vector<std::string>{"https://127.0.0.1:1/?format=json", "https://127.0.0.1:2/"}));
        EXPECT_EQ(settings.extra_root_pem, kPem);
        // The connectivity sites and the speed-test service are the table's.
        EXPECT_EQ(proxy_diagnostics::build_connectivity_sites().extra_root_pem, kPem);
        EXPECT_EQ(proxy_self_test::speed_test_service_endpoints().extra_root_pem, kPem);
    }
    // The scoped object has ended with the block, so the table read here must equal the copy in
    // both its addresses and its root.
    EXPECT_EQ(diagnostic_endpoints().urls, before.urls);
    EXPECT_EQ(diagnostic_endpoints().extra_root_pem, before.extra_root_pem);
}

TEST(DiagnosticEndpoints, TestSettingsNameEachEndpoint) {
    // Registration comes before any switch is applied, so that the setting names used below are
    // known by then.
    register_diagnostic_endpoint_test_settings();
    // Builds a command line and applies it. One setting a=b becomes: pyrrox, --test-automation,
    // --test-setting, a=b. The vector is taken by value so that its strings can be moved into the
    // line.
    auto switches = [](std::vector<std::string> settings) {
        std::vector<std::string> line{"pyrrox", "--test-automation"};
        for (auto& setting : settings) {
            line.push_back("--test-setting");
            line.push_back(std::move(setting));
        }
        return platform::apply_test_switches(line);
    };
    // The skip stands before the first use of the switches, because the results expected below
    // need a build that has test automation.
    if (!platform::test_automation_built()) GTEST_SKIP() << "test automation is not compiled into this build";
    // The error is put together from a fixed start, the name of the setting and the setter's own
    // message, so a change to the setter's wording breaks this test too.
    EXPECT_EQ(switches({"diagnostics.ipv4_echo_json=https://echo.example/"}).error(),
              "test setting refused: diagnostics.ipv4_echo_json: a diagnostic endpoint for tests must be https on "
              "127.0.0.1, a .test or a .localhost host: https://echo.example/");
    // Several values contain an equals sign of their own. In diagnostics.ipv4_echo_json the name
    // ends at the first one, and ?format=json stays part of the address, as the table shows below.
    // The root passes through with its line breaks intact.
    ASSERT_TRUE(switches({"diagnostics.ipv4_echo_json=https://127.0.0.1:9/?format=json",
                          "diagnostics.ipv4_echo_ip_path=https://echo.test/ip",
                          "diagnostics.ipv4_echo_text=https://echo.test/", "diagnostics.ipv6_echo_json=https://v6.test/?format=json",
                          "diagnostics.ipv6_echo_text=https://v6.test/", "diagnostics.root=" + kPem,
                          "diagnostics.speed_test_service_page=https://speed.test/",
                          "diagnostics.speed_test_service_api=https://api.speed.test/netflix/speedtest/v2",
                          "diagnostics.connectivity_taobao=https://shop.test/",
                          "diagnostics.connectivity_bing=https://search.test/",
                          "diagnostics.connectivity_github=https://code.test/api",
                          "diagnostics.connectivity_google=https://127.0.0.1:7/"}));
    const auto table = diagnostic_endpoints();
    EXPECT_EQ(table.url(DiagnosticEndpoint::Ipv4EchoJson), "https://127.0.0.1:9/?format=json");
    EXPECT_EQ(table.url(DiagnosticEndpoint::Ipv4EchoIpPath), "https://echo.test/ip");
    EXPECT_EQ(table.url(DiagnosticEndpoint::Ipv4EchoText), "https://echo.test/");
    EXPECT_EQ(table.url(DiagnosticEndpoint::Ipv6EchoJson), "https://v6.test/?format=json");
    EXPECT_EQ(table.url(DiagnosticEndpoint::Ipv6EchoText), "https://v6.test/");
    EXPECT_EQ(table.extra_root_pem, kPem);
    const auto sites = proxy_diagnostics::build_connectivity_sites();
    // Stops the test on a wrong count, since the loop below indexes the sites by the positions of
    // the four expected ones. It also fixes their order: taobao, bing, github, google.
    ASSERT_EQ(sites.sites.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> named{{"taobao", "https://shop.test/"},
                                                                 {"bing", "https://search.test/"},
                                                                 {"github", "https://code.test/api"},
                                                                 {"google", "https://127.0.0.1:7/"}};
    for (std::size_t i = 0; i < named.size(); ++i) {
        EXPECT_EQ(sites.sites[i].key, named[i].first);
        EXPECT_EQ(sites.sites[i].url, named[i].second);
    }
    const auto service = proxy_self_test::speed_test_service_endpoints();
    EXPECT_EQ(service.page_url, "https://speed.test/");
    EXPECT_EQ(service.api_url, "https://api.speed.test/netflix/speedtest/v2");
}

}  // namespace
}  // namespace pyrrox
