// The fallback route through the stand-in kernel's HTTP listener on
// 127.0.0.1:22109 (a direct outbound to the fake account service): used when
// the direct route fails, alone when too little time is left for the direct
// route, and never after a failure that no other route would mend.
#include <gtest/gtest.h>

#include <thread>

#include "kernel/kernel_harness.h"
#include "services/account/api_request/request_construction.h"
#include "services/account/api_request/route_attempts.h"
#include "support/fake_account_service.h"
#include "support/fake_time.h"
#include "support/manual_diagnostics_double.h"
#include "support/temp_machine.h"

namespace pyrrox::api_request {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kFallbackPath = "/api/v1/passport/comm/checkAppUpdate";

// How many times the kernel's log shows a connection to `destination`; waits
// up to 2 s for `at_least` of them.
std::size_t kernel_connections_to(const testing::RunningKernel& kernel, const std::string& destination,
                                  std::size_t at_least) {
    const std::string line = "inbound connection to " + destination;
    std::size_t count = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string log = kernel.log();
        count = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) ++count;
        if (count >= at_least) break;
        std::this_thread::sleep_for(50ms);
    }
    return count;
}

TEST(RouteFallbackThroughTheKernel, DirectFailuresSkipsAndFinalFailures) {
    testing::TempMachine machine;
    testing::TempDir dir;
    testing::FakeAccountService service;
    service.use_as_service_endpoint();
    const testing::Document direct = testing::Document::array({{{"type", "direct"}, {"tag", "direct"}}});
    testing::RunningKernel kernel(
        dir, testing::listener_document(dir, 22108, 22109, direct, testing::Document::array(), "direct", "info"),
        22109);
    testing::ManualDiagnosticsDoubleScope diagnostics;
    // Fresh clients for each case, so that each proxy route opens its own
    // tunnel (and the kernel logs it) instead of reusing the last one.
    std::vector<std::unique_ptr<ServiceHttpClients>> kept;
    auto fresh_services = [&] {
        RouteAttemptServices services;
        auto built = build_service_http_clients();
        if (!built) {
            ADD_FAILURE() << built.error();
            return services;
        }
        kept.push_back(std::move(built).value());
        services.clients = kept.back().get();
        return services;
    };

    const std::string destination = "127.0.0.1:" + std::to_string(service.port());
    RouteAttemptRequest request;
    request.plan = {{2, RequestRouteDecision::AllowDirect}, {2, RequestRouteDecision::AllowProxy}};
    request.target_url = resolve_api_url(kFallbackPath);
    request.log_url = redact_url(request.target_url);
    request.method = "GET";
    request.context.service_origin = true;

    {
        SCOPED_TRACE("both direct attempts reset");
        service.reset_next_connections(2);
        auto services = fresh_services();
        testing::FakeTime time;
        auto reply = run_route_attempts(request, RequestDeadline(time.steady_now(), time, time), services);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->attempts, 3u);
        ASSERT_TRUE(reply->last_error);
        EXPECT_EQ(reply->last_error->find("native-request"), std::string::npos) << *reply->last_error;
        EXPECT_EQ(service.requests_to(std::string(kFallbackPath)).size(), 1u);
        EXPECT_EQ(service.connections(), 3);  // two reset, one through the kernel
        EXPECT_EQ(kernel_connections_to(kernel, destination, 1), 1u) << kernel.log();
        EXPECT_TRUE(diagnostics->events.empty());
    }
    {
        SCOPED_TRACE("8.5 s gone: only the proxy route");
        auto services = fresh_services();
        testing::FakeTime time;
        const RequestDeadline deadline(time.steady_now(), time, time);
        time.advance(8500ms);
        auto reply = run_route_attempts(request, deadline, services);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->attempts, 1u);
        EXPECT_FALSE(reply->last_error);
        EXPECT_EQ(kernel_connections_to(kernel, destination, 2), 2u) << kernel.log();
        EXPECT_EQ(service.connections(), 4);  // no direct connection beside it
        EXPECT_EQ(service.requests_to(std::string(kFallbackPath)).size(), 2u);
    }
    {
        SCOPED_TRACE("a header no route can send");
        auto broken = request;
        broken.context.headers = {{"bad name", "x"}};
        auto services = fresh_services();
        testing::FakeTime time;
        auto reply = run_route_attempts(broken, RequestDeadline(time.steady_now(), time, time), services);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "native-request-send: invalid HTTP header name");
        EXPECT_EQ(kernel_connections_to(kernel, destination, 3), 2u) << kernel.log();
        EXPECT_EQ(service.requests_to(std::string(kFallbackPath)).size(), 2u);
        EXPECT_EQ(service.connections(), 4);
        auto lock = diagnostics->lock();
        ASSERT_EQ(diagnostics->events.size(), 1u);
        EXPECT_EQ(diagnostics->events[0].details["action"], "AllowDirect");
        EXPECT_EQ(diagnostics->events[0].details["attempt"], 1);
    }
    EXPECT_EQ(kernel.stop(), 0) << kernel.err();
}

}  // namespace
}  // namespace pyrrox::api_request
