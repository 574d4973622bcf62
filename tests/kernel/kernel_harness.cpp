#include "kernel/kernel_harness.h"

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include "support/build_paths.h"

namespace pyrrox::testing {

std::string kernel_executable() {
    // A peer that closes while a test writes must fail the write, not end the test.
    static const bool ignoring = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)ignoring;
    return built_kernel_executable();
}

std::string write_document(const TempDir& dir, const Document& document, const std::string& name) {
    std::string path = (dir.path() / name).string();
    std::ofstream(path) << document.dump(2);
    return path;
}

ProcessResult run_kernel_command(const TempDir& dir, const std::vector<std::string>& args, const Environment& env,
                                 const std::string& working_dir) {
    static int counter = 0;
    std::string stem = (dir.path() / ("command-" + std::to_string(++counter))).string();
    BackgroundProcess process(kernel_executable(), args, env, working_dir.empty() ? dir.path().string() : working_dir,
                              stem + ".out", stem + ".err");
    ProcessResult result;
    result.exit_code = process.wait();
    result.out = read_file(stem + ".out");
    result.err = read_file(stem + ".err");
    return result;
}

Document listener_document(const TempDir& dir, std::uint16_t socks_port, std::uint16_t http_port,
                           const Document& outbounds, const Document& rules, const std::string& final_tag,
                           const std::string& level) {
    return Document{
        {"log", {{"level", level}, {"output", (dir.path() / "log.txt").string()}, {"timestamp", false}}},
        {"inbounds",
         {{{"type", "socks"}, {"tag", "socks-in"}, {"listen", "127.0.0.1"}, {"listen_port", socks_port}},
          {{"type", "http"}, {"tag", "http-in"}, {"listen", "127.0.0.1"}, {"listen_port", http_port}}}},
        {"outbounds", outbounds},
        {"route", {{"final", final_tag}, {"rules", rules}}}};
}

Document tun_inbound(const std::string& alias, const std::vector<std::string>& excluded) {
    return {{"type", "tun"},
            {"tag", "tun-in"},
            {"interface_name", alias},
            {"address", {"172.19.0.1/30", "fdfe:dcba:9876::1/126"}},
            {"mtu", 9000},
            {"auto_route", true},
            {"strict_route", true},
            {"stack", "system"},
            {"dns_mode", "hijack"},
            {"dns_address", {"172.19.0.2", "fdfe:dcba:9876::2"}},
            {"route_exclude_address", excluded}};
}

Document direct_tun_document(const TempDir& dir, std::uint16_t socks_port, const std::string& alias,
                             const std::vector<std::string>& excluded) {
    Document document = listener_document(dir, socks_port, free_port(),
                                          Document::array({{{"tag", "direct"}, {"type", "direct"}}}),
                                          Document::array(), "direct");
    document["inbounds"].push_back(tun_inbound(alias, excluded));
    return document;
}

Document vless_outbound(std::uint16_t port, bool tls, bool websocket, bool insecure) {
    Document outbound = {{"type", "vless"},
                         {"tag", "selected-proxy"},
                         {"server", "127.0.0.1"},
                         {"server_port", port},
                         {"uuid", "b831381d-6324-4d53-ad4f-8cda48b30811"}};
    if (tls) outbound["tls"] = {{"enabled", true}, {"insecure", insecure}};
    if (websocket) {
        outbound["transport"] = {{"type", "ws"}, {"path", "/vl"}, {"headers", {{"Host", "127.0.0.1"}}}};
    }
    return outbound;
}

RunningKernel::RunningKernel(const TempDir& dir, const Document& document, std::uint16_t ready_port,
                             const Environment& env, bool colour)
    : dir_(dir) {
    std::string path = write_document(dir, document);
    std::vector<std::string> arguments{"run", "-c", path};
    if (!colour) arguments.insert(arguments.begin(), "--disable-color");
    process_ = std::make_unique<BackgroundProcess>(kernel_executable(), arguments, env,
                                                   dir.path().string(), (dir.path() / "kernel.out").string(),
                                                   (dir.path() / "kernel.err").string());
    if (!wait_until([&] { return port_accepts(ready_port) || !process_->running(); }) || !process_->running()) {
        throw std::runtime_error("the kernel did not open port " + std::to_string(ready_port) + ": " + err());
    }
}

RunningKernel::~RunningKernel() = default;

int RunningKernel::stop() {
    process_->signal(SIGTERM);
    return process_->wait();
}

std::string RunningKernel::err() const { return read_file((dir_.path() / "kernel.err").string()); }
std::string RunningKernel::log() const { return read_file((dir_.path() / "log.txt").string()); }

int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string read_to_end(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string read_exactly(int fd, std::size_t count) {
    std::string out;
    char buffer[4096];
    while (out.size() < count) {
        ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

namespace {

std::string get_request(const std::string& target, const std::string& host) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

void split_response(const std::string& response, FetchResult& result) {
    auto line_end = response.find("\r\n");
    auto head_end = response.find("\r\n\r\n");
    if (line_end == std::string::npos || head_end == std::string::npos) return;
    result.status_line = response.substr(0, line_end);
    result.body = response.substr(head_end + 4);
}

struct Socket {
    int fd;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

FetchResult fetch_via_socks(std::uint16_t proxy_port, const std::string& host, std::uint16_t port,
                            const std::string& path) {
    FetchResult result;
    Socket socket{connect_loopback(proxy_port)};
    if (socket.fd < 0 || !send_all(socket.fd, std::string("\x05\x01\x00", 3))) return result;
    if (read_exactly(socket.fd, 2) != std::string("\x05\x00", 2)) return result;
    std::string request{5, 1, 0, 3, static_cast<char>(host.size())};
    request += host;
    request.push_back(static_cast<char>(port >> 8));
    request.push_back(static_cast<char>(port & 0xFF));
    if (!send_all(socket.fd, request)) return result;
    std::string reply = read_exactly(socket.fd, 10);
    if (reply.size() != 10 || reply[1] != 0) return result;
    result.connected = true;
    send_all(socket.fd, get_request(path, host + ":" + std::to_string(port)));
    split_response(read_to_end(socket.fd), result);
    return result;
}

FetchResult fetch_via_http_connect(std::uint16_t proxy_port, const std::string& host, std::uint16_t port,
                                   const std::string& path) {
    FetchResult result;
    Socket socket{connect_loopback(proxy_port)};
    std::string authority = host + ":" + std::to_string(port);
    if (socket.fd < 0 || !send_all(socket.fd, "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n")) {
        return result;
    }
    std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (read_exactly(socket.fd, established.size()) != established) return result;
    result.connected = true;
    send_all(socket.fd, get_request(path, authority));
    split_response(read_to_end(socket.fd), result);
    return result;
}

FetchResult fetch_via_http_forward(std::uint16_t proxy_port, const std::string& host, std::uint16_t port,
                                   const std::string& path) {
    FetchResult result;
    Socket socket{connect_loopback(proxy_port)};
    std::string authority = host + ":" + std::to_string(port);
    if (socket.fd < 0 || !send_all(socket.fd, get_request("http://" + authority + path, authority) )) return result;
    split_response(read_to_end(socket.fd), result);
    result.connected = !result.status_line.empty();
    return result;
}

std::vector<std::string> normalized_lines(const std::string& text) {
    static const std::regex scope(R"(\[\d+ (\d+ms|\d+\.\d+s|\d+m\d+s)\] )");
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(std::regex_replace(text.substr(at, end - at), scope, "[ID AGE] "));
        at = end + 1;
    }
    return lines;
}

}  // namespace pyrrox::testing
