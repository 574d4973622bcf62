// The fake account service as a process, for tests that start the client or
// a browser as another process (the front end, the session commands, the
// real window):
//   fake_account_service --ca-file <path> [--request-log <path>] [--cors-origin <origin>]
//                        [--node <name>=<share link>]... [--account <user>:<email>:<password>]...
//                        [--unauthorized-as-code] [--device-signing-constant <text>]
//                        [--tls-dir <dir>] [--port <n>]
// Writes the CA's PEM to the --ca-file, then prints its base URL and a line
// break on standard output. With --tls-dir it serves the certificates of that
// folder (ca.pem, server-cert.pem and server-key.pem, as the demo build makes
// them) instead of a throw-away pair, and --ca-file may be left out; with
// --port it listens on that port of 127.0.0.1 instead of a free one. With --request-log every request is appended as
// one JSON line {method, path, query, form, headers}. Ends on SIGTERM or
// SIGINT, and when its parent ends.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_account_service.h"
#include "support/helper_process.h"

using namespace pyrrox::testing;

namespace {

int usage(const std::string& problem) {
    std::fprintf(stderr, "fake_account_service: %s\n", problem.c_str());
    return 2;
}

nlohmann::json pairs_json(const std::vector<std::pair<std::string, std::string>>& pairs) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [name, value] : pairs) out.push_back({name, value});
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts.
    const HelperLifetime lifetime;
    if (!lifetime.parent_alive()) return 0;

    FakeAccountServiceOptions options;
    std::string ca_file;
    std::string log_file;
    std::string tls_dir;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        try {
            if (arg == "--ca-file") {
                ca_file = value();
            } else if (arg == "--request-log") {
                log_file = value();
            } else if (arg == "--cors-origin") {
                options.cors_origin = value();
            } else if (arg == "--node") {
                std::string node = value();
                auto eq = node.find('=');
                if (eq == std::string::npos) return usage("--node takes <name>=<share link>");
                options.nodes.push_back({node.substr(0, eq), node.substr(eq + 1)});
            } else if (arg == "--account") {
                std::string account = value();
                auto first = account.find(':');
                auto second = first == std::string::npos ? first : account.find(':', first + 1);
                if (second == std::string::npos) return usage("--account takes <user>:<email>:<password>");
                options.accounts.push_back(
                    {account.substr(0, first), account.substr(first + 1, second - first - 1), account.substr(second + 1)});
            } else if (arg == "--unauthorized-as-code") {
                options.unauthorized = FakeUnauthorized::envelope_code;
            } else if (arg == "--device-signing-constant") {
                options.device_signing_constant = value();
            } else if (arg == "--tls-dir") {
                tls_dir = value();
            } else if (arg == "--port") {
                const int port = std::stoi(value());
                if (port <= 0 || port > 65535) return usage("--port takes a port number");
                options.port = static_cast<std::uint16_t>(port);
            } else {
                return usage("unknown argument " + arg);
            }
        } catch (const std::invalid_argument& error) {
            return usage(error.what());
        }
    }
    if (ca_file.empty() && tls_dir.empty()) return usage("--ca-file is required");
    if (!tls_dir.empty()) {
        auto read = [&](const char* name) {
            std::ifstream in(std::filesystem::path(tls_dir) / name, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        };
        TestCertificates given{read("ca.pem"), read("server-cert.pem"), read("server-key.pem")};
        if (given.ca_pem.empty() || given.server_cert_pem.empty() || given.server_key_pem.empty()) {
            return usage("--tls-dir needs ca.pem, server-cert.pem and server-key.pem: " + tls_dir);
        }
        options.certificates = std::move(given);
    }

    // Declared before the service, so they outlive its last request.
    std::mutex log_mutex;
    std::ofstream log;
    FakeAccountService service(options);
    if (!log_file.empty()) {
        log.open(log_file, std::ios::app);
        if (!log) return usage("cannot open " + log_file);
        service.on_request([&](const FakeRequest& request) {
            nlohmann::json headers = nlohmann::json::object();
            for (const auto& [name, value] : request.headers) headers[name] = value;
            nlohmann::json line = {{"method", request.method}, {"path", request.path},
                                   {"query", pairs_json(request.query)}, {"form", pairs_json(request.form)},
                                   {"headers", headers}};
            std::lock_guard lock(log_mutex);
            log << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
        });
    }
    if (!ca_file.empty()) {
        std::ofstream ca(ca_file, std::ios::binary | std::ios::trunc);
        ca << service.ca_pem();
        if (!ca) return usage("cannot write " + ca_file);
    }
    std::cout << service.base_url() << '\n' << std::flush;

    lifetime.wait_for_end();
    service.on_request(nullptr);
    return 0;
}
