// The demo's outside world as pyrrox-demo takes it: every endpoint of the
// world's table accepted by the client's hooks (a refusal would end the demo
// client at its start), and the echo services answering the caller's address.
#include <gtest/gtest.h>

#include <httplib.h>

#include "foundation/diagnostic_endpoints.h"
#include "support/loopback_world.h"

namespace pyrrox::testing {
namespace {

TEST(LoopbackWorld, TheDemoClientTakesEveryEndpointOfItsWorld) {
    const ScopedDiagnosticEndpoints restore(diagnostic_endpoints());
    const TestCertificates certificates = make_test_certificates(loopback_world_host_names());
    const DiagnosticEndpoints world = loopback_world_endpoints(22190, certificates.ca_pem);
    for (std::size_t i = 0; i < kDiagnosticEndpointCount; ++i) {
        const auto endpoint = static_cast<DiagnosticEndpoint>(i);
        SCOPED_TRACE(std::string(diagnostic_endpoint_name(endpoint)));
        ASSERT_FALSE(world.url(endpoint).empty());
        EXPECT_TRUE(set_diagnostic_endpoint_for_tests(endpoint, world.url(endpoint)));
    }
    EXPECT_TRUE(set_diagnostic_root_for_tests(world.extra_root_pem));
    EXPECT_EQ(diagnostic_endpoints().urls, world.urls);
    // The echoes on the three ports after the service's.
    EXPECT_EQ(world.url(DiagnosticEndpoint::Ipv4EchoJson), "https://echo4.pyrrox.localhost:22191/?format=json");
    EXPECT_EQ(world.url(DiagnosticEndpoint::Ipv6EchoText), "https://echo6.pyrrox.localhost:22192/");
    EXPECT_EQ(world.url(DiagnosticEndpoint::SpeedTestServiceApi),
              "https://speed.pyrrox.localhost:22193/netflix/speedtest/v2");
}

TEST(LoopbackWorld, TheEchoesAnswerTheCallersAddress) {
    FakePublicServices services(loopback_world_services_on_free_ports());
    httplib::SSLClient direct("127.0.0.1", services.port(PublicService::Ipv4EchoJson));
    direct.enable_server_certificate_verification(false);  // what it answers is the point here
    auto json = direct.Get("/?format=json");
    ASSERT_TRUE(json) << httplib::to_string(json.error());
    EXPECT_EQ(json->body, "{\"ip\":\"127.0.0.1\"}");
    auto text = direct.Get("/ip");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->body, "127.0.0.1\n");
    EXPECT_EQ(services.callers(PublicService::Ipv4EchoIpPath), std::vector<std::string>{"127.0.0.1"});
    if (!services.ipv6_echo_running()) return;  // no IPv6 loopback here: the world runs no IPv6 echo
    httplib::SSLClient six("::1", services.port(PublicService::Ipv6EchoText));
    six.enable_server_certificate_verification(false);  // its certificate names 127.0.0.1 and the world's names
    auto answer = six.Get("/");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->body, "::1\n");
}

}  // namespace
}  // namespace pyrrox::testing
