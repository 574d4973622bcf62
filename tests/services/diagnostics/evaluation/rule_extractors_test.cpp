// The configuration summary's rule extractors: which rules qualify, the local
// ranges among their targets, the addresses in target texts and the set
// operations over them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/evaluation/clean_snapshot.h"
#include "services/diagnostics/evaluation/rule_extractors.h"

namespace pyrrox::diagnostic_evaluation {
namespace rule_extractors_test {

using testing::parsed;
using Texts = std::vector<std::string>;

std::vector<json::Value> rules_of(const char* text) { return parsed(text).get<std::vector<json::Value>>(); }

TEST(EvaluationRuleExtractors, WhichRulesQualifyAndWhatTheyContribute) {
    const auto rules = rules_of(R"([
      {"outboundTag":"DIRECT-DNS","port":"53","network":"TCP,UDP","ip":["10.0.0.0/8","192.0.2.1"]},
      {"outboundTag":"direct-dns","port":53,"network":"tcp,udp","ip":["10.1.0.0/16"]},
      {"outboundTag":"direct-dns","inboundTag":["tun-in"],"port":"53","network":"tcp,udp","ip":["10.2.0.0/16"]},
      {"outboundTag":"direct-dns","inboundTag":["tun-in","Local-Fallback-DNS-alias"],"port":"53",
       "network":"tcp,udp","ip":["10.3.0.0/16"]},
      {"outboundTag":"direct-dns","inboundTag":["Dns-In"],"port":"53","network":"tcp,udp",
       "ip":["10.0.0.0/8","100.64.0.0/10","192.168.0.0/16"," 127.0.0.0/8"]},
      {"outboundTag":"direct-dns","inboundTag":["dns-in"],"port":"53","network":"udp,tcp","ip":["172.16.0.0/12"]},
      {"outboundTag":"Direct-Lan","ip":["169.254.0.0/16","203.0.113.9/32",7]},
      "direct-lan",
      {"outboundTag":"direct-lan","ip":"10.0.0.0/8"}
    ])");
    EXPECT_EQ(collect_fallback_dns_rule_ips(rules), (Texts{"10.0.0.0/8", "192.0.2.1", "10.3.0.0/16"}));
    EXPECT_EQ(next_dns_in_local_range(rules), (Texts{"10.0.0.0/8", "192.168.0.0/16"}));
    EXPECT_EQ(collect_direct_lan_rule_ips(rules), (Texts{"169.254.0.0/16", "203.0.113.9/32"}));
    EXPECT_EQ(next_direct_lan_local_range(rules), (Texts{"169.254.0.0/16"}));

    const auto inbounds = rules_of(R"([
      {"protocol":"tun","localRouteExcludeCidrs":["10.0.0.0/8","10.0.0.0/8",5]},
      {"protocol":"TUN","localRouteExcludeCidrs":["172.16.0.0/12"]},
      {"protocol":"tun","localRouteExcludeCidrs":{"cidr":"192.168.0.0/16"}},
      {"protocol":"tun","localRouteExcludeCidrs":["127.0.0.0/8"]}
    ])");
    EXPECT_EQ(collect_tun_route_exclude_cidrs(inbounds), (Texts{"10.0.0.0/8", "10.0.0.0/8", "127.0.0.0/8"}));
}

TEST(EvaluationRuleExtractors, TargetTextsGiveTheirCanonicalAddress) {
    const Texts targets = {"https://192.0.2.1/dns-query", "tls://[2001:DB8::1]:853", "192.0.2.1:53",
                           "  198.51.100.7 ",             "dns.example",             "https://resolver.example/q",
                           "udp://",                      "",                        "192.0.2.01",
                           "[2001:db8::2"};
    EXPECT_EQ(extract_target_ip(targets),
              (Texts{"192.0.2.1", "2001:db8::1", "192.0.2.1", "198.51.100.7", "2001:db8::2"}));
    EXPECT_EQ(collect_rule_target_set(targets), (Texts{"192.0.2.1", "198.51.100.7", "2001:db8::1", "2001:db8::2"}));
}

TEST(EvaluationRuleExtractors, CoveredAndUnlistedTexts) {
    EXPECT_EQ(collect_covered_targets(Texts{"198.51.100.7", "FE80::1", "192.0.2.1", "192.0.2.1"},
                                      Texts{"192.0.2.1", "fe80::1"}),
              (Texts{"192.0.2.1", "FE80::1"}));
    EXPECT_EQ(collect_covered_targets(Texts{"192.0.2.1"}, Texts{}), Texts{});
    const Texts ranges = {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8", "169.254.0.0/16"};
    EXPECT_EQ(next_unlisted_text(ranges, Texts{"10.0.0.0/8", "127.0.0.0/8", "10.0.0.0/08"}),
              (Texts{"172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16"}));
    EXPECT_EQ(next_unlisted_text(ranges, Texts{}), ranges);
}

}  // namespace rule_extractors_test
}  // namespace pyrrox::diagnostic_evaluation
