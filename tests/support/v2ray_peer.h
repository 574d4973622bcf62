// Debian's v2ray as the VLESS server of a test: its configuration written into
// the test's temporary folder, the packaged binary started as a child on a free
// loopback port, ended with SIGTERM. A missing v2ray fails the test and names
// the package.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "support/background_process.h"
#include "support/local_servers.h"

namespace pyrrox::testing {

struct V2rayOptions {
    bool tls = false;        // the certificate and key of `make_test_certificates`
    bool websocket = false;  // path "/vl"
    std::string listen = "127.0.0.1";  // another loopback address gives the node an address of its own
    std::string send_through = {};      // the address its outgoing connections leave from; empty: the system's choice
};

// Names v2ray alone resolves (name to an IPv4 address), e.g. "origin.test" to
// "127.0.0.1". With any, the freedom outbound resolves every destination name
// through v2ray's own DNS to IPv4 addresses ("UseIPv4"), where these names are
// answered locally; the default ("AsIs") would ask the system resolver instead.
using V2rayHosts = std::map<std::string, std::string>;

class V2rayPeer {
public:
    static constexpr const char* kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
    static constexpr const char* kWebSocketPath = "/vl";

    // Throws (failing the test) when v2ray is missing or its port never opens within 20 s.
    V2rayPeer(const TempDir& dir, const V2rayOptions& options, const ServerTlsFiles* tls_files = nullptr,
              const V2rayHosts& hosts = {});

    std::uint16_t port() const { return port_; }
    int pid() const { return process_ ? process_->pid() : -1; }
    // Ends v2ray (SIGTERM) and waits for it: the node is dead from here on.
    void stop() { process_.reset(); }

private:
    std::uint16_t port_ = 0;
    std::unique_ptr<BackgroundProcess> process_;
};

// The packaged v2ray binary; throws naming the package when it is not installed.
std::string v2ray_executable();

}  // namespace pyrrox::testing
