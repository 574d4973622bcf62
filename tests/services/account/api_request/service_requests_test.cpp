// Built requests through the service's own API client to a local HTTPS server
// that stands for the account service: what arrives is what was built, and a
// redirect is handed back, never followed.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/json/text_reader.h"
#include "foundation/service_endpoint.h"
#include "services/account/api_request/request_construction.h"
#include "services/account/api_request/service_http_clients.h"
#include "support/local_servers.h"
#include "vocabulary/text.h"

namespace pyrrox::api_request {
namespace {

struct Arrived {
    std::string method;
    std::string path;
    std::string query;  // the raw target after "?"
    std::multimap<std::string, std::string> headers;
    std::string body;
};

// The stand-in service, started once per process; the service endpoint and its
// trusted root point at it before anything reads them.
class StandInService {
public:
    static StandInService& get() {
        static StandInService service;
        return service;
    }

    std::optional<Arrived> arrived(const std::string& path) {
        std::lock_guard lock(mutex_);
        auto found = arrived_.find(path);
        if (found == arrived_.end()) return std::nullopt;
        return found->second;
    }

private:
    StandInService() : certificates_(testing::make_test_certificates()) {
        server_ = std::make_unique<testing::LocalHttpServer>(
            [this](httplib::Server& s) {
                auto record = [this](const httplib::Request& req, httplib::Response& res) {
                    Arrived a{req.method, req.path, {}, {}, req.body};
                    if (auto q = req.target.find('?'); q != std::string::npos) a.query = req.target.substr(q + 1);
                    for (const auto& [name, value] : req.headers) a.headers.emplace(text::ascii_lower(name), value);
                    {
                        std::lock_guard lock(mutex_);
                        arrived_[req.path] = std::move(a);
                    }
                    if (req.path == "/moved") {
                        res.status = 302;
                        res.set_header("Location", "/elsewhere");
                        return;
                    }
                    res.set_content(R"({"code":200,"msg":"ok","data":null})", "application/json");
                };
                s.Get(".*", record);
                s.Post(".*", record);
                s.Delete(".*", record);
            },
            testing::write_server_tls_files(certificates_, dir_));
        auto endpoint = set_service_endpoint_for_tests("https://127.0.0.1:" + std::to_string(server_->port()));
        auto root = set_service_root_for_tests(certificates_.ca_pem);
        if (!endpoint || !root) throw std::runtime_error("the service endpoint was read before the test set it");
    }

    testing::TempDir dir_;
    testing::TestCertificates certificates_;
    std::unique_ptr<testing::LocalHttpServer> server_;
    std::mutex mutex_;
    std::map<std::string, Arrived> arrived_;
};

std::string arrived_header(const Arrived& a, const std::string& name) {
    auto found = a.headers.find(name);
    return found == a.headers.end() ? "<absent>" : found->second;
}

// Sends a built request through the API client and gives the status.
long send_to_stand_in(std::string_view method, std::string_view path, const RequestHeaders& headers, std::string_view params) {
    StandInService::get();
    auto clients = service_http_clients();
    EXPECT_TRUE(clients) << clients.error();
    if (!clients) return 0;
    auto request = build_service_request(method, resolve_api_url(path), headers,
                                         json::parse(params).value().get<RequestParams>());
    EXPECT_TRUE(request) << request.error();
    if (!request) return 0;
    auto response = (*clients)->api->send(*request);
    EXPECT_TRUE(response) << response.failure().message;
    if (!response) return 0;
    for (;;) {  // the whole body, so the connection goes back to the pool
        auto chunk = response->next_chunk();
        if (!chunk || chunk->kind == http::Chunk::Kind::End) break;
    }
    return response->status();
}

const RequestHeaders kDefaults{{"app", "win32"}, {"lang", "zh-CN"}, {"version", "1.1.145"}};

TEST(ServiceRequests, AGetCarriesItsHeadersAndItsQuery) {
    ASSERT_EQ(send_to_stand_in("GET", "/miniapi/user/info", kDefaults, R"({"token":"t k","page":1,"none":null})"), 200);
    auto a = StandInService::get().arrived("/miniapi/user/info");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->method, "GET");
    EXPECT_EQ(a->query, "page=1&token=t+k");
    EXPECT_EQ(arrived_header(*a, "app"), "win32");
    EXPECT_EQ(arrived_header(*a, "lang"), "zh-CN");
    EXPECT_EQ(arrived_header(*a, "version"), "1.1.145");
    EXPECT_EQ(arrived_header(*a, "accept"), kDefaultAccept);
    EXPECT_EQ(arrived_header(*a, "accept-language"), "zh-CN");
    EXPECT_EQ(arrived_header(*a, "user-agent"), kDefaultUserAgent);
    EXPECT_EQ(arrived_header(*a, "content-type"), "<absent>");
    EXPECT_EQ(a->body, "");
}

TEST(ServiceRequests, APostCarriesAFormBody) {
    ASSERT_EQ(send_to_stand_in("POST", "miniapi/user/order/save", kDefaults, R"({"plan_id":1,"note":"a&b=c","ids":[1,2]})"), 200);
    auto a = StandInService::get().arrived("/miniapi/user/order/save");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->method, "POST");
    EXPECT_EQ(a->query, "");
    EXPECT_EQ(a->body, "ids=%5B1%2C2%5D&note=a%26b%3Dc&plan_id=1");
    EXPECT_EQ(arrived_header(*a, "content-type"), "application/x-www-form-urlencoded");
}

TEST(ServiceRequests, APostWithoutParametersHasNoBodyAndNoContentType) {
    ASSERT_EQ(send_to_stand_in("POST", "/miniapi/empty", kDefaults, "{}"), 200);
    auto a = StandInService::get().arrived("/miniapi/empty");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "");
    EXPECT_EQ(arrived_header(*a, "content-type"), "<absent>");
}

TEST(ServiceRequests, ARedirectIsHandedBackNotFollowed) {
    ASSERT_EQ(send_to_stand_in("GET", "/moved", kDefaults, "{}"), 302);
    EXPECT_TRUE(StandInService::get().arrived("/moved"));
    EXPECT_FALSE(StandInService::get().arrived("/elsewhere"));
}

}  // namespace
}  // namespace pyrrox::api_request
