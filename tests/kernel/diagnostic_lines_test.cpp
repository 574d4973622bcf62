// The lines the diagnostics read, from one real run at trace: each activity
// (a block rule, refused dials, a WebSocket upgrade answered 404, an untrusted
// TLS issuer, a relay that ends, the readiness probe, a client's reset, the
// synthetic flows, a rule source that vanished) against exactly its lines, and
// the same run's debug stream of the control API against the file.
#include <algorithm>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"
#include "support/flow_client.h"
#include "support/local_servers.h"
#include "support/v2ray_peer.h"

namespace pyrrox::testing {
namespace {

// A line pattern: literal text, "<ID>" for the connection's "[<id> <duration>]",
// "<N>" for a number (a port the system chose, the start's seconds).
std::regex line_pattern(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    std::string escaped = std::regex_replace(text, special, R"(\$&)");
    escaped = std::regex_replace(escaped, std::regex(R"(<ID>)"), R"(\[(\d+) (\d+ms|\d+\.\d+s|\d+m\d+s)\])");
    escaped = std::regex_replace(escaped, std::regex(R"(<N>)"), R"(\d+)");
    return std::regex(escaped);
}

bool has_scope(const std::string& line) {
    static const std::regex scope(R"(^[A-Z]+ \[\d+ \S+\] )");
    return std::regex_search(line, scope);
}

std::vector<std::string> file_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line still being written
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Matches `lines` one to one against `patterns`; all of them must carry one id.
void expect_connection_lines(const std::vector<std::string>& lines, const std::vector<std::string>& patterns) {
    ASSERT_EQ(lines.size(), patterns.size()) << ::testing::PrintToString(lines);
    std::string id;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch found;
        EXPECT_TRUE(std::regex_match(lines[i], found, line_pattern(patterns[i]))) << lines[i] << "\n  vs " << patterns[i];
        if (found.size() < 2) continue;
        if (id.empty()) id = found[1];
        EXPECT_EQ(found[1], id) << "a line of another connection: " << lines[i];
    }
}

// The body of a chunked stream, as far as whole chunks arrived.
std::string dechunked(const std::string& stream) {
    std::string body;
    std::size_t at = 0;
    for (;;) {
        std::size_t line_end = stream.find("\r\n", at);
        if (line_end == std::string::npos) break;
        std::size_t size = std::stoul(stream.substr(at, line_end - at), nullptr, 16);
        if (size == 0 || line_end + 2 + size + 2 > stream.size()) break;
        body += stream.substr(line_end + 2, size);
        at = line_end + 2 + size + 2;
    }
    return body;
}

void send_linger_reset(int fd) {
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

struct Activity {
    std::string name;
    std::function<void()> act;
    std::vector<std::string> lines;
};

TEST(KernelDiagnosticLines, EachActivityWritesExactlyItsLines) {
    TempDir dir;
    TestCertificates certificates = make_test_certificates();
    TestCertificates strangers = make_test_certificates();
    ServerTlsFiles files = write_server_tls_files(certificates, dir);
    std::ofstream(dir.path() / "ca.pem") << strangers.ca_pem;
    V2rayPeer plain_peer(dir, {false, false});
    V2rayPeer tls_peer(dir, {true, false}, &files);
    LocalHttpServer origin([](httplib::Server& server) {
        server.Get("/", [](const httplib::Request&, httplib::Response& response) { response.set_content("hello", "text/plain"); });
    });
    // Serves no WebSocket path: every upgrade is answered 404.
    LocalHttpServer no_websocket([](httplib::Server&) {});
    auto rule_source = std::make_unique<LocalHttpServer>([](httplib::Server& server) {
        server.Get("/B.json", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Connection", "close");
            response.set_content(R"({"version":5,"rules":[{"domain":["rule-set.test"]}]})", "application/json");
        });
    });
    const std::string rule_url = rule_source->url("/B.json");
    const std::string rule_port = std::to_string(rule_source->port());

    std::uint16_t socks = free_port(), http = free_port(), api = free_port();
    const std::uint16_t refused = closed_port(), down_server = closed_port();
    const std::string origin_port = std::to_string(origin.port());
    auto vless = [](const std::string& tag, std::uint16_t port, bool tls, bool websocket) {
        Document outbound = vless_outbound(port, tls, websocket);
        outbound["tag"] = tag;
        return outbound;
    };
    Document outbounds = Document::array({{{"tag", "direct"}, {"type", "direct"}},
                                          {{"tag", "blocked"}, {"type", "block"}},
                                          {{"tag", "blocked-quic"}, {"type", "block"}},
                                          vless("vless-down", down_server, false, false),
                                          vless("vless-ws", no_websocket.port(), false, true),
                                          vless("vless-tls", tls_peer.port(), true, false),
                                          vless("vless-ok", plain_peer.port(), false, false)});
    Document rules = Document::array({{{"domain", "blocked.test"}, {"outbound", "blocked"}},
                                      {{"network", "udp"}, {"port", 443}, {"outbound", "blocked-quic"}},
                                      {{"port", 25}, {"action", "reject"}},
                                      {{"port", 53}, {"action", "hijack-dns"}},
                                      {{"port", 10001}, {"outbound", "vless-down"}},
                                      {{"port", 10002}, {"outbound", "vless-ws"}},
                                      {{"port", 10003}, {"outbound", "vless-tls"}},
                                      {{"port", origin.port()}, {"outbound", "vless-ok"}},
                                      {{"rule_set", "program-blocked"}, {"outbound", "blocked"}}});
    Document document = listener_document(dir, socks, http, outbounds, rules, "direct", "trace");
    document["route"]["rule_set"] = {{{"type", "remote"},
                                      {"tag", "program-blocked"},
                                      {"format", "source"},
                                      {"url", rule_url},
                                      {"update_interval", "1s"}}};
    document["experimental"] = {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(api)}}}};
    std::string socket_path = (dir.path() / "flows.sock").string();
    RunningKernel kernel(dir, document, api,
                         {{"PYRROX_KERNEL_FLOW_SOCKET", socket_path}, {"SSL_CERT_FILE", (dir.path() / "ca.pem").string()}});

    // Start: the lines without a connection, before anything arrived.
    std::vector<std::string> start = {
        "DEBUG router: updating rule-set program-blocked from URL: " + rule_url,
        "INFO inbound/socks[socks-in]: tcp server started at 127.0.0.1:" + std::to_string(socks),
        "INFO inbound/http[http-in]: tcp server started at 127.0.0.1:" + std::to_string(http),
        "INFO clash-api: restful api listening at 127.0.0.1:" + std::to_string(api),
        "INFO sing-box started (<N>.<N>s)"};
    std::vector<std::string> first = file_lines(kernel.log());
    ASSERT_GE(first.size(), start.size());
    for (std::size_t i = 0; i < start.size(); ++i) {
        EXPECT_TRUE(std::regex_match(first[i], line_pattern(start[i]))) << first[i];
    }

    int stream = connect_loopback(api);
    send_all(stream, "GET /logs?level=debug HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string stream_head;
    while (stream_head.find("\r\n\r\n") == std::string::npos && stream_head.size() < 4096) {
        std::string byte = read_exactly(stream, 1);
        if (byte.empty()) break;
        stream_head += byte;
    }
    ASSERT_EQ(stream_head.substr(0, stream_head.find("\r\n")), "HTTP/1.1 200 OK");

    FlowClient flows(socket_path);
    const std::string from_socks = "inbound/socks[socks-in]: inbound connection from 127.0.0.1:<N>";
    const std::string from_flow = "inbound/socks[socks-in]: inbound packet connection from 172.19.0.1:50000";
    std::vector<Activity> activities = {
        {"socks to a block rule", [&] { fetch_via_socks(socks, "blocked.test", 80, "/"); },
         {"INFO <ID> " + from_socks, "INFO <ID> inbound/socks[socks-in]: inbound connection to blocked.test:80",
          "DEBUG <ID> router: match[0] domain=blocked.test => route(blocked)",
          "INFO <ID> outbound/block[blocked]: blocked connection to blocked.test:80",
          "ERROR <ID> connection: open connection to blocked.test:80 using outbound/block[blocked]: operation not permitted"}},
        {"direct to a port nothing listens on", [&] { fetch_via_socks(socks, "127.0.0.1", refused, "/"); },
         {"INFO <ID> " + from_socks,
          "INFO <ID> inbound/socks[socks-in]: inbound connection to 127.0.0.1:" + std::to_string(refused),
          "INFO <ID> outbound/direct[direct]: outbound connection to 127.0.0.1:" + std::to_string(refused),
          "ERROR <ID> connection: open connection to 127.0.0.1:" + std::to_string(refused) +
              " using outbound/direct[direct]: dial tcp 127.0.0.1:" + std::to_string(refused) +
              ": connect: connection refused"}},
        {"vless with its server stopped", [&] { fetch_via_socks(socks, "127.0.0.1", 10001, "/"); },
         {"INFO <ID> " + from_socks, "INFO <ID> inbound/socks[socks-in]: inbound connection to 127.0.0.1:10001",
          "DEBUG <ID> router: match[4] port=10001 => route(vless-down)",
          "INFO <ID> outbound/vless[vless-down]: outbound connection to 127.0.0.1:10001",
          "ERROR <ID> connection: open connection to 127.0.0.1:10001 using outbound/vless[vless-down]: dial tcp 127.0.0.1:" +
              std::to_string(down_server) + ": connect: connection refused"}},
        {"vless over a WebSocket upgrade answered 404", [&] { fetch_via_socks(socks, "127.0.0.1", 10002, "/"); },
         {"INFO <ID> " + from_socks, "INFO <ID> inbound/socks[socks-in]: inbound connection to 127.0.0.1:10002",
          "DEBUG <ID> router: match[5] port=10002 => route(vless-ws)",
          "INFO <ID> outbound/vless[vless-ws]: outbound connection to 127.0.0.1:10002",
          "ERROR <ID> connection: open connection to 127.0.0.1:10002 using outbound/vless[vless-ws]: "
          "unexpected HTTP response status: 404"}},
        {"vless over TLS from an issuer the kernel does not trust", [&] { fetch_via_socks(socks, "127.0.0.1", 10003, "/"); },
         {"INFO <ID> " + from_socks, "INFO <ID> inbound/socks[socks-in]: inbound connection to 127.0.0.1:10003",
          "DEBUG <ID> router: match[6] port=10003 => route(vless-tls)",
          "INFO <ID> outbound/vless[vless-tls]: outbound connection to 127.0.0.1:10003",
          "ERROR <ID> connection: open connection to 127.0.0.1:10003 using outbound/vless[vless-tls]: "
          "tls: failed to verify certificate: x509: certificate signed by unknown authority"}},
        {"vless fetch that succeeds",
         [&] { EXPECT_EQ(fetch_via_socks(socks, "127.0.0.1", origin.port(), "/").body, "hello"); },
         {"INFO <ID> " + from_socks, "INFO <ID> inbound/socks[socks-in]: inbound connection to 127.0.0.1:" + origin_port,
          "DEBUG <ID> router: match[7] port=" + origin_port + " => route(vless-ok)",
          "INFO <ID> outbound/vless[vless-ok]: outbound connection to 127.0.0.1:" + origin_port,
          "INFO <ID> outbound/vless[vless-ok]: outbound connection to 127.0.0.1:" + origin_port,
          "DEBUG <ID> connection: connection download finished", "TRACE <ID> connection: connection upload closed"}},
        {"the readiness probe",
         [&] {
             int fd = connect_loopback(http);
             send_all(fd, "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
             // The whole answer is read, so the close is an orderly one.
             const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
             EXPECT_EQ(read_exactly(fd, answer.size()), answer);
             ::close(fd);
         },
         {"ERROR <ID> inbound/http[http-in]: process connection from 127.0.0.1:<N>: read http request: EOF"}},
        {"an HTTP client that resets after half a head",
         [&] {
             int fd = connect_loopback(http);
             send_all(fd, "GET http://127.0.0.1:1/ HTTP/1.1\r\nHost: 127.0.0.1:1\r\n");
             send_linger_reset(fd);
         },
         {"ERROR <ID> inbound/http[http-in]: process connection from 127.0.0.1:<N>: read http request: read tcp 127.0.0.1:" +
          std::to_string(http) + "->127.0.0.1:<N>: read: connection reset by peer"}},
        {"QUIC taken by blocked-quic",
         [&] { EXPECT_EQ(flows.open("socks-in", "udp", "172.19.0.1:50000", "142.250.72.14:443")["outcome"], "block"); },
         {"INFO <ID> " + from_flow, "INFO <ID> inbound/socks[socks-in]: inbound packet connection to 142.250.72.14:443",
          "DEBUG <ID> router: match[1] network=udp port=443 => route(blocked-quic)",
          "INFO <ID> outbound/block[blocked-quic]: blocked packet connection to 142.250.72.14:443",
          "ERROR <ID> connection: listen packet connection using  using outbound/block[blocked-quic]: operation not permitted"}},
        {"TCP to a reject rule",
         [&] { EXPECT_EQ(flows.open("socks-in", "tcp", "172.19.0.1:50001", "mail.test:25")["outcome"], "reject"); },
         {"INFO <ID> inbound/socks[socks-in]: inbound connection from 172.19.0.1:50001",
          "INFO <ID> inbound/socks[socks-in]: inbound connection to mail.test:25",
          "DEBUG <ID> router: match[2] port=25 => reject", "DEBUG <ID> router: connection closed: rejected"}},
        {"UDP to port 53 taken by hijack-dns",
         [&] { EXPECT_EQ(flows.open("socks-in", "udp", "172.19.0.1:50000", "172.19.0.2:53")["outcome"], "hijack-dns"); },
         {"INFO <ID> " + from_flow, "INFO <ID> inbound/socks[socks-in]: inbound packet connection to 172.19.0.2:53",
          "DEBUG <ID> router: match[3] port=53 => hijack-dns"}},
    };

    std::size_t seen = 0;
    auto connection_lines = [&] {
        std::vector<std::string> out;
        for (const std::string& line : file_lines(kernel.log())) {
            if (has_scope(line)) out.push_back(line);
        }
        return out;
    };
    for (const Activity& activity : activities) {
        SCOPED_TRACE(activity.name);
        activity.act();
        wait_until([&] { return connection_lines().size() >= seen + activity.lines.size(); }, std::chrono::seconds(10));
        std::vector<std::string> all = connection_lines();
        expect_connection_lines(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())),
                                                         all.end()),
                                activity.lines);
        seen = all.size();
    }

    // The rule source vanishes between two updates: the next fetch is refused.
    const std::string fetch_failed = "ERROR router: fetch rule-set program-blocked: Get \"" + rule_url +
                                     "\": dial tcp 127.0.0.1:" + rule_port + ": connect: connection refused";
    rule_source.reset();
    std::size_t before = file_lines(kernel.log()).size();
    auto failed_at = [&]() -> std::optional<std::size_t> {
        std::vector<std::string> lines = file_lines(kernel.log());
        for (std::size_t i = before; i < lines.size(); ++i) {
            if (lines[i] == fetch_failed) return i;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(wait_until([&] { return failed_at().has_value(); }, std::chrono::seconds(10))) << kernel.log();
    std::vector<std::string> lines = file_lines(kernel.log());
    EXPECT_EQ(lines[*failed_at() - 1], "DEBUG router: updating rule-set program-blocked from URL: " + rule_url);

    // The debug stream: the file's entries at debug and above, level and payload, in order.
    std::string streamed;
    const std::string last_payload = fetch_failed.substr(std::string("ERROR ").size());
    wait_until([&] {
        char chunk[8192];
        ssize_t n = ::recv(stream, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) streamed.append(chunk, static_cast<std::size_t>(n));
        return streamed.find(nlohmann::json(last_payload).dump()) != std::string::npos;
    }, std::chrono::seconds(10));
    ::close(stream);
    EXPECT_EQ(kernel.stop(), 0);

    std::vector<std::string> expected_stream;
    for (const std::string& line : file_lines(kernel.log())) {
        std::string level = line.substr(0, line.find(' '));
        if (level == "TRACE") continue;
        for (char& c : level) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        expected_stream.push_back(level + " " + line.substr(line.find(' ') + 1));
    }
    std::vector<std::string> got;
    ASSERT_NE(stream_head.find("Transfer-Encoding: chunked"), std::string::npos) << stream_head;
    for (const std::string& line : file_lines(dechunked(streamed))) {
        nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(entry.is_object()) << line;
        got.push_back(entry["type"].get<std::string>() + " " + entry["payload"].get<std::string>());
    }
    ASSERT_FALSE(got.empty());
    // The stream began after the start; it must be one unbroken run of the file's entries.
    EXPECT_NE(std::search(expected_stream.begin(), expected_stream.end(), got.begin(), got.end()), expected_stream.end())
        << "streamed:\n" << ::testing::PrintToString(got) << "\nfile:\n" << ::testing::PrintToString(expected_stream);
    std::size_t debug_lines = std::count_if(got.begin(), got.end(), [](const std::string& entry) {
        return entry.find("debug [") == 0;
    });
    std::size_t debug_patterns = 0;
    for (const Activity& activity : activities) {
        debug_patterns += std::count_if(activity.lines.begin(), activity.lines.end(),
                                        [](const std::string& line) { return line.starts_with("DEBUG <ID>"); });
    }
    EXPECT_EQ(debug_lines, debug_patterns) << "every connection's debug line, from the first activity on, is streamed";

    // The kernel resolves nothing, so nothing is ever written under the tag dns.
    for (const std::string& line : file_lines(kernel.log())) {
        EXPECT_EQ(line.find(" dns: "), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace pyrrox::testing
