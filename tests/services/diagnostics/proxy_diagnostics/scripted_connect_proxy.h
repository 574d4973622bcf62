// A scripted HTTP CONNECT proxy on 127.0.0.1 for the connectivity probe's
// tests: it tunnels to loopback targets, or answers every CONNECT with one
// status of its own, and can hold its first connections silent (a proxy that
// never answers) so an attempt times out.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/local_servers.h"

namespace pyrrox::proxy_diagnostics::test {

struct ConnectProxyScript {
    int status = 200;      // the proxy's answer; 200 tunnels to the target
    int silent_first = 0;  // this many first connections get no answer at all
    std::uint16_t port = 0;  // 0: a free one
    bool silent_tunnel = false;  // a tunnel answered 200 carries nothing either way (a node that answers nothing)
};

class ScriptedConnectProxy {
public:
    using Script = ConnectProxyScript;

    ScriptedConnectProxy() : ScriptedConnectProxy(Script{}) {}
    explicit ScriptedConnectProxy(Script script)
        : script_(script), listener_([this](testing::RawConnection& c) { serve(c); }, script.port) {}

    std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
    std::uint16_t port() const { return listener_.port(); }
    int connections() const { return listener_.accepted(); }
    std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }

private:
    void serve(testing::RawConnection& client) {
        const int order = served_.fetch_add(1);
        const std::string head = client.read_request_head();
        if (head.rfind("CONNECT ", 0) != 0) return;
        const std::string target = head.substr(8, head.find(' ', 8) - 8);
        {
            std::lock_guard lock(mutex_);
            targets_.push_back(target);
        }
        if (order < script_.silent_first) {
            client.stall();
            return;
        }
        if (script_.status != 200) {
            client.send("HTTP/1.1 " + std::to_string(script_.status) + " Refused\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // Only loopback targets are tunnelled.
        if (target.rfind("127.0.0.1:", 0) != 0) return;
        const int upstream = connect_loopback(static_cast<std::uint16_t>(std::stoi(target.substr(10))));
        if (upstream < 0) {
            client.send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        client.send("HTTP/1.1 200 Connection established\r\n\r\n");
        if (script_.silent_tunnel) {
            client.stall();
            ::close(upstream);
            return;
        }
        pump(client.fd(), upstream);
        ::close(upstream);
    }

    static int connect_loopback(std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Both ways until either side closes (the listener's stop closes the client side).
    static void pump(int client, int upstream) {
        char buffer[16384];
        for (;;) {
            pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            if (::poll(fds, 2, 200) < 0) return;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) return;
                const int to = i == 0 ? upstream : client;
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t k = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
                    if (k <= 0) return;
                    sent += k;
                }
            }
        }
    }

    Script script_;
    std::atomic<int> served_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    testing::RawListener listener_;  // last: stopped first, while the script is still there
};

// HTTPS sites on one loopback server: "/status/<n>" answers n.
class LoopbackSites {
public:
    explicit LoopbackSites(const testing::TempDir& dir)
        : certificates_(testing::make_test_certificates()),
          server_(
              [this](httplib::Server& server) {
                  server.Get(R"(/status/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
                      requests_.fetch_add(1);
                      response.status = std::stoi(request.matches[1]);
                  });
              },
              testing::write_server_tls_files(certificates_, dir)) {}

    std::string url(int status) const { return server_.url("/status/" + std::to_string(status)); }
    const std::string& ca_pem() const { return certificates_.ca_pem; }
    int requests() const { return requests_.load(); }

private:
    testing::TestCertificates certificates_;
    std::atomic<int> requests_{0};
    testing::LocalHttpServer server_;
};

}  // namespace pyrrox::proxy_diagnostics::test
