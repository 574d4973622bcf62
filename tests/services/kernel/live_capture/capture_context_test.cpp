// What the live capture reads from the kernel configuration and how it puts
// what it observes in one form: the control endpoint check, the digest and
// the credential, the node servers, destination endpoints and keyed digests.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/json/text_reader.h"
#include "services/kernel/live_capture/capture_digest.h"
#include "services/kernel/live_capture/control_endpoint.h"
#include "services/kernel/live_capture/destination_endpoint.h"
#include "services/kernel/live_capture/live_context.h"
#include "services/state/runtime_state_store/state_fixture.h"

namespace pyrrox::kernel_live_capture {
namespace {

namespace fs = std::filesystem;
namespace ts = runtime_state_store::testing_support;

// Each test writes a configuration into the machine's directory and hands only that directory to
// read_kernel_control_endpoint, so config() must name the very file the reader opens.
class ControlEndpoint : public ts::StateMachine {
protected:
    fs::path config() const { return dir() / "sing-box-config.json"; }
    void write_config(const std::string& text) const { ts::write_text(config(), text); }
    // The controller goes in without escaping, so it must hold no quote or backslash. The rest
    // lands inside the outer object after "experimental" and therefore has to begin with a comma,
    // as in ,"outbounds":[].
    static std::string with_controller(const std::string& controller, const std::string& rest = "") {
        return R"({"experimental":{"clash_api":{"external_controller":")" + controller + R"("}})" + rest + "}";
    }
};

TEST_F(ControlEndpoint, OnlyALocalControllerOnItsPortPasses) {
    struct ControllerCase {
        const char* controller;
        bool passes;
    };
    for (const ControllerCase& c : {ControllerCase{"127.0.0.1:22110", true},
                                    {"0.0.0.0:22110", true},
                                    {"127.8.9.10:22110", true},
                                    {"[::1]:22110", true},
                                    {"[::]:22110", true},
                                    {"127.0.0.1:22111", false},
                                    {"192.168.1.2:22110", false},
                                    {"localhost:22110", false},
                                    {"127.0.0.1:22110 ", false},
                                    {"127.0.0.1", false},
                                    {"::1:22110", false},
                                    {"[::ffff:127.0.0.1]:22110", false},
                                    {"[::1%1]:22110", false},
                                    {"127.0.0.1:+22110", false},
                                    {"127.000.0.1:22110", false}}) {
        SCOPED_TRACE(c.controller);
        write_config(with_controller(c.controller));
        auto summary = read_kernel_control_endpoint(dir());
        if (c.passes) {
            EXPECT_TRUE(summary) << summary.error();
        } else {
            ASSERT_FALSE(summary);
            // Two codes are kept apart: kConfigLimited for a file that was read but whose contents
            // are not acceptable, kContextReadLimited for one that could not be read, such as the
            // removed file below.
            EXPECT_EQ(summary.code(), kConfigLimited);
        }
    }
    // Broken JSON, a wrong top-level type, a controller given as a number, a section of the wrong
    // type and an empty object all end in the same code.
    for (const char* text : {"not json", "[]", R"({"experimental":{"clash_api":{"external_controller":22110}}})",
                             R"({"experimental":{"clash_api":[]}})", "{}"}) {
        SCOPED_TRACE(text);
        write_config(text);
        auto summary = read_kernel_control_endpoint(dir());
        ASSERT_FALSE(summary);
        EXPECT_EQ(summary.code(), kConfigLimited);
    }
    fs::remove(config());
    auto missing = read_kernel_control_endpoint(dir());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.code(), kContextReadLimited);
}

TEST_F(ControlEndpoint, TheDigestIsOfTheWholeFileAndTheCredentialOnlyOfTheClientsForm) {
    write_config(with_controller("127.0.0.1:22110"));
    auto plain = read_kernel_control_endpoint(dir());
    ASSERT_TRUE(plain) << plain.error();
    // This value belongs to the exact bytes with_controller produces, so any change to that
    // helper's text, even a space, needs a new digest here.
    EXPECT_EQ(plain->config_sha256, "3a3ed53a15b2349d4aff4401db9efc01f05d7e811bde3a254bc9031aff02dd06");
    EXPECT_FALSE(plain->authorization) << "no secret: no header";
    EXPECT_TRUE(plain->node_endpoints.empty());

    const std::string secret(64, 'a');
    struct SecretCase {
        std::string secret;
        std::optional<std::string> header;
    };
    // Sixty-four lower-case letters give a Bearer header. One character fewer, upper case, or a
    // final g gives none, yet the read itself still succeeds: an unusable secret leaves the header
    // empty and is no error.
    for (const SecretCase& c : {SecretCase{secret, "Bearer " + secret}, SecretCase{std::string(63, 'a'), std::nullopt},
                                SecretCase{std::string(64, 'A'), std::nullopt},
                                SecretCase{std::string(63, 'a') + "g", std::nullopt}}) {
        SCOPED_TRACE(c.secret);
        write_config(R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:22110","secret":")" + c.secret +
                     R"("}}})");
        auto summary = read_kernel_control_endpoint(dir());
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(summary->authorization, c.header);
    }
}

TEST_F(ControlEndpoint, NodeServersAreNormalisedSortedAndOnlyTheFirst256Outbounds) {
    // The first server is trimmed, lower-cased and loses its final dot, which makes it equal to
    // the third, so the two become one entry. The IPv6 address loses its brackets and is
    // shortened. Entries with a bad host, no server, a number or a bare text are skipped without
    // failing the read. Sorting puts 2001:db8::1 before node.example.com.
    write_config(with_controller("127.0.0.1:22110", R"(,"outbounds":[
        {"server":"  Node.Example.COM. "},{"server":"[2001:DB8:0:0::1]"},{"server":"node.example.com"},
        {"server":"bad host"},{"type":"direct"},{"server":7},"text"])"));
    auto summary = read_kernel_control_endpoint(dir());
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->node_endpoints, (std::vector<std::string>{"2001:db8::1", "node.example.com"}));

    std::string outbounds;
    // Entries 0 to 255 carry no server, and the 44 from 256 onwards do. The empty result shows
    // that the limit counts outbounds and not the servers found among them.
    for (int i = 0; i < 300; ++i) {
        outbounds += i ? "," : "";
        outbounds += i < 256 ? R"({"type":"direct"})" : R"({"server":"late.example"})";
    }
    write_config(with_controller("127.0.0.1:22110", R"(,"outbounds":[)" + outbounds + "]"));
    auto late = read_kernel_control_endpoint(dir());
    ASSERT_TRUE(late) << late.error();
    EXPECT_TRUE(late->node_endpoints.empty()) << "the 257th outbound onwards are not looked at";
}

TEST_F(ControlEndpoint, TheConfigurationIsReadUpToFourMebibytes) {
    std::string text = with_controller("127.0.0.1:22110");
    // JSON allows spaces after the document, so the padding brings the file to exactly the cap
    // while it stays valid.
    text.resize(kKernelConfigFileCap, ' ');
    write_config(text);
    EXPECT_TRUE(read_kernel_control_endpoint(dir()));
    // One more space leaves the JSON just as valid, so the size alone is the cause, and it is
    // reported as a read failure and not as a bad configuration.
    write_config(text + " ");
    auto over = read_kernel_control_endpoint(dir());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.code(), kContextReadLimited);
}

TEST(OutboundServer, EachServerFormHasItsComparisonForm) {
    struct ServerCase {
        const char* server;
        std::optional<std::string> form;
    };
    // Case, a final dot, doubled brackets and wide Unicode spaces around the text are all smoothed
    // away. Control characters, letters outside ASCII and a port make the server unusable, as does
    // a text with nothing left after trimming.
    for (const ServerCase& c : {ServerCase{"Node_1.Example-Host.", "node_1.example-host"},
                                {"[[::FFFF:1.2.3.4]]", "::ffff:1.2.3.4"},
                                {"\u2003203.0.113.9\u3000", "203.0.113.9"},
                                {"...", std::nullopt},
                                {"", std::nullopt},
                                {"[]", std::nullopt},
                                {"host\x01name", std::nullopt},
                                {"host\u0085name", std::nullopt},
                                {"h\u00f6st", std::nullopt},
                                {"host:443", std::nullopt}}) {
        SCOPED_TRACE(c.server);
        EXPECT_EQ(read_outbound_server(json::Value{{"server", c.server}}), c.form);
    }
    // The longest accepted name is 253 characters. It is a single label here, so this function
    // sets no shorter limit on labels, unlike parse_destination_endpoint, which refuses one of 64.
    EXPECT_EQ(read_outbound_server(json::Value{{"server", std::string(253, 'a')}}), std::string(253, 'a'));
    EXPECT_FALSE(read_outbound_server(json::Value{{"server", std::string(254, 'a')}}));
    // A value that is no object gives an empty result.
    EXPECT_FALSE(read_outbound_server(json::Value("host")));
}

TEST(DestinationEndpoint, EveryWrittenFormGivesOneHostAndPort) {
    struct DestinationCase {
        std::string text;
        std::optional<DestinationEndpoint> endpoint;
    };
    // A port in the text wins over the scheme, so wss with :9000 gives 9000, while https alone
    // gives 443, and http and ws give 80. Without a scheme or a port the port stays empty. An IPv6
    // address needs brackets to carry a port; bare, all of its colons belong to the address. Host
    // names are judged more strictly than outbound servers: an underscore is refused here.
    const std::vector<DestinationCase> cases = {
        {"Example.COM.", DestinationEndpoint{"example.com", std::nullopt}},
        {"example.com:8443", DestinationEndpoint{"example.com", 8443}},
        {" [2001:DB8::0:1]:443 ", DestinationEndpoint{"2001:db8::1", 443}},
        {"2001:db8:0::1", DestinationEndpoint{"2001:db8::1", std::nullopt}},
        {"203.0.113.5", DestinationEndpoint{"203.0.113.5", std::nullopt}},
        {"203.0.113.5:53", DestinationEndpoint{"203.0.113.5", 53}},
        {"https://WWW.Example.com/path?q", DestinationEndpoint{"www.example.com", 443}},
        {"http://example.com", DestinationEndpoint{"example.com", 80}},
        {"ws://example.com", DestinationEndpoint{"example.com", 80}},
        {"wss://example.com:9000", DestinationEndpoint{"example.com", 9000}},
        {"http://[::1]:8080", DestinationEndpoint{"::1", 8080}},
        {"ftp://example.com", std::nullopt},
        {"-bad.example.com", std::nullopt},
        {"bad-.example.com", std::nullopt},
        {"under_score.example", std::nullopt},
        {"a..b", std::nullopt},
        {std::string(64, 'a') + ".example", std::nullopt},
        {"line\nfeed.example", std::nullopt},
        {"", std::nullopt},
        {"example.com:99999", std::nullopt},
        {"https://", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_destination_endpoint(c.text), c.endpoint);
    }
    // The loop ends at exactly 4096 bytes, 2048 times "a.", and the appended letter makes 4097.
    // Each label is a single letter, so no label rule is what fails.
    std::string long_name;
    while (long_name.size() < 4096) long_name += "a.";
    long_name.resize(4096);
    EXPECT_FALSE(parse_destination_endpoint(long_name + "a")) << "over 4096 bytes";
}

TEST(KeyedCaptureDigest, KeyLabelAndValueAreSeparatedByZeroBytes) {
    // Fixed values, so a change to the order of the parts or to the separator shows up here at
    // once.
    EXPECT_EQ(keyed_capture_digest("capture-key", "segment", "203.0.113.5:443"),
              "sha256:4e2a431ffc58b07aa9cf4bd6d7be31be8b0e86ab07ac232bd06c50bb7b6cfddc");
    EXPECT_EQ(keyed_capture_digest("", "", ""),
              "sha256:96a296d224f285c67bee93c30f8a309157f0daa35dc5b87e410b78630a09cfc7");
    // Joined without separators, both calls would digest the same text, "kabc"; the zero bytes
    // keep label "ab" with value "c" apart from label "a" with value "bc".
    EXPECT_NE(keyed_capture_digest("k", "ab", "c"), keyed_capture_digest("k", "a", "bc"));
}

}  // namespace
}  // namespace pyrrox::kernel_live_capture
