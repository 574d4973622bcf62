// The router's choice for a table of destinations: each rule kind, logical and
// inverted rules, the Clash mode, an inline rule set, and route.final. block
// closes; direct reaches a local server without any VLESS server.
#include <regex>

#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"
#include "support/local_servers.h"

namespace pyrrox::testing {
namespace {

Document routed_document(const TempDir& dir, std::uint16_t socks, std::uint16_t http) {
    Document outbounds = Document::array({{{"tag", "direct"}, {"type", "direct"}}, {{"tag", "blocked"}, {"type", "block"}}});
    auto block = [](Document rule) {
        rule["outbound"] = "blocked";
        return rule;
    };
    Document rules = Document::array({
        block({{"domain", {"exact.test"}}}),
        block({{"domain_suffix", {"suffix.test"}}}),
        block({{"domain_keyword", {"kw"}}}),
        block({{"domain_regex", {"^re[0-9]+\\.test$"}}}),
        block({{"ip_cidr", {"127.0.0.2/32", "::1"}}}),
        block({{"port", 9}}),
        block({{"port_range", "20000:20010"}}),
        block({{"network", "udp"}}),
        block({{"type", "logical"}, {"mode", "and"}, {"rules", {{{"domain_suffix", "and.test"}}, {{"port", 443}}}}}),
        block({{"type", "logical"}, {"mode", "or"}, {"rules", {{{"domain", "or1.test"}}, {{"domain", "or2.test"}}}}}),
        block({{"clash_mode", "Direct"}}),
        block({{"clash_mode", "rule"}, {"domain_suffix", "mode.test"}}),
        block({{"rule_set", "inline-set"}}),
        block({{"inbound", "socks-in"}, {"invert", true}}),
    });
    Document document = listener_document(dir, socks, http, outbounds, rules, "direct");
    document["route"]["rule_set"] = {
        {{"type", "inline"}, {"tag", "inline-set"}, {"rules", {{{"domain_keyword", "inset"}}}}}};
    return document;
}

// The lines of the connection whose "inbound connection to <destination>" line is in `log`.
std::vector<std::string> connection_lines(const std::string& log, const std::string& destination) {
    std::smatch found;
    std::regex opener("\\[(\\d+) [^\\]]+\\] inbound/[a-z]+\\[[a-z-]+\\]: inbound connection to " +
                      std::regex_replace(destination, std::regex(R"([.\[\]])"), R"(\$&)") + "\n");
    std::vector<std::string> lines;
    if (!std::regex_search(log, found, opener)) return lines;
    std::string id = "[" + found[1].str() + " ";
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        std::string line = log.substr(at, end - at);
        if (line.find(id) != std::string::npos) lines.push_back(line.substr(line.find("] ") + 2));
        at = end + 1;
    }
    return lines;
}

TEST(KernelRouter, RulesDecideFirstToLast) {
    LocalHttpServer origin([](httplib::Server& server) {
        server.Get("/", [](const httplib::Request&, httplib::Response& response) { response.set_content("direct", "text/plain"); });
    });
    TempDir dir;
    std::uint16_t socks = free_port(), http = free_port();
    RunningKernel kernel(dir, routed_document(dir, socks, http), socks);

    struct Case {
        std::string host;
        std::uint16_t port;
        int rule;  // -1: route.final (direct)
    };
    const std::vector<Case> cases = {
        {"exact.test", 80, 0},        {"Exact.Test", 81, 0},   {"suffix.test", 80, 1},     {"a.suffix.test", 80, 1},
        {"akwb.test", 80, 2},         {"re42.test", 80, 3},    {"127.0.0.2", 80, 4},       {"127.0.0.1", 9, 5},
        {"127.0.0.1", 20005, 6},      {"x.and.test", 443, 8},  {"or2.test", 80, 9},        {"mode.test", 80, 11},
        {"x.inset.test", 80, 12},     {"sub.exact.test", 80, -1}, {"notsuffix.test", 80, -1}, {"x.and.test", 80, -1},
    };
    for (const Case& c : cases) {
        FetchResult result = fetch_via_socks(socks, c.host, c.port, "/");
        EXPECT_FALSE(result.connected) << c.host;
    }
    FetchResult direct = fetch_via_socks(socks, "localhost", origin.port(), "/");
    EXPECT_EQ(direct.body, "direct");
    FetchResult inverted = fetch_via_http_connect(http, "localhost", origin.port(), "/");
    EXPECT_FALSE(inverted.connected);
    EXPECT_EQ(kernel.stop(), 0);

    std::string log = kernel.log();
    for (const Case& c : cases) {
        std::string destination = c.host + ":" + std::to_string(c.port);
        SCOPED_TRACE(destination);
        std::vector<std::string> lines = connection_lines(log, destination);
        ASSERT_FALSE(lines.empty()) << log;
        std::string joined;
        for (const auto& line : lines) joined += line + "\n";
        if (c.rule >= 0) {
            EXPECT_NE(joined.find("router: match[" + std::to_string(c.rule) + "] "), std::string::npos) << joined;
            EXPECT_NE(joined.find("=> route(blocked)"), std::string::npos) << joined;
            EXPECT_NE(joined.find("outbound/block[blocked]: blocked connection to " + destination), std::string::npos);
        } else {
            EXPECT_EQ(joined.find("router: match["), std::string::npos) << joined;
            EXPECT_NE(joined.find("outbound/direct[direct]: stand-in kernel: non-loopback destination refused: " +
                                  destination),
                      std::string::npos)
                << joined;
        }
    }
    std::string direct_lines;
    for (const auto& line : connection_lines(log, "localhost:" + std::to_string(origin.port()))) direct_lines += line + "\n";
    EXPECT_NE(direct_lines.find("outbound/direct[direct]: outbound connection to localhost:"), std::string::npos)
        << direct_lines;
    EXPECT_NE(log.find("router: match[13] !(inbound=socks-in) => route(blocked)"), std::string::npos) << log;
    EXPECT_NE(log.find("router: match[8] domain_suffix=and.test && port=443 => route(blocked)"), std::string::npos);
}

}  // namespace
}  // namespace pyrrox::testing
