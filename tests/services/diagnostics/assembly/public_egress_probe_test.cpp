// The public egress probe against the loopback echo services: which answer
// counts, the record of each outcome, and what is sent when nothing may be.
#include "services/diagnostics/assembly/public_egress_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/diagnostic_endpoints.h"
#include "support/fake_public_services.h"
#include "support/fake_time.h"

namespace pyrrox::diagnostic_assembly {
namespace {

using namespace std::chrono_literals;
using testing::FakePublicServices;
using testing::PublicService;
using testing::ScriptedAnswer;

// A clock that moves on by `step` at every reading.
class SteppingClock final : public Clock {
public:
    // The step is added before the time is returned, so two readings are always one step apart,
    // and the first already lies one step past the start. Wall time is read without a step of its
    // own.
    explicit SteppingClock(std::chrono::nanoseconds step) : step_(step) {}
    std::chrono::steady_clock::time_point steady_now() const override {
        time_.advance(step_);
        return time_.steady_now();
    }
    std::chrono::system_clock::time_point wall_now() const override { return time_.wall_now(); }

private:
    // Mutable because a reading moves the time on although `steady_now` is const.
    mutable testing::FakeTime time_;
    std::chrono::nanoseconds step_;
};

// Gives the names in the record's own order; the tests compare them as a vector to pin the exact
// shape of a record.
std::vector<std::string> keys_of(const json::Value& record) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    return keys;
}

TEST(EgressAddress, FoundAsTheEchoServicesAnswer) {
    const struct {
        std::string body;
        std::optional<std::string> address;
    } cases[] = {
        {R"({"ip":"2001:0DB8:0:0:0:0:0:0001"})", "2001:db8::1"},  // JSON: written anew
        {" {\"ip\": \"203.0.113.7\"} \n", "203.0.113.7"},
        {"203.0.113.7\n", "203.0.113.7"},
        {"Your address: 203.0.113.7", "203.0.113.7"},
        {"\u3000 2001:0db8::0001 \u00a0", "2001:0db8::0001"},  // Unicode trim; a piece stays as sent
        {R"({"ip":"not-an-address"})", std::nullopt},
        {R"({"ip":7})", std::nullopt},
        {R"({"address":"203.0.113.7"})", std::nullopt},
        {"", std::nullopt},
        {" \n ", std::nullopt},
        {"203.0.113.7:443 ok", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_echo_address(c.body), c.address) << c.body;
}

class EgressProbe : public ::testing::Test {
protected:
    // `services` comes first because `endpoints` is built from its addresses; destruction runs the
    // other way, so the endpoints go before the services they point to.
    FakePublicServices services;
    ScopedDiagnosticEndpoints endpoints{services.echo_endpoints()};
    testing::FakeTime time;  // stands still: the budget never runs out
};

TEST_F(EgressProbe, AFailedEndpointIsDroppedWhenALaterOneAnswers) {
    // Only the first endpoint is scripted to fail; the second gives its standard answer,
    // 203.0.113.7. The probe stops there, so the third gets no request, and the record of a
    // success has no `errors` member to tell of the 404.
    services.script(PublicService::Ipv4EchoJson, {ScriptedAnswer::text(404, "gone")});
    SteppingClock clock(1ms);
    const json::Value record = probe_public_egress("after-direct", false, false, 10s, clock);
    EXPECT_EQ(keys_of(record), (std::vector<std::string>{"endpoint", "httpStatus", "ip", "ipv6Only", "label",
                                                         "latencyMs", "requestLatencyMs", "status", "viaLocalProxy"}));
    EXPECT_EQ(record["status"], "ok");
    EXPECT_EQ(record["label"], "after-direct");
    EXPECT_EQ(record["endpoint"], services.url(PublicService::Ipv4EchoIpPath));
    EXPECT_EQ(record["httpStatus"], 200);
    EXPECT_EQ(record["ip"], "203.0.113.7");
    EXPECT_EQ(record["viaLocalProxy"], false);
    EXPECT_EQ(record["ipv6Only"], false);
    // The total also covers the failed first request, while `requestLatencyMs` belongs to the one
    // that answered, so the total cannot be the smaller.
    EXPECT_GE(record["latencyMs"].get<std::uint64_t>(), record["requestLatencyMs"].get<std::uint64_t>());
    EXPECT_EQ(services.requests(PublicService::Ipv4EchoJson), 1);
    EXPECT_EQ(services.requests(PublicService::Ipv4EchoIpPath), 1);
    EXPECT_EQ(services.requests(PublicService::Ipv4EchoText), 0);
    EXPECT_EQ(services.last_user_agent(PublicService::Ipv4EchoIpPath), "Pyrrox-Diagnostics/1.0");
}

TEST_F(EgressProbe, AnswersAreReadAsTheirKindSays) {
    // Without the IPv6-only flag an IPv6 answer from an IPv4 echo service is taken as well.
    services.script(PublicService::Ipv4EchoJson, {ScriptedAnswer::json(R"({"ip":"2001:0DB8:0:0:0:0:0:0001"})")});
    EXPECT_EQ(probe_public_egress("before-direct", false, false, 10s, time)["ip"], "2001:db8::1");  // either family

    // An empty 204 yields no address, so the probe moves on to the next endpoint, where the
    // address is picked out from among other words.
    services.script(PublicService::Ipv4EchoJson, {ScriptedAnswer::text(204, "")});
    services.script(PublicService::Ipv4EchoIpPath, {ScriptedAnswer::text(200, "Your address: 203.0.113.7")});
    const json::Value plain = probe_public_egress("final-direct", false, false, 10s, time);
    EXPECT_EQ(plain["ip"], "203.0.113.7");
    EXPECT_EQ(plain["endpoint"], services.url(PublicService::Ipv4EchoIpPath));
}

TEST_F(EgressProbe, AnIpv6OnlyProbeTakesOnlyAnIpv6Answer) {
    // The first service answers with a valid address of the wrong family. That counts as a failed
    // attempt, and the second one's 2001:db8::7 is taken.
    services.script(PublicService::Ipv6EchoJson, {ScriptedAnswer::json(R"({"ip":"203.0.113.9"})")});
    const json::Value answered = probe_public_egress("after-ipv6-direct", false, true, 10s, time);
    EXPECT_EQ(answered["status"], "ok");
    EXPECT_EQ(answered["ip"], "2001:db8::7");
    EXPECT_EQ(answered["endpoint"], services.url(PublicService::Ipv6EchoText));
    EXPECT_EQ(answered["ipv6Only"], true);

    services.script(PublicService::Ipv6EchoJson, {ScriptedAnswer::json(R"({"ip":"203.0.113.9"})")});
    services.script(PublicService::Ipv6EchoText, {ScriptedAnswer::text(200, "203.0.113.9")});
    const json::Value refused = probe_public_egress("after-ipv6-direct", false, true, 10s, time);
    EXPECT_EQ(refused["status"], "error");
    // The reason is null because the endpoints were asked; why each was turned down stands in
    // `errors`, in the order of asking.
    EXPECT_EQ(refused["reason"], nullptr);
    EXPECT_EQ(refused["errors"],
              (json::Value{services.url(PublicService::Ipv6EchoJson) + ": expected IPv6 response but got non-IPv6 status=200",
                           services.url(PublicService::Ipv6EchoText) + ": expected IPv6 response but got non-IPv6 status=200"}));
}

TEST_F(EgressProbe, EveryEndpointFailingGivesOneEntryEach) {
    // A redirect is an answer of its own, never followed.
    ScriptedAnswer moved = ScriptedAnswer::text(302, "");
    moved.headers = {{"Location", services.url(PublicService::Ipv4EchoText)}};
    services.script(PublicService::Ipv4EchoJson, {moved});
    // 64 * 1024 + 1 is 65,537 blanks. The read fails on the size, and the entry says so instead of
    // "no ip in response".
    ScriptedAnswer too_large = ScriptedAnswer::text(200, std::string(64 * 1024 + 1, ' '));
    services.script(PublicService::Ipv4EchoIpPath, {too_large});
    services.script(PublicService::Ipv4EchoText, {ScriptedAnswer::text(200, "no address here")});
    const json::Value record = probe_public_egress("before-direct", false, false, 10s, time);
    // A failed record has `errors` and `reason` where a successful one has `endpoint`,
    // `httpStatus`, `ip` and `requestLatencyMs`.
    EXPECT_EQ(keys_of(record), (std::vector<std::string>{"errors", "ipv6Only", "label", "latencyMs", "reason", "status",
                                                         "viaLocalProxy"}));
    EXPECT_EQ(record["status"], "error");
    EXPECT_EQ(record["reason"], nullptr);
    EXPECT_EQ(record["errors"],
              (json::Value{services.url(PublicService::Ipv4EchoJson) + ": unexpected http status=302",
                           services.url(PublicService::Ipv4EchoIpPath) +
                               ": read body failed: response body exceeds the size limit",
                           services.url(PublicService::Ipv4EchoText) + ": no ip in response status=200"}));
    EXPECT_EQ(services.requests(PublicService::Ipv4EchoText), 1);  // the redirect's target was asked once, in its turn
}

TEST_F(EgressProbe, ASpentBudgetSendsNothing) {
    // With no budget at all the record comes back without an `errors` member, unlike the next
    // case, where the list is there but empty.
    const json::Value zero = probe_public_egress("before-direct", true, false, 0s, time);
    EXPECT_EQ(zero, (json::Value{{"label", "before-direct"}, {"status", "limited"}, {"reason", "diagnostic_budget_exhausted"},
                                 {"latencyMs", 0}, {"viaLocalProxy", true}, {"ipv6Only", false}}));
    // A budget gone by the first endpoint: no attempt, no entry.
    SteppingClock clock(1ms);
    // Each reading costs 1 ms: if the start is read at 1 ms, the next reading says 2 ms and the
    // whole budget of 1 ms is gone before a request is sent.
    const json::Value tiny = probe_public_egress("after-direct", false, false, 1ms, clock);
    EXPECT_EQ(tiny["status"], "limited");
    EXPECT_EQ(tiny["reason"], "diagnostic_budget_exhausted");
    EXPECT_EQ(tiny["errors"], json::Value::array());
    // The "before" stages count the run's budget from its start.
    const auto run_started = time.steady_now();
    time.advance(30s);
    // 30 s have passed of a budget of 20 s. The overrun must count as nothing left and not as a
    // negative or very large remainder.
    EXPECT_EQ(probe_public_egress_before_ipv6_direct(run_started, 20s, time)["reason"], "diagnostic_budget_exhausted");
    // Covers all three probes above: none of them sent a request.
    EXPECT_EQ(services.total_requests(), 0);
}

TEST_F(EgressProbe, StagesFixTheirLabelAndFlags) {
    const auto start = time.steady_now();
    // A budget of zero ends each stage before it sends anything, yet label and flags are still
    // filled in, so they can be checked without scripted answers. The two "before" stages also
    // take the start of the run; the others are given only a budget.
    const struct {
        json::Value record;
        const char* label;
        bool via_local_proxy, ipv6_only;
    } stages[] = {
        {probe_public_egress_before_direct(start, 0s, time), "before-direct", false, false},
        {probe_public_egress_before_ipv6_direct(start, 0s, time), "before-ipv6-direct", false, true},
        {probe_public_egress_after_direct(0s, time), "after-direct", false, false},
        {probe_public_egress_after_local_proxy(0s, time), "after-local-proxy", true, false},
        {probe_public_egress_after_ipv6_direct(0s, time), "after-ipv6-direct", false, true},
        {probe_public_egress_final_direct(0s, time), "final-direct", false, false},
        {probe_public_egress_final_ipv6_direct(0s, time), "final-ipv6-direct", false, true},
    };
    for (const auto& s : stages) {
        EXPECT_EQ(s.record["label"], s.label);
        EXPECT_EQ(s.record["viaLocalProxy"], s.via_local_proxy) << s.label;
        EXPECT_EQ(s.record["ipv6Only"], s.ipv6_only) << s.label;
    }
}

TEST(EgressProbeEndpoints, AnEmptyListIsNotAvailableAndSendsNothing) {
    FakePublicServices services;
    // All its addresses are unset; only the test services' root certificate is filled in.
    DiagnosticEndpoints none;
    none.extra_root_pem = services.ca_pem();
    ScopedDiagnosticEndpoints scoped(none);
    testing::FakeTime time;
    for (bool ipv6 : {false, true}) {
        // The budget is ample, so "limited" can only come from the empty list, and the reason
        // names the family that was asked for.
        const json::Value record = probe_public_egress("final-direct", false, ipv6, 10s, time);
        EXPECT_EQ(record["status"], "limited");
        EXPECT_EQ(record["reason"], std::string(ipv6 ? "IPv6" : "IPv4") +
                                        " address echo services are not available in this build");
        EXPECT_EQ(record["errors"], json::Value::array());
    }
    // An unset endpoint is left out of its list; the others are asked.
    DiagnosticEndpoints only_text = services.echo_endpoints();
    only_text.url(DiagnosticEndpoint::Ipv4EchoJson).clear();
    only_text.url(DiagnosticEndpoint::Ipv4EchoIpPath).clear();
    services.script(PublicService::Ipv4EchoText, {ScriptedAnswer::text(500, "")});
    // Takes the place of the empty set until the test ends; being the later of the two, it is also
    // the first to be undone.
    ScopedDiagnosticEndpoints text_only(only_text);
    // One entry for the one endpoint left: the two cleared addresses are not reported as failures.
    EXPECT_EQ(probe_public_egress("final-direct", false, false, 10s, time)["errors"],
              json::Value{services.url(PublicService::Ipv4EchoText) + ": unexpected http status=500"});
    // The single request is the one just made, which also shows that both turns of the loop sent
    // none.
    EXPECT_EQ(services.total_requests(), 1);
}

}  // namespace
}  // namespace pyrrox::diagnostic_assembly
