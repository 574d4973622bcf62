// The control API: the secret, the mode, the outbounds, the live connections
// with their byte counts, closing them, and the log stream.
#include <fstream>
#include <iterator>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "kernel/kernel_harness.h"
#include "support/local_servers.h"
#include "support/v2ray_peer.h"

namespace pyrrox::testing {
namespace {

// Starts kernels with the control API switched on and checks its answers over HTTP. ApiKernel
// holds the folder and three free ports, builds a document around them and hands out clients for
// the API port; a RunningKernel then runs that document. ApiKernel is declared first in these
// tests, so the kernel object is destroyed before the folder it works in. Ordinary requests go
// through httplib, while endless streams and the held SOCKS exchange use raw sockets, because
// those tests must look at data while the connection is still open.
struct ApiKernel {
    TempDir dir;
    std::uint16_t socks = free_port();
    std::uint16_t http = free_port();
    std::uint16_t api = free_port();

    Document document(const Document& outbounds, const Document& rules, const std::string& final_tag,
                      const std::string& secret = "", const std::string& level = "debug") {
        Document d = listener_document(dir, socks, http, outbounds, rules, final_tag, level);
        // This assignment replaces the whole experimental section, so further keys such as
        // default_mode have to be added to the returned document.
        d["experimental"] = {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(api)}, {"secret", secret}}}};
        return d;
    }
    httplib::Client client(const std::string& secret = "") const {
        httplib::Client c("127.0.0.1", api);
        // The limit of five seconds turns a silent API into a failed request instead of a test
        // that hangs.
        c.set_read_timeout(5, 0);
        if (!secret.empty()) c.set_default_headers({{"Authorization", "Bearer " + secret}});
        return c;
    }
};

Document direct_and_block() {
    return Document::array({{{"tag", "direct"}, {"type", "direct"}}, {{"tag", "blocked"}, {"type", "block"}}});
}

TEST(KernelControlApi, SecretIsRequiredExactly) {
    ApiKernel k;
    RunningKernel kernel(k.dir, k.document(direct_and_block(), Document::array(), "direct", "s3cret"), k.api);
    struct Case {
        std::string header;
        int status;
    };
    // The cases cover no header, a wrong secret, a secret one character short, and a scheme in
    // lower case. The comparison must therefore cover the full header, with neither prefixes nor
    // case folding accepted.
    for (const Case& c : std::vector<Case>{{"", 401}, {"Bearer wrong", 401}, {"Bearer s3cre", 401},
                                           {"bearer s3cret", 401}, {"Bearer s3cret", 200}}) {
        SCOPED_TRACE(c.header);
        // A plain client is used because the one from ApiKernel would supply a well-formed header
        // itself, and these cases need malformed ones.
        httplib::Client client("127.0.0.1", k.api);
        httplib::Headers headers;
        if (!c.header.empty()) headers.emplace("Authorization", c.header);
        auto result = client.Get("/configs", headers);
        // A failed request gives an empty result, and dereferencing it below would be undefined,
        // so the test has to stop here.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        if (c.status == 401) {
            EXPECT_EQ(result->body, R"({"message":"Unauthorized"})");
        }
    }
    // The secret was sent in two of the requests and stands in the document, with logging at debug
    // level; it must still not appear in the log.
    EXPECT_EQ(kernel.log().find("s3cret"), std::string::npos);
}

// The API is bound before any inbound, so a proxy port that accepts promises
// an API that accepts: with its port taken, no inbound ever listened.
TEST(KernelControlApi, ATakenControllerPortEndsTheRunBeforeAnyInboundListens) {
    ApiKernel k;
    // The listener takes the port before the kernel starts and holds it to the end of the test, so
    // the bind is sure to fail.
    FixedPortListener taken(k.api);
    const std::string path = write_document(k.dir, k.document(direct_and_block(), Document::array(), "direct"));
    // The run is expected to end by itself, so it goes through run_kernel_command, which yields
    // the exit code and the error text together.
    ProcessResult result = run_kernel_command(k.dir, {"--disable-color", "run", "-c", path});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "FATAL[0000] start clash-server: listen tcp 127.0.0.1:" + std::to_string(k.api) +
                              ": bind: address already in use\n");
    std::ifstream log(k.dir.path() / "log.txt");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string written((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written.find("tcp server started"), std::string::npos) << written;
}

TEST(KernelControlApi, ModeFollowsThePatchRules) {
    ApiKernel k;
    // One mode is named directly in a rule and the other inside a logical rule, so the mode list
    // can only be complete if nested rules are searched too.
    Document rules = Document::array({{{"clash_mode", "program_on"}, {"outbound", "blocked"}},
                                      {{"type", "logical"}, {"mode", "and"}, {"rules", {{{"clash_mode", "Global"}}}},
                                       {"outbound", "direct"}}});
    Document document = k.document(direct_and_block(), rules, "direct");
    document["experimental"]["clash_api"]["default_mode"] = "program_off";
    RunningKernel kernel(k.dir, document, k.api);
    auto client = k.client();
    // Each call asks the API again, so the expectations see the current state and not a stored
    // answer.
    auto mode = [&] { return nlohmann::json::parse(client.Get("/configs")->body); };
    EXPECT_EQ(mode()["mode"], "program_off");
    // The default mode leads although no rule names it; the modes found in the rules follow in
    // rule order.
    EXPECT_EQ(mode()["mode-list"], nlohmann::json({"program_off", "program_on", "Global"}));
    EXPECT_EQ(mode()["log-level"], "debug");

    // The name is matched without regard to case, but the spelling from the list is what gets
    // stored.
    EXPECT_EQ(client.Patch("/configs", R"({"mode":"PROGRAM_ON"})", "application/json")->status, 204);
    EXPECT_EQ(mode()["mode"], "program_on");
    // An unknown mode is answered with the same 204 as a change, so a caller learns what happened
    // only by reading the mode again. Malformed JSON, in contrast, gives 400.
    EXPECT_EQ(client.Patch("/configs", R"({"mode":"nope"})", "application/json")->status, 204);
    EXPECT_EQ(mode()["mode"], "program_on");
    EXPECT_EQ(client.Patch("/configs", "{", "application/json")->status, 400);
    // PUT is accepted but changes nothing: the mode set by PATCH is still there afterwards.
    EXPECT_EQ(client.Put("/configs", "{}", "application/json")->status, 204);
    EXPECT_EQ(mode()["mode"], "program_on");
    EXPECT_EQ(client.Patch("/configs", std::string(1024 * 1024 + 1, ' '), "application/json")->status, 400);
    // The kernel is stopped before its log is searched, so no more lines can be on their way.
    EXPECT_EQ(kernel.stop(), 0);
    EXPECT_NE(kernel.log().find("INFO clash-api: updated mode: program_on\n"), std::string::npos) << kernel.log();
}

TEST(KernelControlApi, ProxyDocumentHasOnlyTheRuleMode) {
    ApiKernel k;
    RunningKernel kernel(k.dir, k.document(direct_and_block(), Document::array(), "direct", "", "fatal"), k.api);
    auto configs = nlohmann::json::parse(k.client().Get("/configs")->body);
    // Neither a default mode nor a rule with clash_mode is present here, so the list falls back to
    // the single mode Rule.
    EXPECT_EQ(configs["mode"], "Rule");
    EXPECT_EQ(configs["mode-list"], nlohmann::json({"Rule"}));
    // The document sets fatal, but the API reports it as error.
    EXPECT_EQ(configs["log-level"], "error");
    EXPECT_EQ(configs["tun"], nullptr);
    EXPECT_EQ(nlohmann::json::parse(k.client().Get("/version")->body)["version"], "sing-box 1.14.0");
    EXPECT_EQ(k.client().Get("/")->body, R"({"hello":"clash"})");
}

TEST(KernelControlApi, ProxiesListEveryOutboundAndGlobal) {
    ApiKernel k;
    Document outbounds = Document::array({vless_outbound(1, false, false),
                                          {{"tag", "direct"}, {"type", "direct"}},
                                          {{"tag", "blocked"}, {"type", "block"}},
                                          {{"tag", "program_instance_0123456789abcdef0123456789abcdef"}, {"type", "direct"}}});
    // Limiting the outbound to TCP is what makes the API report udp as false below.
    outbounds[0]["network"] = "tcp";
    RunningKernel kernel(k.dir, k.document(outbounds, Document::array(), "selected-proxy"), k.api);
    auto proxies = nlohmann::json::parse(k.client().Get("/proxies")->body)["proxies"];
    EXPECT_EQ(proxies["program_instance_0123456789abcdef0123456789abcdef"]["type"], "Direct");
    EXPECT_EQ(proxies["selected-proxy"]["type"], "VLESS");
    EXPECT_EQ(proxies["selected-proxy"]["udp"], false);
    EXPECT_EQ(proxies["blocked"]["type"], "Block");
    EXPECT_EQ(proxies["GLOBAL"]["type"], "Fallback");
    // GLOBAL is not in the document; the API adds it as a group whose current member is the final
    // outbound.
    EXPECT_EQ(proxies["GLOBAL"]["now"], "selected-proxy");
    // The list leaves out the direct and block outbounds, although they have entries of their own
    // in the same answer.
    EXPECT_EQ(proxies["GLOBAL"]["all"], nlohmann::json({"selected-proxy"}));
    EXPECT_EQ(proxies["GLOBAL"]["history"], nlohmann::json::array());
}

// An open keep-alive exchange through SOCKS: request sent, response read whole.
struct HeldExchange {
    int fd = -1;
    std::string request;
    std::string response;
    // The destructor closes the socket when a failed ASSERT leaves the test early as well. The
    // object must not be copied, since two owners would close the same descriptor.
    ~HeldExchange() {
        if (fd >= 0) ::close(fd);
    }
};

TEST(KernelControlApi, ConnectionsShowRouteAndExactByteCountsAndCloseById) {
    // The body is declared before the server because the handler captures it by reference and
    // needs it for as long as requests can arrive.
    const std::string body(1024 * 1024, 'b');
    LocalHttpServer origin([&](httplib::Server& server) {
        server.Get("/body", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "application/octet-stream");
        });
    });
    ApiKernel k;
    V2rayPeer peer(k.dir, {false, false});
    Document rules = Document::array({{{"inbound", {"socks-in", "http-in"}}, {"port", origin.port()}, {"outbound", "selected-proxy"}}});
    RunningKernel kernel(k.dir, k.document(Document::array({vless_outbound(peer.port(), false, false)}), rules, "selected-proxy"),
                         k.api);
    auto client = k.client();
    EXPECT_EQ(nlohmann::json::parse(client.Get("/connections")->body)["connections"], nlohmann::json::array());

    HeldExchange held;
    held.fd = connect_loopback(k.socks);
    // SOCKS version 5, one method offered, method 0 for no authentication. The explicit length is
    // needed because a plain literal would end at the zero byte and send two bytes.
    send_all(held.fd, std::string("\x05\x01\x00", 3));
    ASSERT_EQ(read_exactly(held.fd, 2), std::string("\x05\x00", 2));
    // Version 5, command 1 to connect, a reserved zero, type 1 for IPv4, the four address bytes,
    // and the port with its high byte first: port 8080 is 0x1F90 and goes out as 0x1F, 0x90.
    std::string connect{5, 1, 0, 1, 127, 0, 0, 1, static_cast<char>(origin.port() >> 8), static_cast<char>(origin.port() & 0xFF)};
    send_all(held.fd, connect);
    // The reply with an IPv4 address has 4 + 4 + 2 = 10 bytes. All must be read, or the rest would
    // be counted as part of the HTTP response.
    ASSERT_EQ(read_exactly(held.fd, 10).substr(0, 2), std::string("\x05\x00", 2));
    held.request = "GET /body HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send_all(held.fd, held.request);
    held.response = read_exactly(held.fd, 1);
    // The header is read byte by byte up to the blank line, so no part of the body is taken with
    // it and the body can then be read by its exact size.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) head += read_exactly(held.fd, 1);
    held.response += head;
    held.response += read_exactly(held.fd, body.size());
    ASSERT_TRUE(held.response.ends_with(body));

    // The socket is still open, so the connection must be listed even though the exchange is
    // finished.
    auto document = nlohmann::json::parse(client.Get("/connections")->body);
    ASSERT_EQ(document["connections"].size(), 1u) << document.dump();
    auto entry = document["connections"][0];
    EXPECT_EQ(entry["chains"], nlohmann::json({"selected-proxy"}));
    EXPECT_EQ(entry["rule"], "inbound=[socks-in http-in] port=" + std::to_string(origin.port()) + " => route(selected-proxy)");
    // The request has 39 bytes. The 3 + 10 bytes of the SOCKS handshake are left out, and so is
    // whatever the outbound protocol adds.
    EXPECT_EQ(entry["upload"], held.request.size());
    EXPECT_EQ(entry["download"], held.response.size());
    // This was the only proxied connection, so the totals equal its own counts; the API requests
    // themselves do not add to them.
    EXPECT_EQ(document["uploadTotal"], held.request.size());
    EXPECT_EQ(document["downloadTotal"], held.response.size());
    EXPECT_EQ(entry["metadata"]["type"], "socks/socks-in");
    EXPECT_EQ(entry["metadata"]["network"], "tcp");
    EXPECT_EQ(entry["metadata"]["destinationIP"], "127.0.0.1");
    EXPECT_EQ(entry["metadata"]["destinationPort"], std::to_string(origin.port()));
    EXPECT_EQ(entry["metadata"]["host"], "");
    EXPECT_EQ(entry["metadata"]["processPath"], "");
    EXPECT_EQ(entry["rulePayload"], "");
    std::string id = entry["id"];
    // A UUID in text form has 32 hex digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36u);

    // An unknown id also gets 204, so the status does not show whether anything was closed. The
    // end of the held socket below is the proof.
    EXPECT_EQ(client.Delete("/connections/00000000-0000-4000-8000-000000000000")->status, 204);
    EXPECT_EQ(client.Delete("/connections/" + id)->status, 204);
    EXPECT_EQ(read_to_end(held.fd), "");
    // The entry may outlive the socket for a moment, so the list is polled and not read just once.
    EXPECT_TRUE(wait_until([&] {
        return nlohmann::json::parse(client.Get("/connections")->body)["connections"].empty();
    }));
}

TEST(KernelControlApi, LogStreamFiltersAndRefuses) {
    ApiKernel k;
    RunningKernel kernel(k.dir, k.document(direct_and_block(), Document::array({{{"domain", "x.test"}, {"outbound", "blocked"}}}), "direct", "", "info"),
                         k.api);
    EXPECT_EQ(k.client().Get("/logs?level=bogus")->status, 400);

    int fd = connect_loopback(k.api);
    send_all(fd, "GET /logs?level=debug HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The header is awaited before traffic is made, so the stream is already open when the line to
    // be found is logged.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) head += read_exactly(fd, 1);
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 200 OK");
    // The fetched result is ignored; the request is there to hit the block rule and produce a log
    // line.
    fetch_via_socks(k.socks, "x.test", 80, "/");
    std::string stream;
    wait_until([&] {
        char chunk[4096];
        // MSG_DONTWAIT makes recv return at once when nothing has arrived, so wait_until keeps
        // control of the five-second limit. Text is collected across calls because a line may
        // arrive in pieces.
        ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) stream.append(chunk, static_cast<std::size_t>(n));
        return stream.find("blocked connection to x.test:80") != std::string::npos;
    }, std::chrono::seconds(5));
    ::close(fd);
    EXPECT_NE(stream.find(R"({"type":"info","payload":"[)"), std::string::npos) << stream;
    EXPECT_NE(stream.find(R"(outbound/block[blocked]: blocked connection to x.test:80"})"), std::string::npos) << stream;
    // The client asked for debug, but the kernel is set to info, and the configured level is the
    // lower bound for what a stream can carry.
    EXPECT_EQ(stream.find("router: match"), std::string::npos) << "debug lines below the configured level leaked";

    ApiKernel quiet;
    Document disabled = quiet.document(direct_and_block(), Document::array(), "direct");
    // This replaces the whole log section, so the level and output set before are gone. With
    // logging disabled the endpoint answers 204 and opens no stream.
    disabled["log"] = {{"disabled", true}};
    RunningKernel silent(quiet.dir, disabled, quiet.api);
    EXPECT_EQ(quiet.client().Get("/logs")->status, 204);
}

TEST(KernelControlApi, TrafficStreamsOneLinePerSecond) {
    ApiKernel k;
    RunningKernel kernel(k.dir, k.document(direct_and_block(), Document::array(), "direct"), k.api);
    int fd = connect_loopback(k.api);
    send_all(fd, "GET /traffic HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string stream;
    auto started = std::chrono::steady_clock::now();
    wait_until([&] {
        char chunk[1024];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) stream.append(chunk, static_cast<std::size_t>(n));
        // One closing brace ends one JSON line, and the response header has none, so two braces
        // mean that two lines have arrived.
        return std::count(stream.begin(), stream.end(), '}') >= 2;
    }, std::chrono::seconds(5));
    auto elapsed = std::chrono::steady_clock::now() - started;
    ::close(fd);
    EXPECT_EQ(stream.substr(0, stream.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_NE(stream.find(R"({"up":0,"down":0})"), std::string::npos) << stream;
    EXPECT_EQ(std::count(stream.begin(), stream.end(), '}'), 2) << stream;
    // Two lines at one per second take about 2000 ms, and 100 ms are allowed for timing. A first
    // line sent at once would bring the second after about 1000 ms and fail here.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
}

}  // namespace
}  // namespace pyrrox::testing
