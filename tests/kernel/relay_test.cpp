// Traffic through the stand-in: SOCKS and HTTP CONNECT → VLESS (TCP, TLS,
// WebSocket, both) → v2ray → a local server, byte for byte; TLS trust.
#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"
#include "support/v2ray_peer.h"

namespace pyrrox::testing {
namespace {

// Sends HTTP requests through a kernel and a v2ray peer to a local origin server, and checks what
// comes back. Each case builds its own chain: certificates are written to a new folder, the peer
// starts, a document points a vless outbound at the peer's port, and the kernel runs with
// SSL_CERT_FILE naming the trusted CA. The peer has to exist before the document, because its port
// goes into it. One test varies the transport and the client protocol, the other the trust
// settings.
std::string body_of(std::size_t size) {
    std::string body(size, '\0');
    // A fixed seed makes the body the same in every run.
    std::uint32_t state = 12345;
    for (char& c : body) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. From 12345 the
        // first state is 3554416254, whose top byte is 211 (0xD3).
        state = state * 1103515245u + 12345u;
        // The high byte is taken because the low bits of such a generator repeat after short
        // periods.
        c = static_cast<char>(state >> 24);
    }
    return body;
}

// The two flags go to both the peer and the outbound, so the two ends agree on the transport.
struct Transport {
    std::string name;
    bool tls;
    bool websocket;
};

TEST(KernelRelay, MebibyteArrivesByteIdenticalThroughEveryTransport) {
    const std::string body = body_of(1024 * 1024);
    LocalHttpServer origin([&](httplib::Server& server) {
        server.Get("/body", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "application/octet-stream");
        });
    });
    // One set of certificates serves the four transports; the files are written anew into each
    // folder.
    TestCertificates certificates = make_test_certificates();
    for (const Transport& transport : std::vector<Transport>{
             {"tcp", false, false}, {"tls", true, false}, {"ws", false, true}, {"ws+tls", true, true}}) {
        SCOPED_TRACE(transport.name);
        TempDir dir;
        ServerTlsFiles files = write_server_tls_files(certificates, dir);
        // The CA file has to be on disk before the kernel starts with SSL_CERT_FILE pointing at
        // it.
        std::ofstream(dir.path() / "ca.pem") << certificates.ca_pem;
        V2rayPeer peer(dir, {transport.tls, transport.websocket}, &files);
        std::uint16_t socks = free_port(), http = free_port();
        Document document = listener_document(dir, socks, http,
                                              Document::array({vless_outbound(peer.port(), transport.tls, transport.websocket)}),
                                              Document::array(), "selected-proxy");
        RunningKernel kernel(dir, document, http, {{"SSL_CERT_FILE", (dir.path() / "ca.pem").string()}});

        FetchResult via_socks = fetch_via_socks(socks, "127.0.0.1", origin.port(), "/body");
        EXPECT_EQ(via_socks.status_line, "HTTP/1.1 200 OK");
        // Comparing inside EXPECT_TRUE keeps a failure from printing two binary bodies of a
        // mebibyte; the size is shown instead.
        EXPECT_TRUE(via_socks.body == body) << "socks body of " << via_socks.body.size() << " bytes";
        FetchResult via_connect = fetch_via_http_connect(http, "127.0.0.1", origin.port(), "/body");
        EXPECT_EQ(via_connect.status_line, "HTTP/1.1 200 OK");
        EXPECT_TRUE(via_connect.body == body) << "CONNECT body of " << via_connect.body.size() << " bytes";
        FetchResult forwarded = fetch_via_http_forward(http, "127.0.0.1", origin.port(), "/body");
        EXPECT_EQ(forwarded.status_line, "HTTP/1.1 200 OK");
        EXPECT_TRUE(forwarded.body == body) << "forwarded body of " << forwarded.body.size() << " bytes";

        EXPECT_EQ(kernel.stop(), 0);
        std::string log = kernel.log();
        // The log line shows that the traffic left through the vless outbound, as a right body
        // alone would not.
        EXPECT_NE(log.find("outbound/vless[selected-proxy]: outbound connection to 127.0.0.1:" +
                           std::to_string(origin.port())),
                  std::string::npos)
            << log;
    }
}

TEST(KernelRelay, TlsVerificationDependsOnTheTrustedAuthority) {
    LocalHttpServer origin([](httplib::Server& server) {
        server.Get("/", [](const httplib::Request&, httplib::Response& response) { response.set_content("hello", "text/plain"); });
    });
    TestCertificates certificates = make_test_certificates();
    // The peer presents a certificate from the first set in all cases; this second set just
    // supplies a CA that did not sign it.
    TestCertificates strangers = make_test_certificates();
    struct Case {
        std::string name;
        // A reference is enough, as both certificate sets outlive the table of cases.
        const TestCertificates& trusted;
        bool insecure;
        bool transfers;
    };
    // The last two cases trust the same wrong CA and differ in the insecure flag alone, so the
    // transfer in the third must come from skipping verification.
    for (const Case& c : std::vector<Case>{{"test CA trusted", certificates, false, true},
                                           {"another CA trusted", strangers, false, false},
                                           {"insecure skips verification", strangers, true, true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ServerTlsFiles files = write_server_tls_files(certificates, dir);
        std::ofstream(dir.path() / "ca.pem") << c.trusted.ca_pem;
        V2rayPeer peer(dir, {true, false}, &files);
        std::uint16_t socks = free_port(), http = free_port();
        Document document = listener_document(dir, socks, http, Document::array({vless_outbound(peer.port(), true, false, c.insecure)}),
                                              Document::array(), "selected-proxy");
        RunningKernel kernel(dir, document, socks, {{"SSL_CERT_FILE", (dir.path() / "ca.pem").string()}});
        FetchResult result = fetch_via_socks(socks, "127.0.0.1", origin.port(), "/");
        // A failed handshake with the peer has to show in the proxy's answer: the client must not
        // be told of success and then be cut off.
        EXPECT_EQ(result.connected, c.transfers);
        EXPECT_EQ(result.body, c.transfers ? "hello" : "");
        EXPECT_EQ(kernel.stop(), 0);
        bool dial_failure_logged =
            kernel.log().find("connection: open connection to 127.0.0.1:" + std::to_string(origin.port()) +
                              " using outbound/vless[selected-proxy]: tls: failed to verify certificate: x509: "
                              "certificate signed by unknown authority\n") != std::string::npos;
        // The certificate error must be logged exactly when the transfer is refused, so the two
        // cases that transfer must lack it.
        EXPECT_EQ(dial_failure_logged, !c.transfers) << kernel.log();
    }
}

}  // namespace
}  // namespace pyrrox::testing
