// Peers for network tests, all on 127.0.0.1 with a port the system picks:
// an HTTP/HTTPS server built on cpp-httplib, a raw TCP listener whose
// connections the test answers by hand (to send malformed or truncated
// responses, stall, or reset), and a throw-away certificate authority.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/temp_machine.h"

namespace pyrrox::testing {

// A CA and a server certificate for the IP address 127.0.0.1 (and the host
// names given) signed by it, all as PEM text. EC P-256 keys, so generation
// takes milliseconds.
struct TestCertificates {
    std::string ca_pem;
    std::string server_cert_pem;
    std::string server_key_pem;
};
TestCertificates make_test_certificates(const std::vector<std::string>& dns_names = {});

// Where an HTTPS server finds its certificate and key (httplib reads files).
struct ServerTlsFiles {
    std::string cert_path;
    std::string key_path;
};
ServerTlsFiles write_server_tls_files(const TestCertificates& certificates, const TempDir& dir);

// A port on 127.0.0.1 that nothing listens on: connecting to it is refused.
std::uint16_t closed_port();

// An httplib server on its own thread. `routes` registers the handlers before
// the server starts; the destructor stops it and waits for its thread.
class LocalHttpServer {
public:
    using Routes = std::function<void(httplib::Server&)>;

    explicit LocalHttpServer(const Routes& routes);                        // plain HTTP
    // HTTPS, on a free port, or on `port` when given (throws when it is taken),
    // of 127.0.0.1 or of the loopback address `host` ("::1").
    LocalHttpServer(const Routes& routes, const ServerTlsFiles& tls, std::uint16_t port = 0,
                    const std::string& host = "127.0.0.1");
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port><path>" (https for a TLS server).
    std::string url(std::string_view path) const;

private:
    void start(const Routes& routes, std::uint16_t port = 0, const std::string& host = "127.0.0.1");

    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// One accepted connection of a RawListener.
class RawConnection {
public:
    RawConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

    int fd() const { return fd_; }
    // Reads up to the end of the request head (the blank line); empty when the
    // peer closed first or the listener stops.
    std::string read_request_head();
    // Reads exactly `count` bytes; fewer when the peer closed first or the
    // listener stops.
    std::string read_bytes(std::size_t count);
    // Writes all of `data`; false when the peer is gone.
    bool send(std::string_view data);
    // Waits for `duration` unless the listener stops first (then false).
    bool pause(std::chrono::milliseconds duration);
    // Holds the connection silently until the peer closes it or the listener stops.
    void stall();
    // Makes the close that follows the handler's return a TCP reset instead
    // of an orderly close; return right after calling it.
    void reset();

private:
    int fd_;
    const std::atomic<bool>& stopping_;
};

// A TCP listener; every accepted connection runs `handler` on its own thread
// and is closed when the handler returns. The destructor stops everything,
// waking handlers that stall or pause.
class RawListener {
public:
    using Handler = std::function<void(RawConnection&)>;

    // On a free port, or on `port` (throws when it is taken).
    explicit RawListener(Handler handler, std::uint16_t port = 0);
    ~RawListener();
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path) const;
    int accepted() const { return accepted_.load(); }

private:
    void accept_loop();

    Handler handler_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<int> open_fds_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// A listener on a fixed loopback port (the kernel's ports) that accepts
// nothing: connections wait in its backlog, which is all a connect probe needs.
// Throws when the port is taken.
class FixedPortListener {
public:
    explicit FixedPortListener(std::uint16_t port);
    ~FixedPortListener();
    FixedPortListener(const FixedPortListener&) = delete;
    FixedPortListener& operator=(const FixedPortListener&) = delete;

    // Accepts and closes what waits in the backlog; gives how many connections did.
    int take_pending();

private:
    int fd_ = -1;
};

}  // namespace pyrrox::testing
