// The reachability, DNS resolution error and remote DoH readers: targets that
// were or were not reached, the name lookup errors in any letter case, the
// HTTPS servers of the configuration summary and the failed DoH retrievals
// among the captured kernel log lines.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/evaluation/clean_snapshot.h"
#include "services/diagnostics/evaluation/dns_failure_readers.h"
#include "services/diagnostics/evaluation/probe_readers.h"

namespace pyrrox::diagnostic_evaluation {
namespace dns_probe_readers_test {

using testing::parsed;

// Small JSON texts go through parsed into the readers, and tables pair each text with the answer
// it must give. The reachability and name lookup readers take the parsed value itself, while the
// DoH readers take a RunnerInput whose configuration summary or captured logs hold it. The line
// readers build on each other: the last test gathers the tail lines of the sources and then
// expects, in the same order, just those that the failure filter keeps. In the table loops the
// text is streamed as the failure message, so a failing row can be told apart.
TEST(EvaluationProbes, AProbeTargetIsReachableOnlyThroughTheValueTrue) {
    // No value means that no target could be read: no object, or a targets member that is missing,
    // empty, null or text. False needs at least one target, and a target without a reachable
    // member, like bing, counts as not reached. A single object in place of the list is still
    // read.
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"null", std::nullopt},
        {R"([{"reachable":true}])", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"targets":[]})", std::nullopt},
        {R"({"targets":null})", std::nullopt},
        {R"({"targets":"reachable"})", std::nullopt},
        {R"({"targets":[{"reachable":false},{"key":"bing"}]})", false},
        {R"({"targets":[{"reachable":"true"},{"reachable":1},true]})", false},
        {R"({"targets":[{"reachable":false},{"reachable":true}]})", true},
        {R"({"targets":{"reachable":true}})", true},
    };
    for (const auto& [probe, expected] : cases) EXPECT_EQ(any_probe_target_reachable(parsed(probe)), expected) << probe;
}

TEST(EvaluationProbes, ANameLookupErrorIsFoundInTheWholeTextInAnyCase) {
    // Member names are searched as well as values, as the "dns error" key shows. The near misses
    // fix the pattern: 1100 is only the start of 11001 and 11004, and a hyphen does not stand for
    // the blank.
    const std::pair<const char*, bool> cases[] = {
        {R"({"status":"error","errors":["https://a: DNS Error: no record"]})", true},
        {R"({"errors":[{"detail":"OS Error 11004"}]})", true},
        {R"("os error 11001")", true},
        {R"({"dns error":1})", true},
        {R"({"errors":["os error 10060","dns-error","os error 1100"]})", false},
        {R"({"status":"ok","ip":"203.0.113.7"})", false},
        {"null", false},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(is_dns_resolution_error(parsed(value)), expected) << value;
}

// Fills only the summary taken after the run; the rest of the input keeps its defaults.
diagnostic_model::RunnerInput with_summary(const char* summary) {
    diagnostic_model::RunnerInput input;
    input.sing_box_config_summary_after = parsed(summary);
    return input;
}

TEST(EvaluationDoh, ARemoteDohServerIsAnHttpsAddressOfEitherList) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"dns":{"runtimeRemoteDohServers":["https://1.1.1.1/dns-query"]}})", true},
        {R"({"dns":{"runtimeRemoteDohServers":[],"runtimeRemoteDnsServers":["tcp://8.8.8.8","HTTPS+local://dns"]}})",
         true},
        {R"({"dns":{"runtimeRemoteDohServers":"https://dns.test/dns-query"}})", false},
        {R"({"dns":{"runtimeRemoteDohServers":[{"address":"https://x"}],"runtimeRemoteDnsServers":["udp://8.8.8.8"]}})",
         false},
        {R"({"dns":{"runtimeRemoteDnsServers":["h3://dns.test","dns.test"]}})", false},
        {R"({"runtimeRemoteDohServers":["https://1.1.1.1"]})", false},
        {"null", false},
    };
    for (const auto& [summary, expected] : cases) {
        EXPECT_EQ(has_runtime_remote_doh_server(with_summary(summary)), expected) << summary;
    }
}

TEST(EvaluationDoh, TheFailureFilterKeepsFailedDohRetrievalsUnchanged) {
    const std::string passes = "ERROR App/DNS: exchange DoH//1.1.1.1: Failed To Retrieve Response: DEADLINE exceeded";
    const std::string query = "app/dns: dns-query failed to retrieve response: i/o timeout";
    // Both kept lines carry four parts: app/dns, a DoH marker, the failed retrieval phrase and a
    // cause such as deadline or timeout. Each rejected line breaks one of these conditions.
    const std::vector<std::string> lines = {
        passes,
        "app/dns doh//1.1.1.1 failed to retrieve response",                  // no deadline, timeout or error
        "app/dns: failed to retrieve response: context deadline exceeded",  // neither dns-query nor doh//
        "dns-query doh// failed to retrieve response: deadline",             // no app/dns
        "app/dns doh//1.1.1.1 retrieved response in 40ms",
        query,
        "app/dns doh//1.1.1.1 failed to retrieve: error",                    // not "retrieve response"
    };
    // Matching ignores case, but the capitals of the first line must come back as they were.
    EXPECT_EQ(filter_app_dns_failure_lines(lines), (std::vector<std::string>{passes, query}));
}

TEST(EvaluationDoh, TheTailLinesOfEverySourceAndLaunchInSourceOrder) {
    diagnostic_model::RunnerInput input;
    // The logs list process and error before access, so the expected order differs from the order
    // in the text. The number 7 among the tail lines is skipped, and mediaLines is not a tail.
    input.sing_box_diagnostic_logs = parsed(R"({"launches":[
      {"launchId":"a","logs":{"process":{"tail":["p1 app/dns doh// failed to retrieve response: timeout"]},
                              "access":{"tail":["a1",7,"a2"]}}},
      {"launchId":"b","logs":{"error":{"tail":["e1 app/dns dns-query failed to retrieve response: error"]},
                              "access":{"tail":["a3"],"mediaLines":["m1"]}}}]})");
    // Source name comes before launch: a3 of launch b follows a2 of launch a, ahead of the error
    // and process lines.
    EXPECT_EQ(collect_all_kernel_tail_lines(input),
              (std::vector<std::string>{"a1", "a2", "a3", "e1 app/dns dns-query failed to retrieve response: error",
                                        "p1 app/dns doh// failed to retrieve response: timeout"}));
    EXPECT_EQ(collect_app_dns_failure_lines(input),
              (std::vector<std::string>{"e1 app/dns dns-query failed to retrieve response: error",
                                        "p1 app/dns doh// failed to retrieve response: timeout"}));
    EXPECT_TRUE(collect_app_dns_failure_lines(diagnostic_model::RunnerInput{}).empty());
}

}  // namespace dns_probe_readers_test
}  // namespace pyrrox::diagnostic_evaluation
