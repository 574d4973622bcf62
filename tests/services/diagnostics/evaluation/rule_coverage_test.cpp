// The routing rule matchers: which rules cover a domain, which outbound the
// first covering preview rule names, and the equality look-ups over the
// runtime snapshots.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/evaluation/clean_snapshot.h"
#include "services/diagnostics/evaluation/rule_coverage.h"

namespace pyrrox::diagnostic_evaluation {
namespace rule_coverage_test {

using testing::parsed;
using json::Value;

Value rule_with(const char* domain_json) {
    Value rule = parsed(R"({"outboundTag":"direct"})");
    rule["domain"] = parsed(domain_json);
    return rule;
}

TEST(EvaluationRuleCoverage, WhichEntriesCoverADomain) {
    const auto international = international_sample_domains();
    const std::string search = std::string(international[0]);
    struct Case {
        const char* domain_json;
        std::string domain;
        bool covers;
    };
    const Case cases[] = {
        {R"(["FULL:EXAMPLE.COM"])", "example.com", true},
        {R"(["full:example.com"])", "Example.COM", true},
        {R"(["example.com"])", "example.com", true},
        {R"(["domain:example.com"])", "example.com", true},
        {R"(["domain:example.com"])", "www.example.com", false},
        {R"(["example.com"])", "www.example.com", false},
        {R"(["geosite:cn"])", ".cn", true},
        {R"(["geosite:cn"])", "news.example.cn", true},
        {R"(["GEOSITE:TLD-CN"])", "example.CN", true},
        {R"(["geosite:cn"])", "cn", false},
        {R"(["geosite:cn"])", "a.cn.example", false},
        {R"(["geosite-cn"])", "example.cn", false},
        {R"(["geosite:private"])", "example.cn", false},
        {R"(["geosite:geolocation-!cn"])", search, true},
        {R"(["geosite:geolocation-!cn"])", "www." + search, false},
        {R"(["geosite:geolocation-cn"])", search, false},
        {R"(["geosite:geolocation-cn"])", std::string(domestic_sample_domains()[1]), true},
        {R"(["geosite:geolocation-!cn"])", std::string(domestic_sample_domains()[0]), false},
        {R"("example.com")", "example.com", false},
        {R"([7, null, "full:example.com"])", "example.com", true},
        {R"({"0":"example.com"})", "example.com", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rule_covers_domain(rule_with(c.domain_json), c.domain), c.covers) << c.domain_json << " / " << c.domain;
    }
    EXPECT_FALSE(rule_covers_domain(parsed(R"(["example.com"])"), "example.com"));
    EXPECT_TRUE(rule_has_domain(rule_with(R"(["GeoSite:CN"])"), "geosite:cn"));
    EXPECT_FALSE(rule_has_domain(rule_with(R"("geosite:cn")"), "geosite:cn"));
    EXPECT_FALSE(rule_has_domain(rule_with(R"([" geosite:cn"])"), "geosite:cn"));
}

diagnostic_model::RunnerInput input_with_preview(const std::string& preview) {
    diagnostic_model::RunnerInput input;
    input.sing_box_config_summary_after = parsed(R"({"routing":{"ruleChecks":{"hasGeositeCnDirect":true,
        "hasProxyFallback":"true"}}})");
    input.sing_box_config_summary_after["routing"]["rulesPreview"] = parsed(preview);
    return input;
}

TEST(EvaluationRuleCoverage, TheFirstCoveringPreviewRuleDecidesTheOutbound) {
    const std::string search(international_sample_domains()[0]);
    const std::string code(international_sample_domains()[1]);
    const auto input = input_with_preview(R"([
      "geosite:geolocation-!cn",
      {"domain":["geosite:cn"],"outboundTag":"direct"},
      {"domain":["full:)" + std::string("x") + R"("],"outboundTag":"block"},
      {"domain":["geosite:geolocation-!cn"],"outboundTag":7},
      {"domain":["geosite:geolocation-!cn"],"outboundTag":"selected-proxy"}
    ])");
    EXPECT_EQ(find_covering_rule_outbound(input, search), std::nullopt);
    EXPECT_EQ(find_covering_rule_outbound(input, "example.cn"), "direct");
    EXPECT_EQ(find_covering_rule_outbound(input, "x"), "block");
    EXPECT_EQ(find_covering_rule_outbound(input, "example.org"), std::nullopt);

    const auto tagged = input_with_preview(R"([{"domain":["full:)" + code + R"("],"outboundTag":"selected-proxy"},
      {"domain":["geosite:geolocation-!cn"],"outboundTag":"direct"}])");
    EXPECT_EQ(find_covering_rule_outbound(tagged, code), "selected-proxy");
    EXPECT_EQ(find_covering_rule_outbound(tagged, search), "direct");
    EXPECT_EQ(find_covering_rule_outbound(input_with_preview(R"({"domain":["x"],"outboundTag":"d"})"), "x"), "d");

    EXPECT_EQ(routing_rule_check(input, "hasGeositeCnDirect"), true);
    EXPECT_EQ(routing_rule_check(input, "hasProxyFallback"), std::nullopt);
    EXPECT_EQ(routing_rule_check(input, "hasGeositeTldCnDirect"), std::nullopt);
    EXPECT_EQ(routing_rule_check(diagnostic_model::RunnerInput{}, "hasGeositeCnDirect"), std::nullopt);
}

TEST(EvaluationRuleCoverage, ADirectDomesticRuleIsExactlyTaggedDirect) {
    const std::string domestic(kDomesticSearchSampleDomain);
    struct Case {
        const char* what;
        std::string rules;
        bool found;
    };
    const Case cases[] = {
        {"geosite:cn", R"([{"outboundTag":"direct","domain":["geosite:cn"]}])", true},
        {"geolocation-cn in capitals", R"([{"outboundTag":"direct","domain":["GEOSITE:GEOLOCATION-CN"]}])", true},
        {"the sample itself", R"([{"outboundTag":"direct","domain":["full:)" + domestic + R"("]}])", true},
        {"tld-cn does not cover the sample", R"([{"outboundTag":"direct","domain":["geosite:tld-cn"]}])", false},
        {"\"Direct\"", R"([{"outboundTag":"Direct","domain":["geosite:cn"]}])", false},
        {"to the proxy, then a non-object", R"([{"outboundTag":"selected-proxy","domain":["geosite:cn"]},
            "geosite:cn", {"outboundTag":"direct","domain":["geosite:cn"]}])", true},
    };
    for (const Case& c : cases) {
        const Value rules = parsed(c.rules);
        EXPECT_EQ(has_direct_domestic_rule(rules.get<std::vector<Value>>()), c.found) << c.what;
    }
}

TEST(EvaluationRuleCoverage, PathsReachTextsThroughObjectsOnly) {
    const Value value = parsed(R"({"selectedServer":{"addressHash":"sha256:ab","n":5},"list":[{"a":"b"}]})");
    EXPECT_EQ(string_at_path(value, {"selectedServer", "addressHash"}), "sha256:ab");
    EXPECT_EQ(string_at_path(value, {"selectedServer", "n"}), std::nullopt);
    EXPECT_EQ(string_at_path(value, {"list", "a"}), std::nullopt);
    EXPECT_EQ(string_at_path(parsed(R"({"selectedServer":[{"addressHash":"x"}]})"), {"selectedServer", "addressHash"}),
              std::nullopt);
    EXPECT_EQ(collect_json_items_at_key(value, "list").size(), 1u);
    EXPECT_EQ(collect_json_items_at_key(value, "selectedServer"), (std::vector<Value>{value["selectedServer"]}));
    EXPECT_TRUE(collect_json_items_at_key(value, "missing").empty());
    EXPECT_TRUE(collect_json_items_at_key(parsed("[1]"), "0").empty());
}

diagnostic_model::RunnerInput snapshots(const char* before, const char* after, const char* final_runtime) {
    diagnostic_model::RunnerInput input;
    input.before_runtime = parsed(before);
    input.after_runtime = parsed(after);
    input.final_runtime = parsed(final_runtime);
    return input;
}

TEST(EvaluationRuleCoverage, EqualityKeepsKindsApartAndAbsenceApartFromNull) {
    using Keys = std::vector<std::string_view>;
    const auto all_null = snapshots(R"({"k":null,"n":5})", R"({"k":null,"n":5})", R"({"k":null,"n":5.0})");
    EXPECT_TRUE(all_keys_equal_across_runtime_snapshots(all_null, Keys{"k"}));
    EXPECT_FALSE(all_keys_equal_across_runtime_snapshots(all_null, Keys{"k", "missing"}));
    EXPECT_FALSE(all_keys_equal_across_runtime_snapshots(all_null, Keys{"n"}));
    EXPECT_TRUE(all_keys_equal_across_runtime_snapshots(all_null, Keys{}));
    EXPECT_FALSE(all_keys_equal_across_runtime_snapshots(snapshots("{}", "{}", "{}"), Keys{"k"}));
    EXPECT_TRUE(all_keys_equal_across_runtime_snapshots(
        snapshots(R"({"m":{"a":[1,"x"]}})", R"({"m":{"a":[1,"x"]}})", R"({"m":{"a":[1,"x"]}})"), Keys{"m"}));
    EXPECT_FALSE(all_keys_equal_across_runtime_snapshots(
        snapshots(R"({"m":{"a":[1,"x"]}})", R"({"m":{"a":[1,"x"]}})", R"({"m":{"a":["x",1]}})"), Keys{"m"}));

    using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;
    const Value value = parsed(R"({"a":null,"b":null,"c":5,"d":5.0,"e":5,"f":"5","g":{"x":[true]},"h":{"x":[true]}})");
    struct PairCase {
        Pairs pairs;
        bool equal;
    };
    const PairCase pair_cases[] = {
        {{{"a", "b"}}, false},  // a null first member fails, the second null too
        {{{"c", "d"}}, false},
        {{{"c", "e"}}, true},
        {{{"c", "f"}}, false},
        {{{"g", "h"}}, true},
        {{{"c", "missing"}}, false},
        {{{"c", "e"}, {"c", "b"}}, false},
        {{}, true},
    };
    for (const PairCase& c : pair_cases) {
        EXPECT_EQ(all_key_pairs_equal(value, c.pairs), c.equal) << (c.pairs.empty() ? "" : c.pairs[0].second);
    }
    EXPECT_FALSE(all_key_pairs_equal(parsed("[]"), Pairs{{"a", "b"}}));

    diagnostic_model::RunnerInput input;
    input.before_runtime = parsed(R"({"intentRevision":5.0,"appliedIntentRevision":7,"nothing":null})");
    const Pairs between = {{"intentRevisionBefore", "intentRevision"}};
    EXPECT_FALSE(all_keys_equal_between(parsed(R"({"intentRevisionBefore":5})"), input, between));
    EXPECT_TRUE(all_keys_equal_between(parsed(R"({"intentRevisionBefore":5.0})"), input, between));
    EXPECT_TRUE(all_keys_equal_between(parsed("{}"), input, Pairs{{"absent", "alsoAbsent"}}));
    EXPECT_FALSE(all_keys_equal_between(parsed("{}"), input, Pairs{{"absent", "nothing"}}));
    EXPECT_FALSE(all_keys_equal_between(parsed(R"({"x":null})"), input, Pairs{{"x", "alsoAbsent"}}));
    EXPECT_TRUE(all_keys_equal_between(parsed(R"({"a":7})"), input,
                                       Pairs{{"a", "appliedIntentRevision"}, {"absent", "alsoAbsent"}}));
}

}  // namespace rule_coverage_test
}  // namespace pyrrox::diagnostic_evaluation
