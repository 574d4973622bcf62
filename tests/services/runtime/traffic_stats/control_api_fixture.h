// What the traffic statistics tests share: a kernel configuration carrying a
// control API secret where the client reads it, and a scripted control API on
// a free loopback port that keeps the head of every request it answered.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/app_paths.h"
#include "support/local_servers.h"

namespace pyrrox::traffic_stats::testing_support {

inline constexpr const char* kFixtureSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline constexpr const char* kOtherFixtureSecret = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// Writes sing-box-config.json with `secret` as the control API's; gives its path.
inline std::string write_control_api_secret(const std::string& secret,
                                            const std::string& controller = "127.0.0.1:22110") {
    auto path = app_paths::kernel_config_file().value();
    std::ofstream(path.string(), std::ios::trunc) << R"({"experimental":{"clash_api":{"external_controller":")"
                                                  << controller << R"(","secret":")" << secret << R"("}}})";
    return path.string();
}

struct ControlApiRequestSeen {
    std::string path;
    std::string authorization;
    std::string user_agent;
    std::string accept;
};

// Answers GET /connections with the status and body the test set last.
class ScriptedControlApi {
public:
    ScriptedControlApi()
        : server_([this](httplib::Server& server) {
              server.Get("/connections", [this](const httplib::Request& request, httplib::Response& response) {
                  std::lock_guard lock(mutex_);
                  seen_.push_back({request.path, request.get_header_value("Authorization"),
                                   request.get_header_value("User-Agent"), request.get_header_value("Accept")});
                  response.status = status_;
                  response.set_content(body_, "application/json");
              });
          }) {}

    std::uint16_t port() const { return server_.port(); }
    void answer(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    std::vector<ControlApiRequestSeen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    int status_ = 200;
    std::string body_ = R"({"downloadTotal":0,"uploadTotal":0,"connections":[]})";
    std::vector<ControlApiRequestSeen> seen_;
    pyrrox::testing::LocalHttpServer server_;  // last: stops before the script goes
};

}  // namespace pyrrox::traffic_stats::testing_support
