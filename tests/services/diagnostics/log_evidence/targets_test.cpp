// Hosts out of tokens, destinations out of lines.
#include <gtest/gtest.h>

#include "services/diagnostics/log_evidence/log_targets.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

TEST(LogEvidenceTargets, NormalizeOneToken) {
    struct Case {
        const char* token;
        std::optional<LogLineTarget> expected;
    };
    const Case cases[] = {
        {"\"tcp://[2001:DB8::1]\"", LogLineTarget{"2001:db8::1", true}},
        {"udp:1.2.3.4:443", LogLineTarget{"1.2.3.4", true}},
        {"HTTPS://WWW.Example.COM:8443/path?q=1#f", LogLineTarget{"www.example.com", false}},
        {"example.com.", LogLineTarget{"example.com", false}},
        {"example.com.:443", LogLineTarget{"example.com.", false}},  // the dot stays when a port follows
        {"localhost", std::nullopt},
        {"2001:db8::1]:443", std::nullopt},
        {"1.2.3", LogLineTarget{"1.2.3", false}},
        {"01.2.3.4", LogLineTarget{"01.2.3.4", false}},
        {"1.5s", std::nullopt},    // sing-box's age of a connection over a second old
        {"12.34s", std::nullopt},
        {"1.5s.example", LogLineTarget{"1.5s.example", false}},
        {"v1.5s", LogLineTarget{"v1.5s", false}},
        {"\xe2\x80\x83" "a.example" "\xe2\x80\x83", LogLineTarget{"a.example", false}},
        {"caf\xc3\xa9.example", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_log_target_host(c.token), c.expected) << c.token;
}

TEST(LogEvidenceTargets, WordsAndTokens) {
    EXPECT_EQ(first_host_token_from("to [2001:db8::1]:443 via proxy", 0), (LogLineTarget{"2001:db8::1", true}));
    EXPECT_EQ(first_host_token_from("a.example b.example", 9), (LogLineTarget{"b.example", false}));
    EXPECT_EQ(first_host_token_from("a.example", 100), std::nullopt);
    EXPECT_EQ(find_log_word("Processing_x processing to", "processing", 0), std::optional<std::size_t>(23));
    EXPECT_EQ(find_log_word("PROCESSING", "processing", 0), std::optional<std::size_t>(10));
    EXPECT_EQ(find_log_word("preprocessing", "processing", 0), std::nullopt);

    LogLineTargetList list;
    push_unique_log_target(list, {"a.example", false});
    push_unique_log_target(list, {"1.2.3.4", true});
    push_unique_log_target(list, {"a.example", false});
    EXPECT_EQ(list.targets, (std::vector<LogLineTarget>{{"a.example", false}, {"1.2.3.4", true}}));
    EXPECT_EQ(list.seen, (std::set<std::string>{"false:a.example", "true:1.2.3.4"}));
}

TEST(LogEvidenceTargets, ExtractFromLines) {
    using Targets = std::vector<LogLineTarget>;
    EXPECT_EQ(extract_log_line_targets("inbound connection to 1.2.3.4:443 and 1.2.3.4"), (Targets{{"1.2.3.4", true}}));
    EXPECT_EQ(extract_log_line_targets("accepted tcp:1.2.3.4:443 [proxy] b.example"), (Targets{{"1.2.3.4", true}}));
    EXPECT_EQ(extract_log_line_targets("a.example accepted: nothing"), (Targets{}));
    EXPECT_EQ(extract_log_line_targets("processing a.example to tcp:b.example:443"), (Targets{{"b.example", false}}));
    EXPECT_EQ(extract_log_line_targets("tunneling request to x via a.example c.example"),
              (Targets{{"a.example", false}}));
    EXPECT_EQ(extract_log_line_targets("tunneling request to tcp:b.example:443 via 1.2.3.4:443"),
              (Targets{{"b.example", false}, {"1.2.3.4", true}}));
    // The age of a connection over a second old is no destination.
    EXPECT_EQ(extract_log_line_targets("+0800 2025-03-14 10:22:35 DEBUG [3183291431 1.5s] connection: connection "
                                       "upload finished"),
              (Targets{}));
    EXPECT_EQ(extract_log_line_targets(""), (Targets{}));
}

TEST(LogEvidenceTargets, NodeConnectEndpoint) {
    EXPECT_TRUE(target_matches_node_connect_endpoint({"1.2.3.4", true}, std::nullopt, "1.2.3.4"));
    EXPECT_FALSE(target_matches_node_connect_endpoint({"1.2.3.4", true}, "1.2.3.4", std::nullopt));
    EXPECT_TRUE(target_matches_node_connect_endpoint({"node.example", false}, "Node.Example..", std::nullopt));
    EXPECT_FALSE(target_matches_node_connect_endpoint({"node.example", false}, "node.example.org", "node.example"));
    EXPECT_FALSE(target_matches_node_connect_endpoint({"node.example", false}, std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
