// The service endpoint: what a configured base address becomes, and the test
// hooks that take only https on 127.0.0.1, only before the endpoint is read.
#include "foundation/service_endpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/test_switches.h"

namespace pyrrox {
namespace {

// Cleaning goes further than one slash: two are removed as well, the host becomes lower case, and
// the default port 443 is left out of base_url but still given in port. Port 8443 stays in both,
// and a path such as /v1 stays in base_url without reaching host.
TEST(ServiceEndpoint, ConfiguredAddressesLoseTheirTrailingSlash) {
    struct Case {
        std::string configured, base_url, host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"https://api.pyrrox.example", "https://api.pyrrox.example", "api.pyrrox.example", 443},
        {"https://api.pyrrox.example/", "https://api.pyrrox.example", "api.pyrrox.example", 443},
        {"https://API.Pyrrox.Example:443//", "https://api.pyrrox.example", "api.pyrrox.example", 443},
        {"https://api.pyrrox.example:8443/", "https://api.pyrrox.example:8443", "api.pyrrox.example", 8443},
        {"https://api.pyrrox.example/v1/", "https://api.pyrrox.example/v1", "api.pyrrox.example", 443},
    };
    for (const auto& c : cases) {
        ServiceEndpoint endpoint = service_endpoint_from(c.configured);
        EXPECT_EQ(endpoint.base_url, c.base_url) << c.configured;
        EXPECT_EQ(endpoint.host, c.host) << c.configured;
        EXPECT_EQ(endpoint.port, c.port) << c.configured;
        EXPECT_EQ(endpoint.extra_root_pem, "") << c.configured;
    }
}

TEST(ServiceEndpoint, TestHooksRefuseAnythingButHttpsOnTheLoopbackAddress) {
    // The check goes by the literal address, so the name localhost, a neighbouring loopback
    // address and the IPv6 loopback are refused too. User info, a path, a query or a fragment also
    // rules out an address that would otherwise pass.
    for (const char* url : {"http://127.0.0.1", "https://localhost", "https://127.0.0.2", "https://[::1]",
                            "https://u@127.0.0.1", "https://u:p@127.0.0.1", "https://127.0.0.1/api",
                            "https://127.0.0.1/?x", "https://127.0.0.1/#f", "https://api.pyrrox.example",
                            "127.0.0.1:8443", ""}) {
        auto set = set_service_endpoint_for_tests(url);
        ASSERT_FALSE(set) << url;
        EXPECT_EQ(set.error(), std::string("the service endpoint for tests must be https on 127.0.0.1: ") + url);
    }
    // The last text opens with the right marker and is still refused: 64 x 1024 filler characters
    // follow it and no end marker.
    for (const std::string& pem : {std::string(), std::string("not a certificate"),
                                   "-----BEGIN CERTIFICATE-----" + std::string(64 * 1024, 'A')}) {
        auto set = set_service_root_for_tests(pem);
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error(), "the trusted root for tests is not a PEM certificate");
    }
}

// Through the test settings of the command line, as the GUI role takes them.
TEST(ServiceEndpoint, TestSettingsApplyOnlyBeforeTheFirstRead) {
    // Makes the two setting names known, so it has to run before any switches are applied.
    register_service_endpoint_test_settings();
    // The body is too short for a real certificate; the text only has to pass the setter and come
    // back unchanged in extra_root_pem.
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    // Builds a command line in which each setting follows its own --test-setting, so two settings
    // make six entries.
    auto switches = [](std::vector<std::string> settings) {
        std::vector<std::string> line{"pyrrox", "--test-automation"};
        for (auto& setting : settings) {
            line.push_back("--test-setting");
            line.push_back(std::move(setting));
        }
        return platform::apply_test_switches(line);
    };
    if (!platform::test_automation_built()) {
        EXPECT_EQ(switches({"service.endpoint=https://127.0.0.1:8443/"}).error(),
                  "test automation is not available in this build");
        GTEST_SKIP() << "test automation is not compiled into this build";
    }
    EXPECT_EQ(switches({"service.endpoint=https://example.com/"}).error(),
              "test setting refused: service.endpoint: the service endpoint for tests must be https on 127.0.0.1: "
              "https://example.com/");
    // The refusal above did not fix the endpoint, so valid settings are still taken. Nothing else
    // in this process may have called service_endpoint() before this point, or they would be
    // refused as too late.
    ASSERT_TRUE(switches({"service.endpoint=https://127.0.0.1:8443/", "service.root=" + pem}));
    // This first read fixes the endpoint; the reference is kept to show later that the same object
    // is returned, unchanged.
    const ServiceEndpoint& endpoint = service_endpoint();
    EXPECT_EQ(endpoint.base_url, "https://127.0.0.1:8443");
    EXPECT_EQ(endpoint.host, "127.0.0.1");
    EXPECT_EQ(endpoint.port, 8443);
    EXPECT_EQ(endpoint.extra_root_pem, pem);

    EXPECT_EQ(switches({"service.endpoint=https://127.0.0.1:9443"}).error(),
              "test setting refused: service.endpoint: the service endpoint is already in use");
    EXPECT_EQ(set_service_root_for_tests(pem).error(), "the service endpoint is already in use");
    EXPECT_EQ(&service_endpoint(), &endpoint);
    EXPECT_EQ(service_endpoint().base_url, "https://127.0.0.1:8443");
}

}  // namespace
}  // namespace pyrrox
