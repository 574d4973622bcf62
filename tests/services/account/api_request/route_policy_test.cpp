// The route policy as one table: per URL, mode, intent, method, rules, direct
// domains and proxy availability, whether the host is control-plane, the
// decision and the plan. The service API host is the test endpoint's,
// 127.0.0.1.
#include "services/account/api_request/route_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/account/api_request/loopback_service_endpoint.h"

namespace pyrrox::api_request {
namespace {

using RoutePolicyTest = LoopbackServiceEndpointTest;

using D = RequestRouteDecision;
using Mode = NativeApiNetworkMode;
using Intent = NativeApiIntent;
using Action = settings::RequestRuleAction;

settings::RequestRule request_rule(std::string pattern, Action action, bool enabled = true) {
    settings::RequestRule r;
    r.pattern = std::move(pattern);
    r.action = action;
    r.enabled = enabled;
    return r;
}

struct RouteCase {
    std::string name;
    std::string url;
    Mode mode = Mode::Auto;
    Intent intent = Intent::Read;
    std::string method = "GET";
    std::vector<settings::RequestRule> rules;
    std::vector<std::string> domains;
    bool proxy = true;
    bool control_plane = false;
    D decision = D::AllowDirect;
    RoutePlan plan;
};

const RoutePlanEntry direct2{2, D::AllowDirect};
const RoutePlanEntry direct1{1, D::AllowDirect};
const RoutePlanEntry proxy2{2, D::AllowProxy};
const RoutePlanEntry proxy1{1, D::AllowProxy};

TEST_F(RoutePolicyTest, DecisionAndPlanPerRequest) {
    const std::string api = "https://127.0.0.1/miniapi/user/info";
    const std::string other = "https://other.example/miniapi/x";
    const RouteCase cases[] = {
        {"service host: rules not consulted, direct then proxy", api, Mode::Auto, Intent::Read, "GET",
         {request_rule("/miniapi/", Action::Block)}, {}, true, true, D::AllowDirect, {direct2, proxy2}},
        {"service host on an explicit port", "https://127.0.0.1:8443/x", Mode::Auto, Intent::Read, "GET", {}, {}, true,
         true, D::AllowDirect, {direct2, proxy2}},
        {"HEAD reads like GET", api, Mode::Auto, Intent::Read, "HEAD", {}, {}, true, true, D::AllowDirect,
         {direct2, proxy2}},
        {"directRead: no fallback", api, Mode::Auto, Intent::DirectRead, "GET", {}, {}, true, true, D::AllowDirect,
         {direct2}},
        {"mode direct: no fallback", api, Mode::Direct, Intent::Read, "GET", {}, {}, true, true, D::AllowDirect,
         {direct2}},
        {"mode proxy still reads the control plane directly first", api, Mode::Proxy, Intent::Read, "GET", {}, {},
         true, true, D::AllowDirect, {direct2, proxy2}},
        {"POST: one attempt", api, Mode::Auto, Intent::Read, "POST", {}, {}, true, true, D::AllowDirect, {direct1}},
        {"lower-case get is an extension method", api, Mode::Auto, Intent::Read, "get", {}, {}, true, true,
         D::AllowDirect, {direct1}},
        {"write: one attempt", api, Mode::Auto, Intent::Write, "GET", {}, {}, true, true, D::AllowDirect, {direct1}},
        {"auth: one attempt", api, Mode::Auto, Intent::Auth, "GET", {}, {}, true, true, D::AllowDirect, {direct1}},
        {"no proxy: no fallback", api, Mode::Auto, Intent::Read, "GET", {}, {}, false, true, D::AllowDirect,
         {direct2}},
        {"subdomain of a direct domain", "https://api.cp.example/x", Mode::Proxy, Intent::Read, "GET",
         {request_rule("", Action::Block)}, {"cp.example"}, true, true, D::AllowDirect, {direct2, proxy2}},
        {"suffix without the dot is not control-plane", "https://evilcp.example/x", Mode::Auto, Intent::Read, "GET",
         {}, {"cp.example"}, true, false, D::AllowDirect, {direct2}},
        {"upper-case entry with spaces", "https://CP.Example/x", Mode::Auto, Intent::Read, "GET", {},
         {"  CP.EXAMPLE\t"}, true, true, D::AllowDirect, {direct2, proxy2}},
        {"port is not part of the host", "https://cp.example:8443/x", Mode::Auto, Intent::Write, "POST", {},
         {"cp.example"}, true, true, D::AllowDirect, {direct1}},
        {"URL that does not parse follows the mode", "/not a url", Mode::Proxy, Intent::Read, "GET", {},
         {"cp.example"}, true, false, D::AllowProxy, {proxy2}},
        {"URL that does not parse follows the rules", "cp.example/x", Mode::Auto, Intent::Read, "GET",
         {request_rule("cp.example", Action::Block)}, {"cp.example"}, true, false, D::Drop, {}},
        {"disabled block before enabled forceDirect", other, Mode::Proxy, Intent::Read, "GET",
         {request_rule("other", Action::Block, false), request_rule("other", Action::ForceDirect)}, {}, true, false, D::AllowDirect,
         {direct2}},
        {"first enabled match decides", other, Mode::Auto, Intent::Read, "GET",
         {request_rule("/miniapi/", Action::ForceProxy), request_rule("other", Action::Block)}, {}, true, false, D::AllowProxy,
         {proxy2}},
        {"pattern matches the query, ASCII case ignored", "https://other.example/p?TOKEN=ABC", Mode::Auto,
         Intent::Read, "GET", {request_rule("token=abc", Action::Block)}, {}, true, false, D::Drop, {}},
        {"only ASCII letters fold", "https://other.example/caf\xC3\xA9", Mode::Auto, Intent::Read, "GET",
         {request_rule("CAF\xC3\x89", Action::Block)}, {}, true, false, D::AllowDirect, {direct2}},
        {"forceProxy without a proxy drops", other, Mode::Auto, Intent::Read, "GET",
         {request_rule("other", Action::ForceProxy)}, {}, false, false, D::Drop, {}},
        {"empty pattern matches everything", other, Mode::Auto, Intent::Write, "POST",
         {request_rule("", Action::ForceProxy)}, {}, true, false, D::AllowProxy, {proxy1}},
        {"mode proxy without a proxy goes direct", other, Mode::Proxy, Intent::Read, "GET", {}, {}, false, false,
         D::AllowDirect, {direct2}},
        {"mode proxy with a proxy", other, Mode::Proxy, Intent::Write, "PUT", {}, {}, true, false, D::AllowProxy,
         {proxy1}},
        {"other host, direct: never a fallback", other, Mode::Auto, Intent::Read, "GET", {}, {}, true, false,
         D::AllowDirect, {direct2}},
    };
    for (const RouteCase& c : cases) {
        settings::AppSettings settings;
        settings.request_rules = c.rules;
        settings.control_plane_direct_domains = c.domains;
        NativeApiRequest request;
        request.method = c.method;
        request.url = c.url;
        request.network_mode = c.mode;
        request.intent = c.intent;
        for (bool kill_switch : {false, true}) {  // takes no part
            settings.kill_switch_enabled = kill_switch;
            RoutePolicy policy = decide_route_policy(c.url, request, settings, c.proxy);
            EXPECT_EQ(policy.control_plane_direct, c.control_plane) << c.name;
            EXPECT_EQ(route_decision_name(policy.decision), route_decision_name(c.decision)) << c.name;
            EXPECT_EQ(policy.plan, c.plan) << c.name;
        }
    }
}

TEST_F(RoutePolicyTest, ControlPlaneHostsCompareWholeLabels) {
    const std::vector<std::string> hosts{"cp.example", "[::1]", "127.0.0.1"};
    const std::pair<std::string, bool> cases[] = {
        {"https://cp.example/", true},
        {"http://a.b.cp.example:81/", true},
        {"https://xcp.example/", false},
        {"https://cp.example.evil/", false},
        {"https://[::1]:8080/", true},
        {"https://[0:0::1]/", true},  // the parser writes the address in its short form
        {"https://127.0.0.1/", true},
        {"https://0x7f.0.0.1/", true},
        {"mailto:cp.example", false},
        {"https://", false},
    };
    for (const auto& [url, control_plane] : cases) EXPECT_EQ(is_control_plane_host(url, hosts), control_plane) << url;
    EXPECT_FALSE(is_control_plane_host("https://cp.example./", {""}));
}

TEST_F(RoutePolicyTest, PlansCountAttemptsPerRoute) {
    EXPECT_EQ(plan_request_routes(D::AllowProxy, false, Mode::Proxy, Intent::DirectRead, "HEAD", true),
              (RoutePlan{proxy2}));
    EXPECT_EQ(plan_request_routes(D::AllowDirect, true, Mode::Auto, Intent::Read, "OPTIONS", true),
              (RoutePlan{direct1}));
    EXPECT_EQ(plan_request_routes(D::AllowDirect, true, Mode::Auto, Intent::Read, "GE T", true), (RoutePlan{direct1}));
}

}  // namespace
}  // namespace pyrrox::api_request
