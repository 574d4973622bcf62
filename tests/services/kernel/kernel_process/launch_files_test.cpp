// The launch's small files, the outbound host classification and the launch
// TUN name.
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "services/kernel/kernel_process/launch_files.h"
#include "services/kernel/kernel_process/launch_tun_name.h"
#include "services/kernel/kernel_process/outbound_host.h"
#include "services/state/startup_recovery/data_dir.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::kernel_process {
namespace {

namespace fs = std::filesystem;

// Opened as binary so that line feeds reach the comparisons unchanged. A file that can't be opened
// reads as an empty string, which then fails the comparison.
std::string read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Bad JSON is recorded as a failure and replaced by a default value, so the test carries on
// instead of dereferencing an error.
json::Value parse(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

TEST(LaunchFiles, SelectedNodeFileIsTheTrimmedIdCompactWithoutLineFeed) {
    testing::TempMachine machine;
    const fs::path file = *startup_recovery::sing_box_data_dir() / "sing-box-selected-node.json";
    ASSERT_TRUE(write_selected_node_file(" abc "));
    EXPECT_EQ(read_text_file(file), R"({"nodeId":"abc"})");
    // Only the outer tab and line feed are trimmed. The quotes and the backslash belong to the id
    // and come out escaped. The second write replaces the first one's content entirely.
    ASSERT_TRUE(write_selected_node_file("\t\"x\\y\"\n"));
    EXPECT_EQ(read_text_file(file), R"({"nodeId":"\"x\\y\""})");
}

TEST(LaunchFiles, PrettyRecordEndsWithOneLineFeed) {
    testing::TempDir dir;
    // The keys go in as b, a and come out as a, b: the record is written in key order, indented by
    // two spaces.
    ASSERT_TRUE(write_pretty_json_record(dir.path() / "launch.json", parse(R"({"b":[1],"a":"x"})")));
    EXPECT_EQ(read_text_file(dir.path() / "launch.json"), "{\n  \"a\": \"x\",\n  \"b\": [\n    1\n  ]\n}\n");
}

// The domain is the same in all cases, so a differing result comes from the outbound or from the
// pinned address.
runtime_state::NodeConnectState pinned(std::optional<std::string> ip) {
    runtime_state::NodeConnectState state;
    state.domain = "node.example";
    state.pinned_endpoint_ip = std::move(ip);
    return state;
}

// Another outbound stands first, so the right one has to be found by its tag and not by its
// position.
std::string config_with(const std::string& outbound) {
    return R"({"outbounds":[{"tag":"direct"},)" + outbound + "]}";
}

TEST(OutboundHost, AddressKinds) {
    struct Case {
        std::string outbound;
        std::optional<std::string> pinned_ip;
        std::string kind;
        std::optional<std::string> address_ip;
    };
    // An address equal to the pinned one is "resolved-ip", any other address is "literal-ip", and
    // a name stays "domain" even when an address is pinned. Addresses are reported in their short
    // lower-case form: 2001:DB8:0:0:0:0:0:1 becomes 2001:db8::1.
    const Case cases[] = {
        {R"({"tag":"selected-proxy","server":"203.0.113.7"})", "203.0.113.7", "resolved-ip", "203.0.113.7"},
        {R"({"tag":"selected-proxy","server":"203.0.113.7"})", std::nullopt, "literal-ip", "203.0.113.7"},
        {R"({"tag":"selected-proxy","server":"203.0.113.7"})", "203.0.113.8", "literal-ip", "203.0.113.7"},
        // A bracketed IPv6 host is judged without its brackets; only IPv6 is bracketed.
        {R"({"tag":"selected-proxy","server":"[::1]"})", std::nullopt, "literal-ip", "::1"},
        {R"({"tag":"selected-proxy","server":"[203.0.113.7]"})", std::nullopt, "domain", std::nullopt},
        {R"({"tag":"selected-proxy","server":"2001:DB8:0:0:0:0:0:1"})", std::nullopt, "literal-ip", "2001:db8::1"},
        {R"({"tag":"selected-proxy","server":"node.example"})", "203.0.113.7", "domain", std::nullopt},
        {R"({"tag":"selected-proxy","settings":{"vnext":[{"address":"node.example"}]}})", std::nullopt, "domain",
         std::nullopt},
        // A `server` key of another kind does not fall back to the earlier form.
        {R"({"tag":"selected-proxy","server":5,"settings":{"vnext":[{"address":"node.example"}]}})", std::nullopt,
         "missing", std::nullopt},
        {R"({"tag":"other","server":"node.example"})", std::nullopt, "missing", std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = classify_outbound_host(parse(config_with(c.outbound)), pinned(c.pinned_ip));
        EXPECT_EQ(result.selected_proxy_address_kind, c.kind) << c.outbound;
        EXPECT_EQ(result.selected_proxy_address_ip, c.address_ip) << c.outbound;
        // The flag has to agree with the kind: true for "resolved-ip" and false for the other
        // three.
        EXPECT_EQ(result.selected_proxy_uses_pinned_endpoint, c.kind == "resolved-ip") << c.outbound;
    }
}

TEST(OutboundHost, PresenceFlagsAndTheObject) {
    // The blank host doesn't count, but the Host header "h" does. The blank User-Agent under
    // wsSettings decides the agent flag, although "x" stands in the outer headers. Of the two
    // source addresses, inet4_bind_address wins over sendThrough.
    auto result = classify_outbound_host(parse(config_with(R"({"tag":"selected-proxy","server":"node.example",
        "tls":{"server_name":"sni.example"},"inet4_bind_address":"192.168.1.23","sendThrough":"10.0.0.1",
        "transport":{"wsSettings":{"host":" ","headers":{"User-Agent":"  "}},"headers":{"Host":"h","User-Agent":"x"}}})")),
                                         pinned(std::nullopt));
    EXPECT_EQ(json::to_compact(result.to_value()),
              R"({"hostHeaderPresent":true,"nodeConnectDomain":"node.example","pinnedEndpointIp":null,)"
              R"("selectedProxyAddressIp":null,"selectedProxyAddressKind":"domain",)"
              R"("selectedProxySendThrough":"192.168.1.23","selectedProxyUsesPinnedEndpoint":false,)"
              R"("serverNamePresent":true,"userAgentPresent":false})");

    // The earlier form: streamSettings, tlsSettings, sendThrough of any kind.
    result = classify_outbound_host(parse(config_with(R"({"tag":"selected-proxy","server":"node.example",
        "tls":{"server_name":"sni.example"},"sendThrough":{"a":1},
        "streamSettings":{"tlsSettings":{"serverName":""},"wsSettings":{"headers":{"Host":"h","User-Agent":"ua"}}}})")),
                                    pinned(std::nullopt));
    EXPECT_TRUE(result.host_header_present);
    EXPECT_TRUE(result.user_agent_present);
    EXPECT_FALSE(result.server_name_present);  // the transport's blank name is not replaced
    // The value is passed on as it stands, here an object, and isn't reduced to text or dropped.
    EXPECT_EQ(result.selected_proxy_send_through, parse(R"({"a":1})"));

    // A config whose root is no object is not an error: nothing is found in it, while the domain
    // and the pinned address still come from the connect state.
    result = classify_outbound_host(parse("[1]"), pinned("203.0.113.7"));
    EXPECT_EQ(json::to_compact(result.to_value()),
              R"({"hostHeaderPresent":false,"nodeConnectDomain":"node.example","pinnedEndpointIp":"203.0.113.7",)"
              R"("selectedProxyAddressIp":null,"selectedProxyAddressKind":"missing","selectedProxySendThrough":null,)"
              R"("selectedProxyUsesPinnedEndpoint":false,"serverNamePresent":false,"userAgentPresent":false})");
}

TEST(OutboundHost, JsonPointerSteps) {
    json::Value doc = parse(R"({"a/b":{"~":[10,{"x":1}]},"list":[1,2]})");
    // In a pointer "~1" stands for "/" and "~0" for "~", so the steps are the key "a/b", the key
    // "~", index 1 and the key "x".
    EXPECT_EQ(*value_at_pointer(doc, "/a~1b/~0/1/x"), 1);
    // The empty pointer means the document itself, compared by address to show that no copy is
    // made.
    EXPECT_EQ(value_at_pointer(doc, ""), &doc);
    // The list has two items, so index 2 is past its end. Leading zeros and signs are no index,
    // "/list/0/y" tries to step into a number, and "a" lacks the leading slash. All give null.
    for (std::string_view missing : {"/list/2", "/list/01", "/list/+1", "/list/-1", "/list/x", "/list/0/y", "a", "/nope"}) {
        EXPECT_EQ(value_at_pointer(doc, missing), nullptr) << missing;
    }
}

TEST(LaunchTunName, LocalTimeAndProcessId) {
    testing::FakeTime at_nine(std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{9} +
                              std::chrono::minutes{5} + std::chrono::seconds{3});
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // The time is written as two digits each for hour, minute and second, so 9:05:03 gives 090503,
    // followed by the process id.
    EXPECT_EQ(make_launch_tun_name(at_nine, 77), "Pyrrox TUN-090503-77");
    // Local time, not UTC: two hours east, 07:05:03Z is 09:05:03.
    testing::FakeTime at_seven(std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{7} +
                               std::chrono::minutes{5} + std::chrono::seconds{3});
    ::setenv("TZ", "XST-2", 1);
    ::tzset();
    // In a POSIX zone text the offset is what is added to local time to reach UTC, so "-2" lies
    // ahead of UTC. The name matches the one above although the clock is two hours earlier.
    EXPECT_EQ(make_launch_tun_name(at_seven, 77), "Pyrrox TUN-090503-77");
    // The largest 32-bit id has to appear in full and unsigned; a signed conversion would print
    // -1.
    EXPECT_EQ(make_launch_tun_name(at_seven, 4294967295u), "Pyrrox TUN-090503-4294967295");
}

TEST(LaunchTunName, EveryTunInboundGetsTheName) {
    json::Value config = parse(R"({"inbounds":[
        {"tag":"tun-in","type":"tun","interface_name":"Pyrrox TUN"},
        {"tag":"mixed-in","type":"mixed"},
        {"tag":"tun-in","settings":"odd"},
        {"tag":"tun-in","settings":{"name":"old","mtu":9000}},
        "not an object"]})");
    // The name goes where the inbound keeps it: into settings.name if settings is an object,
    // otherwise into interface_name, which is added if absent. The text "odd" is therefore left
    // alone, as are the mtu, the mixed inbound and the entry that is no object.
    set_tun_interface_name(config, "Pyrrox TUN-090503-77");
    EXPECT_EQ(config, parse(R"({"inbounds":[
        {"tag":"tun-in","type":"tun","interface_name":"Pyrrox TUN-090503-77"},
        {"tag":"mixed-in","type":"mixed"},
        {"tag":"tun-in","settings":"odd","interface_name":"Pyrrox TUN-090503-77"},
        {"tag":"tun-in","settings":{"name":"Pyrrox TUN-090503-77","mtu":9000}},
        "not an object"]})"));
    // Without a list of inbounds nothing is changed, and no empty list is created.
    json::Value without = parse(R"({"outbounds":[]})");
    set_tun_interface_name(without, "x");
    EXPECT_EQ(without, parse(R"({"outbounds":[]})"));
}

}  // namespace
}  // namespace pyrrox::kernel_process
