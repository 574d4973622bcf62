// The API section: the host list (repeats, order, non-text elements, the
// endpoint's host as the default), each lookup check through the fixed-table
// resolver (literals answered without it), latencies on the fake clock, and
// the direct GET against loopback HTTPS servers: statuses, failures, the
// limit, and no proxy taken from the environment.
#include "services/diagnostics/sections/api_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json/text_reader.h"
#include "section_network_double.h"
#include "support/local_servers.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_sections {
namespace api_section_test {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using json::Value;
using pyrrox::testing::FakeTime;
using testing::FixedTableResolver;
using testing::table_network;

Value parsed(const char* text) { return *json::parse(text); }

std::vector<std::string> names_of(const DiagnosticSection& section) {
    std::vector<std::string> names;
    for (const DiagnosticCheckResult& item : section.items) names.push_back(item.name);
    return names;
}

// A GET double that answers `status` and remembers the request.
struct RecordedGet {
    std::vector<StatusRequest> requests;
    long status = 404;
};

SectionNetwork recorded_network(std::shared_ptr<FixedTableResolver> resolver, RecordedGet& get,
                                const std::string& base = "https://127.0.0.1:9") {
    SectionNetwork network = table_network(std::move(resolver), base);
    network.get = [&get](const StatusRequest& request) -> Result<long> {
        get.requests.push_back(request);
        return get.status;
    };
    return network;
}

TEST(ApiSectionHosts, ControlPlaneTextsSortedOnceElseTheEndpointsHost) {
    const ServiceEndpoint endpoint = service_endpoint_from("https://127.0.0.1:9");
    const struct {
        const char* settings;
        std::vector<std::string> hosts;
    } rows[] = {
        {R"({"controlPlaneDirectDomains": ["node.test", "empty.test", "node.test", 5, "Broken.test"]})",
         {"Broken.test", "empty.test", "node.test"}},
        {R"({"controlPlaneDirectDomains": "node.test"})", {"127.0.0.1"}},
        {R"({"controlPlaneDirectDomains": [5, null]})", {"127.0.0.1"}},
        {"null", {"127.0.0.1"}},
        {R"({"controlPlaneDirectDomains": [" node.test", ""]})", {"", " node.test"}},
    };
    for (const auto& row : rows) EXPECT_EQ(api_lookup_hosts(parsed(row.settings), endpoint), row.hosts) << row.settings;
}

TEST(ApiSection, OneCheckPerHostThenTheRequestTheTraceAndTheCacheObservation) {
    auto resolver = std::make_shared<FixedTableResolver>();
    RecordedGet get;
    FakeTime time;
    // Every lookup takes 7 ms of the fake clock.
    resolver->on_lookup = [&time] { time.advance(std::chrono::milliseconds(7)); };
    RunnerInput input;
    input.settings = parsed(
        R"({"controlPlaneDirectDomains": ["node.test", "broken.test", "empty.test", "node.test", 5, "127.0.0.1",
            "[::1]"]})");
    input.session_diagnostics = parsed(R"({"status": "collected", "events": 3})");
    input.cache_clear = parsed(R"({"phase": "idle"})");
    const DiagnosticSection section = build_api_section(input, recorded_network(resolver, get), time);

    EXPECT_EQ(names_of(section), (std::vector<std::string>{"127.0.0.1", "[::1]", "broken.test", "empty.test",
                                                           "node.test", "https://127.0.0.1:9",
                                                           "native-session-trace", "cache-clear-maintenance"}));
    // The literals never reach the resolver; each name is asked once.
    EXPECT_EQ(resolver->asked, (std::vector<std::string>{"broken.test", "empty.test", "node.test"}));
    const auto& items = section.items;
    EXPECT_EQ(items[0].status, DiagnosticStatus::Pass);
    EXPECT_EQ(items[0].details, parsed(R"({"host": "127.0.0.1", "answers": ["127.0.0.1"], "latencyMs": 0})"));
    EXPECT_EQ(items[1].details, parsed(R"({"host": "[::1]", "answers": ["::1"], "latencyMs": 0})"));
    EXPECT_EQ(items[2].status, DiagnosticStatus::Fail);
    EXPECT_EQ(items[2].message, std::string("System DNS resolution failed: ") + testing::kBrokenLookupText);
    EXPECT_EQ(items[2].details, parsed(R"({"host": "broken.test", "latencyMs": 7})"));
    EXPECT_EQ(items[3].status, DiagnosticStatus::Warn);
    EXPECT_EQ(items[3].message, "System DNS returned no A/AAAA answers");
    EXPECT_EQ(items[3].details, parsed(R"({"host": "empty.test", "answers": [], "latencyMs": 7})"));
    EXPECT_EQ(items[4].message, "System DNS resolved successfully");
    EXPECT_EQ(items[4].details, parsed(R"({"host": "node.test", "answers": ["127.0.0.1", "::1"], "latencyMs": 7})"));

    ASSERT_EQ(get.requests.size(), 1u);
    EXPECT_EQ(get.requests[0].url, "https://127.0.0.1:9");
    EXPECT_EQ(get.requests[0].limit, kDirectRequestLimit);
    EXPECT_EQ(items[5].status, DiagnosticStatus::Pass);
    EXPECT_EQ(items[5].message, "Direct HTTP response status 404");
    EXPECT_EQ(items[5].details, parsed(R"({"url": "https://127.0.0.1:9", "status": 404, "latencyMs": 0})"));
    EXPECT_EQ(items[6].status, DiagnosticStatus::Pass);
    EXPECT_EQ(items[6].details, input.session_diagnostics);
    EXPECT_EQ(items[7].status, DiagnosticStatus::Skipped);
    EXPECT_EQ(items[7].message, "Cache maintenance observation only; inspect phase/errorCode, not network health");
    EXPECT_EQ(items[7].details, input.cache_clear);
    EXPECT_EQ(section.key, "api");
    EXPECT_EQ(section.title, "API Diagnostics");
    EXPECT_EQ(section.status, DiagnosticStatus::Fail);
    EXPECT_EQ(section.duration_ms, 21u);
}

TEST(ApiSection, TheEndpointsHostByDefaultAndTheTraceOnlyOnTheExactWord) {
    auto resolver = std::make_shared<FixedTableResolver>();
    RecordedGet get;
    get.status = 503;
    FakeTime time;
    for (const char* trace : {R"({"status": "Collected"})", R"("collected")", "null"}) {
        RunnerInput input;
        input.session_diagnostics = parsed(trace);
        const DiagnosticSection section =
            build_api_section(input, recorded_network(resolver, get, "https://node.test:8443/base/"), time);
        EXPECT_EQ(names_of(section), (std::vector<std::string>{"node.test", "https://node.test:8443",
                                                               "native-session-trace", "cache-clear-maintenance"}));
        EXPECT_EQ(section.items[1].status, DiagnosticStatus::Warn);
        EXPECT_EQ(section.items[1].message, "Direct HTTP response status 503");
        EXPECT_EQ(section.items[2].status, DiagnosticStatus::Limited) << trace;
        EXPECT_EQ(section.items[2].message,
                  "No native session trace is available in this process; reproduce login before exporting");
        EXPECT_EQ(section.items[2].details, input.session_diagnostics);
        EXPECT_EQ(section.items[3].details, Value(nullptr));
        EXPECT_EQ(section.status, DiagnosticStatus::Warn);
    }
    EXPECT_EQ(get.requests.back().url, "https://node.test:8443");
}

// The real GET against loopback HTTPS servers of a throwaway CA.
class ApiSectionRequest : public ::testing::Test {
protected:
    DiagnosticCheckResult request_check(const std::string& base, std::chrono::milliseconds limit,
                                        const std::string& root) {
        auto resolver = std::make_shared<FixedTableResolver>();
        SectionNetwork network = table_network(resolver, base);
        network.endpoint.extra_root_pem = root;
        network.request_limit = limit;
        const DiagnosticSection section = build_api_section(RunnerInput{}, network, time_);
        EXPECT_EQ(section.items[0].name, "127.0.0.1");
        return section.items.at(1);
    }

    pyrrox::testing::TempMachine machine_;
    pyrrox::testing::TempDir dir_;
    FakeTime time_;
    const pyrrox::testing::TestCertificates certificates_ = pyrrox::testing::make_test_certificates();
    const pyrrox::testing::ServerTlsFiles tls_ = pyrrox::testing::write_server_tls_files(certificates_, dir_);
};

TEST_F(ApiSectionRequest, TheStatusBelowFiveHundredPassesFromItWarns) {
    std::atomic<int> gets{0};
    std::string user_agent;
    pyrrox::testing::LocalHttpServer server(
        [&](httplib::Server& routes) {
            routes.Get("/", [&](const httplib::Request& request, httplib::Response& response) {
                ++gets;
                user_agent = request.get_header_value("User-Agent");
                response.status = 404;
                response.set_content(std::string(1 << 20, 'x'), "text/plain");
            });
            routes.Get("/busy", [](const httplib::Request&, httplib::Response& response) { response.status = 503; });
        },
        tls_);
    const std::string base = "https://127.0.0.1:" + std::to_string(server.port());
    const DiagnosticCheckResult found = request_check(base, kDirectRequestLimit, certificates_.ca_pem);
    EXPECT_EQ(found.status, DiagnosticStatus::Pass);
    EXPECT_EQ(found.message, "Direct HTTP response status 404");
    EXPECT_EQ(found.details["status"], 404);
    EXPECT_EQ(found.details["url"], base);
    EXPECT_EQ(gets.load(), 1);
    EXPECT_EQ(user_agent, "Pyrrox-Diagnostics/1.0");

    // A base with a path is asked at its authority alone.
    const DiagnosticCheckResult busy = request_check(base + "/busy", kDirectRequestLimit, certificates_.ca_pem);
    EXPECT_EQ(busy.details["url"], base);
    EXPECT_EQ(busy.message, "Direct HTTP response status 404");
}

TEST_F(ApiSectionRequest, ServerErrorsWarn) {
    pyrrox::testing::LocalHttpServer server(
        [](httplib::Server& routes) {
            routes.Get("/", [](const httplib::Request&, httplib::Response& response) { response.status = 503; });
        },
        tls_);
    const DiagnosticCheckResult busy = request_check("https://127.0.0.1:" + std::to_string(server.port()),
                                                     kDirectRequestLimit, certificates_.ca_pem);
    EXPECT_EQ(busy.status, DiagnosticStatus::Warn);
    EXPECT_EQ(busy.message, "Direct HTTP response status 503");
}

TEST_F(ApiSectionRequest, AClosedPortAForeignCertificateAndAHeldAnswerFail) {
    pyrrox::testing::LocalHttpServer server(
        [](httplib::Server& routes) {
            routes.Get("/", [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
        },
        tls_);
    const std::string served = "https://127.0.0.1:" + std::to_string(server.port());
    const std::string other_ca = pyrrox::testing::make_test_certificates().ca_pem;
    // Accepts and never answers the handshake.
    pyrrox::testing::RawListener held([](pyrrox::testing::RawConnection& connection) { connection.stall(); });

    const struct {
        std::string base;
        std::string root;
        std::chrono::milliseconds limit;
    } rows[] = {
        {"https://127.0.0.1:" + std::to_string(pyrrox::testing::closed_port()), certificates_.ca_pem,
         kDirectRequestLimit},
        {served, other_ca, kDirectRequestLimit},
        {served, "", kDirectRequestLimit},
        {"https://127.0.0.1:" + std::to_string(held.port()), certificates_.ca_pem, std::chrono::milliseconds(200)},
    };
    for (const auto& row : rows) {
        const DiagnosticCheckResult check = request_check(row.base, row.limit, row.root);
        EXPECT_EQ(check.status, DiagnosticStatus::Fail) << row.base;
        EXPECT_TRUE(check.message.starts_with("Direct HTTP request failed: ")) << check.message;
        EXPECT_GT(check.message.size(), std::string("Direct HTTP request failed: ").size());
        EXPECT_EQ(check.details, (Value{{"url", row.base}, {"latencyMs", 0}}));
    }
    EXPECT_EQ(held.accepted(), 1);
}

}  // namespace api_section_test
}  // namespace pyrrox::diagnostic_sections
