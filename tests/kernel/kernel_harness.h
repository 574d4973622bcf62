// Running the built stand-in kernel in tests: documents written into the
// test's folder, `check` and `run` as children, and small proxy clients that
// fetch through its listeners with raw sockets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/background_process.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::testing {

using Document = nlohmann::ordered_json;

std::string kernel_executable();

// Writes `document` as `name` into `dir`; gives the path.
std::string write_document(const TempDir& dir, const Document& document, const std::string& name = "config.json");

// `sing-box.exe <args>` run to its end in `working_dir` (the folder of `dir` when empty).
ProcessResult run_kernel_command(const TempDir& dir, const std::vector<std::string>& args, const Environment& env = {},
                                 const std::string& working_dir = {});

// A document with one socks and one http inbound on the given ports, the given
// outbounds and rules, and the log at `level` into `log.txt` of the folder.
Document listener_document(const TempDir& dir, std::uint16_t socks_port, std::uint16_t http_port,
                           const Document& outbounds, const Document& rules, const std::string& final_tag,
                           const std::string& level = "debug");

// The client's TUN inbound ("tun-in") for `alias`, with the own addresses and
// DNS servers, automatic routes and the given excluded ranges.
Document tun_inbound(const std::string& alias, const std::vector<std::string>& excluded);
// A listener document with one direct outbound and that TUN inbound.
Document direct_tun_document(const TempDir& dir, std::uint16_t socks_port, const std::string& alias,
                             const std::vector<std::string>& excluded);

// A vless outbound to the v2ray peer on `port`, tagged "selected-proxy".
Document vless_outbound(std::uint16_t port, bool tls, bool websocket, bool insecure = false);

// `run -c` of a document in the background; ready once `port` accepts. With
// `colour` it runs as the client starts it, without "--disable-color".
class RunningKernel {
public:
    RunningKernel(const TempDir& dir, const Document& document, std::uint16_t ready_port,
                  const Environment& env = {}, bool colour = false);
    ~RunningKernel();

    // SIGTERM, then the exit code.
    int stop();
    std::string err() const;
    std::string log() const;  // the document's log.output file
    BackgroundProcess& process() { return *process_; }

private:
    const TempDir& dir_;
    std::unique_ptr<BackgroundProcess> process_;
};

struct FetchResult {
    bool connected = false;  // the proxy accepted the request (SOCKS success / HTTP 200 or a response)
    std::string status_line;
    std::string body;
};

// GET http://<host>:<port><path> through the SOCKS listener on `proxy_port`.
FetchResult fetch_via_socks(std::uint16_t proxy_port, const std::string& host, std::uint16_t port,
                            const std::string& path);
// The same through an HTTP CONNECT tunnel.
FetchResult fetch_via_http_connect(std::uint16_t proxy_port, const std::string& host, std::uint16_t port,
                                   const std::string& path);
// The same as an absolute-URI request to the HTTP listener.
FetchResult fetch_via_http_forward(std::uint16_t proxy_port, const std::string& host, std::uint16_t port,
                                   const std::string& path);

// A connected socket to 127.0.0.1:port with 10 s send and receive limits; -1 on failure.
int connect_loopback(std::uint16_t port);
bool send_all(int fd, const std::string& data);
// Reads until EOF (or the limit); "" when nothing came.
std::string read_to_end(int fd);
std::string read_exactly(int fd, std::size_t count);

// Lines of `text` without the connection id and age ("[123 4ms] " → "[ID AGE] ").
std::vector<std::string> normalized_lines(const std::string& text);

}  // namespace pyrrox::testing
