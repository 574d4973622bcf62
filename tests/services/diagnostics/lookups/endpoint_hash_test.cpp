// The endpoint pseudonym: addresses hashed by their canonical text, and the
// hash of the server the kernel configuration builder writes for a node.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/sha256.h"
#include "services/common/vless_parser/node_endpoint.h"
#include "services/diagnostics/lookups/endpoint_hash.h"
#include "services/program_routing/kernel_config/outbounds.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_lookups {
namespace endpoint_hash_test {

TEST(DiagnosticEndpointHash, AddressesHashByTheirCanonicalText) {
    const std::pair<const char*, const char*> cases[] = {
        {"FD00:0:0:0:0:0:0:1", "fd00::1"},
        {" 2001:DB8:0:0:1:0:0:1\t", "2001:db8::1:0:0:1"},
        {"0:0:0:0:0:0:0:0", "::"},
        {"::FFFF:C000:0201", "::ffff:192.0.2.1"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"[2001:db8::1]", "[2001:db8::1]"},
        {"FE80::1%ETH0", "fe80::1%eth0"},
        {"192.0.2.1", "192.0.2.1"},
        {"\xE3\x80\x80" "192.0.2.1\xC2\x85", "192.0.2.1"},
        {"192.000.2.1", "192.000.2.1"},
        {"010.0.0.1", "010.0.0.1"},
        {"192.0.2.1.", "192.0.2.1"},
        {"Node.Example...", "node.example"},
        {"  NODE.example. ", "node.example"},
        {"B\xC3\xBC" "CHER.Example", "b\xC3\xBC" "cher.example"},
        {"\xC3\x9C.example", "\xC3\x9C.example"},
        {"example.com:443", "example.com:443"},
        {"", ""},
        {" \t\xE2\x80\x80 ", ""},
        {"...", ""},
        {"\xE2\x80\x8Bnode.example", "\xE2\x80\x8Bnode.example"},
    };
    for (const auto& [address, canonical] : cases) {
        // Printed through PrintToString, so that invisible bytes can be told apart in a failure.
        EXPECT_EQ(canonical_endpoint_text(address), canonical) << ::testing::PrintToString(std::string(address));
        EXPECT_EQ(hash_endpoint_address(address), "sha256:" + sha256_hex(canonical)) << address;
    }
    // A digest written out in full, so this check does not lean on sha256_hex as the loop above
    // does.
    EXPECT_EQ(hash_endpoint_address(""), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// sha256sum's digest of the text, as an independent check of the hash.
std::string sha256sum_of(const std::string& text) {
    testing::TempDir dir;
    const std::filesystem::path file = std::filesystem::path(dir.path()) / "canonical";
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before sha256sum opens it. No newline is added, as it would change the digest.
    std::ofstream(file, std::ios::binary) << text;
    const testing::ProcessResult result = testing::run_process("/usr/bin/sha256sum", {file.string()}, {});
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The tool prints 64 hex digits followed by the file name; only the digits are wanted.
    return result.out.substr(0, 64);
}

TEST(DiagnosticEndpointHash, TheKernelConfigsServerHashesAsSha256sumDoesItsCanonicalText) {
    struct Case {
        const char* link_host;    // the host of the node's share link
        const char* server_host;  // the node's own serverHost, or nullptr
        const char* canonical;
    };
    // Where the node has a serverHost of its own, it wins over the host in the link. Without one,
    // the link's host is used.
    const Case cases[] = {
        {"link.example", "  203.0.113.9 ", "203.0.113.9"},
        {"link.example", "Node.EXAMPLE.", "node.example"},
        {"Node.EXAMPLE", nullptr, "node.example"},
        {"198.51.100.7", nullptr, "198.51.100.7"},
        {"link.example", "\t192.0.2.1.", "192.0.2.1"},
    };
    for (const Case& c : cases) {
        runtime_state::ProxyNode node;
        node.id = "n";
        node.name = "Node";
        node.url = std::string("vless://0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1@") + c.link_host + ":8443?security=none";
        // Left unset for nullptr, so the test covers a host that is absent, not one that is empty.
        if (c.server_host != nullptr) node.server_host = c.server_host;
        auto endpoint = vless::parse_node_endpoint(node);
        // Has to stop the test here, since the endpoint is dereferenced below.
        ASSERT_TRUE(endpoint) << c.link_host << ": " << endpoint.error();
        const json::Value outbound = kernel_config::build_selected_proxy_outbound(node, *endpoint, true, "prefer_ipv4");
        ASSERT_TRUE(outbound["server"].is_string()) << outbound.dump();
        // Hashes the server as the builder wrote it, while the expected side hashes the canonical
        // text by the external tool, so the two sides share no hashing code.
        EXPECT_EQ(hash_endpoint_address(outbound["server"].get<std::string>()), "sha256:" + sha256sum_of(c.canonical))
            << outbound["server"];
    }
}

}  // namespace endpoint_hash_test
}  // namespace pyrrox::diagnostic_lookups
