// The service endpoint the runner probe's API section asks in tests: an HTTPS
// server on loopback with a throwaway CA, answering every GET of "/" with 404
// and keeping each request's User-Agent; and the probe's test switches that
// point the endpoint at it. With a runner input whose hosts are address
// literals (`probe_document`), the probe sends nothing beyond loopback and
// asks no name service.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "support/local_servers.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_runner::testing {

class LoopbackEndpoint {
public:
    LoopbackEndpoint()
        : server_(
              [this](httplib::Server& routes) {
                  routes.Get("/", [this](const httplib::Request& request, httplib::Response& response) {
                      std::lock_guard lock(mutex_);
                      user_agents_.push_back(request.get_header_value("User-Agent"));
                      response.status = 404;
                  });
              },
              tls_) {}

    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }
    std::vector<std::string> user_agents() const {
        std::lock_guard lock(mutex_);
        return user_agents_;
    }
    // The probe's switches, put before its other arguments.
    std::vector<std::string> switches() const {
        return {"--test-automation", "--test-setting", "service.endpoint=" + base_url(), "--test-setting",
                "service.root=" + certificates_.ca_pem};
    }

private:
    pyrrox::testing::TempDir dir_;
    pyrrox::testing::TestCertificates certificates_ = pyrrox::testing::make_test_certificates();
    pyrrox::testing::ServerTlsFiles tls_ = pyrrox::testing::write_server_tls_files(certificates_, dir_);
    mutable std::mutex mutex_;
    std::vector<std::string> user_agents_;
    pyrrox::testing::LocalHttpServer server_;
};

// The probe's arguments: the switches, then the input file.
inline std::vector<std::string> probe_arguments(const LoopbackEndpoint& endpoint, const std::string& input_path) {
    std::vector<std::string> arguments = endpoint.switches();
    arguments.push_back(input_path);
    return arguments;
}

// `document` with every node's `serverHost` the loopback address, so that the
// node section's lookup is a literal (its link keeps the planted host).
inline json::Value with_literal_node_hosts(json::Value document) {
    for (const char* runtime : {"beforeRuntime", "afterRuntime", "finalRuntime"}) {
        json::Value& snapshot = document[runtime];
        if (!snapshot.is_object() || !snapshot.contains("nodes") || !snapshot["nodes"].is_array()) continue;
        for (json::Value& node : snapshot["nodes"]) {
            if (node.is_object()) node["serverHost"] = "127.0.0.1";
        }
    }
    return document;
}

}  // namespace pyrrox::diagnostic_runner::testing
