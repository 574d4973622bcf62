// The runtime status event: the IPv6 summary over its three facts and four
// recommendations, the details' members, nothing built or read while no
// session records, and that the node's secrets reach no report file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "services/recording/manual_diagnostics/runtime_status_event.h"
#include "report_fixtures.h"
#include "support/fake_time.h"

namespace pyrrox::manual_diagnostics {
namespace {

namespace fs = std::filesystem;
using runtime_state::IpStrategy;
using runtime_state::ProxyMode;
using runtime_state::ProxyType;
using runtime_state::RuntimeView;

// The table below expects this text in its two rows where an active session runs global TUN but
// holds no checked IPv6 baseline: one with no baseline, one whose baseline has checked set to
// false.
constexpr const char* kCapture =
    "Capture the IPv6 baseline in global TUN mode even when the selected node outbound strategy is IPv4.";
// Expected once a takeover is required and enforcement_state.ipv6_route_applied is still unset.
constexpr const char* kRoute =
    "Route local IPv6 default traffic into Pyrrox TUN even when the selected node outbound strategy is IPv4.";
// Expected when the route is already applied and Auto was requested. The row that reaches it also
// requires the takeover, so an unapplied route would give kRoute instead.
constexpr const char* kAuto =
    "Auto IP strategy falling back to IPv4 is expected when local IPv6 egress is unavailable or not confirmed.";
// The remaining text, which five rows of the table share: half a route, proxy type, rule mode, an
// inactive session, and a takeover that is applied with an effective strategy of IPv6.
constexpr const char* kKeep = "Keep local IPv4/IPv6 takeover separate from node outbound IPv4/IPv6 selection.";

// Interface index and next hop are set independently so that a case can hold half a route. A part
// not asked for keeps the snapshot's default, and only both together count as an IPv6 route in the
// summary.
runtime_state::BaseNetworkSnapshot baseline(bool checked, bool index, bool next_hop) {
    runtime_state::BaseNetworkSnapshot snapshot;
    snapshot.ipv6_checked = checked;
    if (index) snapshot.ipv6_interface_index = 7;
    if (next_hop) snapshot.ipv6_next_hop = "";  // an empty next hop counts as present
    return snapshot;
}

// Without a url the node carries no share link. The name is the same for each node, so a test can
// tell two nodes apart only by id and link.
runtime_state::ProxyNode node(std::string id, std::optional<std::string> url = std::nullopt) {
    runtime_state::ProxyNode node;
    node.id = std::move(id);
    node.name = "Node";
    node.url = std::move(url);
    return node;
}

// The starting point at which a local takeover is possible: active session, TUN type and global
// mode. Baseline, enforcement state and strategies keep their defaults, and the cases below switch
// off one of the three conditions at a time.
RuntimeView global_tun_view() {
    RuntimeView view;
    view.session_active = true;
    view.proxy_type = ProxyType::Tun;
    view.proxy_mode = ProxyMode::Global;
    return view;
}

// Each row shapes a view and states five flags and the recommendation that follow from it. A
// takeover is required only with an active global TUN session and a checked baseline that has a
// whole route. With the same session but no checked baseline, the observation is limited instead,
// so no row has both flags set.
TEST(RuntimeStatusEvent, Ipv6SummaryOverItsFactsAndRecommendations) {
    struct Case {
        const char* name;
        std::function<void(RuntimeView&)> shape;
        // The rows fill these by position, so the order here has to match the columns of the
        // table; the compiler would accept two swapped flags without a word.
        bool required, limited, checked, route, still_requires;
        const char* recommendation;
    };
    const std::vector<Case> cases = {
        {"global TUN without a baseline", [](RuntimeView&) {}, false, true, false, false, false, kCapture},
        {"global TUN, IPv6 route, not applied, ipv4",
         [](RuntimeView& v) { v.session_baseline = baseline(true, true, true); }, true, false, true, true, true, kRoute},
        {"the same applied, auto requested",
         [](RuntimeView& v) {
             // Compared with the row before, the route is applied and Auto requested. The required
             // flag stays true, because it says that a takeover is needed, not that it is still to
             // be done; only the recommendation moves, from kRoute to kAuto.
             v.session_baseline = baseline(true, true, true);
             v.enforcement_state.ipv6_route_applied = true;
             v.requested_ip_strategy = IpStrategy::Auto;
         },
         true, false, true, true, true, kAuto},
        {"checked, an index but no next hop",
         [](RuntimeView& v) { v.session_baseline = baseline(true, true, false); }, false, false, true, false, false,
         kKeep},
        {"a baseline not checked counts as none",
         [](RuntimeView& v) { v.session_baseline = baseline(false, true, true); }, false, true, false, false, false,
         kCapture},
        {"proxy type: no takeover whatever the baseline",
         [](RuntimeView& v) {
             // The checked and route flags describe the baseline alone, so they stay true here
             // although the proxy type rules a takeover out.
             v.proxy_type = ProxyType::Proxy;
             v.session_baseline = baseline(true, true, true);
         },
         false, false, true, true, false, kKeep},
        {"rule mode without a baseline", [](RuntimeView& v) { v.proxy_mode = ProxyMode::Rule; }, false, false, false,
         false, false, kKeep},
        {"inactive session with a route",
         [](RuntimeView& v) {
             // An inactive session turns off the required flag in the same way, while the
             // baseline's own two facts are still reported.
             v.session_active = false;
             v.session_baseline = baseline(true, true, true);
         },
         false, false, true, true, false, kKeep},
        {"required, applied, effective ipv6",
         [](RuntimeView& v) {
             // An effective strategy of IPv6 clears only the flag about an IPv4 node. The takeover
             // itself stays required, which shows that it does not depend on the node's outbound
             // strategy.
             v.session_baseline = baseline(true, true, true);
             v.enforcement_state.ipv6_route_applied = true;
             v.effective_ip_strategy = IpStrategy::Ipv6;
         },
         true, false, true, true, false, kKeep},
    };
    for (const auto& c : cases) {
        // A fresh view for each row, since the shape functions change it in place and a baseline
        // left over would decide the next row.
        RuntimeView view = global_tun_view();
        c.shape(view);
        const json::Value summary = store::ipv6_policy_summary(view);
        // The exact size makes an added or dropped member fail. Seven of the 13 members are
        // checked by name in this loop, and the other six in the next test.
        EXPECT_EQ(summary.size(), 13u) << c.name;
        EXPECT_EQ(summary["localTakeoverRequired"], c.required) << c.name;
        EXPECT_EQ(summary["localTakeoverObservationLimited"], c.limited) << c.name;
        EXPECT_EQ(summary["sessionBaselineIpv6Checked"], c.checked) << c.name;
        EXPECT_EQ(summary["sessionBaselineHasIpv6Route"], c.route) << c.name;
        EXPECT_EQ(summary["ipv4NodeStillRequiresLocalIpv6Takeover"], c.still_requires) << c.name;
        // Compared with the view rather than with a column, since the summary must repeat the
        // enforcement state even where no takeover is required.
        EXPECT_EQ(summary["localTakeoverApplied"], view.enforcement_state.ipv6_route_applied) << c.name;
        EXPECT_EQ(summary["recommendation"], c.recommendation) << c.name;
    }
}

// Covers the members that are taken over from the view or translated from it. The view has no
// session, type or mode set, so none of these values may depend on a takeover being required.
TEST(RuntimeStatusEvent, StrategiesAndEgressComeFromTheView) {
    struct Case {
        IpStrategy effective;
        // Three states: an unset value must come out as JSON null, so that egress not yet known is
        // not mistaken for egress found missing, which is false.
        std::optional<bool> egress;
        const char* target;
        json::Value expected_egress;
    };
    for (const auto& c : std::vector<Case>{{IpStrategy::Ipv4, std::nullopt, "UseIPv4", nullptr},
                                           {IpStrategy::Auto, true, "UseIP", true},
                                           {IpStrategy::Ipv6, false, "UseIPv6", false}}) {
        RuntimeView view;
        view.effective_ip_strategy = c.effective;
        // The requested strategy stays Auto while the effective one changes, so mixing up the two
        // members would fail in the IPv4 and IPv6 rows.
        view.requested_ip_strategy = IpStrategy::Auto;
        view.ipv6_egress_state.available = c.egress;
        view.ip_strategy_fallback_reason = "no-ipv6";
        const json::Value summary = store::ipv6_policy_summary(view);
        EXPECT_EQ(summary["nodeOutboundTargetStrategy"], c.target);
        EXPECT_EQ(summary["ipv6EgressAvailable"], c.expected_egress);
        EXPECT_EQ(summary["requestedIpStrategy"], "auto");
        EXPECT_EQ(summary["effectiveIpStrategy"], std::string(json::enum_name(c.effective)));
        EXPECT_EQ(summary["ipStrategyFallbackReason"], "no-ipv6");
        EXPECT_EQ(summary["requirementReason"],
                  "Global TUN captures local IPv4 and IPv6 independently from node outbound IP strategy.");
    }
}

// Checks the whole set of detail names, then the values that are derived: the proxy status, the
// active node's transport, and the evidence built by adding runtime members to the policy summary.
TEST(RuntimeStatusEvent, DetailsNameTheActiveNodeAndExtendTheEvidence) {
    RuntimeView view = global_tun_view();
    view.proxy_status = "connected";
    view.runtime_status = runtime_state::RuntimeStatus::Connected;
    // Two nodes, of which only the first has a link. The count must cover both, while the
    // transport must come from the one that active_node_id names.
    view.nodes.push_back(node("n-1", session_testing::kShareLink));
    view.nodes.push_back(node("n-2"));
    view.active_node_id = "n-1";
    // The summary already holds a runtimeStatus, so the test can tell whether the view's value or
    // the caller's wins when names collide.
    const json::Value policy = {{"evidenceSchema", "m7-tcp-only-v1"}, {"runtimeStatus", "stale"}};
    const json::Value details = store::runtime_state_event_details("", view, policy);
    std::set<std::string> names;
    for (auto it = details.begin(); it != details.end(); ++it) names.insert(it.key());
    // Compared as a whole set, so a new, renamed or missing member fails here, whatever the order
    // in which the details hold them.
    EXPECT_EQ(names, (std::set<std::string>{
                         "activeNodeId", "activeNodeTransport", "enforcementState", "failureReason",
                         "ipv6PolicySummary", "label", "lastTransitionAt", "lastTransitionReason",
                         "networkChangeReason", "nodeConnectState", "nodeCount", "probeResult", "proxyHealth",
                         "proxyMode", "proxyStatus", "proxyType", "routingRuleState", "runtimeStatus",
                         "runtimeUiPhase", "sessionActive", "sessionBaseline", "startupTiming", "tcpOnlyEvidence"}));
    EXPECT_EQ(details["label"], "");
    // The status is translated, not copied: "connected" in the view becomes "on" here, while "off"
    // further down stays "off".
    EXPECT_EQ(details["proxyStatus"], "on");
    EXPECT_EQ(details["runtimeStatus"], "connected");
    EXPECT_EQ(details["nodeCount"], 2);
    EXPECT_EQ(details["activeNodeTransport"]["status"], "ok");
    // A baseline or timing the view lacks is written as null and not left out, so the set of names
    // above stays the same.
    EXPECT_EQ(details["sessionBaseline"], nullptr);
    EXPECT_EQ(details["startupTiming"], nullptr);
    const json::Value& evidence = details["tcpOnlyEvidence"];
    EXPECT_EQ(evidence["evidenceSchema"], "m7-tcp-only-v1");
    EXPECT_EQ(evidence["runtimeStatus"], "connected") << "a member of the same name is replaced";
    EXPECT_EQ(evidence["runtimeProxyType"], "tun");
    EXPECT_EQ(evidence["runtimeProxyMode"], "global");
    EXPECT_EQ(evidence["activeNodeSummary"],
              (json::Value{{"activeNodeId", "n-1"}, {"transport", details["activeNodeTransport"]}}));

    // An active id the list does not hold: no transport; a summary that is
    // no object stays as it is.
    view.active_node_id = "n-9";
    view.proxy_status = "off";
    const json::Value missing = store::runtime_state_event_details("x", view, {{"evidenceSchema", "s"}});
    EXPECT_EQ(missing["activeNodeTransport"], nullptr);
    EXPECT_EQ(missing["proxyStatus"], "off");
    EXPECT_EQ(missing["tcpOnlyEvidence"]["activeNodeSummary"],
              (json::Value{{"activeNodeId", "n-9"}, {"transport", nullptr}}));
    EXPECT_EQ(store::runtime_state_event_details("x", view, "not an object")["tcpOnlyEvidence"], "not an object");
}

// One fake clock serves both time parameters of the recorder. The counter shows whether the
// recorder asked for the policy summary at all, which is how the tests see that work was skipped.
struct RuntimeStatusRecording : session_testing::SessionStoreTest {
    testing::FakeTime time;
    int summaries = 0;
    store::PolicySummarySource summarize = [this] {
        ++summaries;
        return json::Value{{"evidenceSchema", "m7-tcp-only-v1"}};
    };
};

// No session file is planted, so the recorder has to stop before it calls the summary source, and
// must not create a session file as a side effect.
TEST_F(RuntimeStatusRecording, NothingIsBuiltOrReadWhileNoSessionRecords) {
    store::record_runtime_state_event("runtime-state-emitter", global_tun_view(), summarize, time, time);
    EXPECT_EQ(summaries, 0);
    EXPECT_FALSE(fs::exists(session_testing::roaming_copy()));
}

TEST_F(RuntimeStatusRecording, TheEventLandsInTheSessionAndNoSecretInTheReportFiles) {
    // Installed before anything is recorded, so that it is already in place when the event's
    // details go into the report files.
    store::install_report_details_normalizer(&session_testing::report_normalization);
    const fs::path folder = *platform::known_folder_path(platform::KnownFolder::Downloads) / "Pyrrox-Diagnostics";
    auto session = session_testing::session_of("r-1", "2025-03-04T05:06:07+00:00");
    // The report path names the .txt file; the test writes neither that file nor the .jsonl beside
    // it, so finding both later shows that recording produced them.
    session.report_path = (folder / "pyrrox-manual-diagnostics-r-1-in-progress.txt").string();
    session_testing::plant(session_testing::roaming_copy(), session_file_text(session));
    RuntimeView view = global_tun_view();
    // The same identifier enters the view as node id, active id and connect-state id, and the link
    // and a token come in through other members, so the search below covers several ways into the
    // details.
    view.nodes.push_back(node(session_testing::kNodeUuid, session_testing::kShareLink));
    view.active_node_id = session_testing::kNodeUuid;
    view.node_connect_state.node_id = session_testing::kNodeUuid;
    view.node_connect_state.domain = "edge.example.net";
    view.node_connect_state.pinned_endpoint_ip = "203.0.113.7";
    // Here the token is part of a longer text, so comparing whole values would not be enough to
    // find it.
    view.failure_reason = "token=" + session_testing::kSessionToken;

    // The first argument becomes the end of the message, while the event key is the fixed
    // "runtime.snapshot".
    store::record_runtime_state_event("kernel.connect_runtime.accepted", view, summarize, time, time);
    EXPECT_EQ(summaries, 1);
    auto stored = parse_session_file(platform::read_file(session_testing::roaming_copy()).value());
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_EQ(stored->events.size(), 1u);
    EXPECT_EQ(stored->events[0].key, "runtime.snapshot");
    EXPECT_EQ(stored->events[0].message, "Runtime snapshot: kernel.connect_runtime.accepted");
    for (const char* name : {"pyrrox-manual-diagnostics-r-1-in-progress.txt",
                             "pyrrox-manual-diagnostics-r-1-in-progress.jsonl"}) {
        auto text = platform::read_file(folder / name);
        ASSERT_TRUE(text) << name;
        // The event must be found first: the search for secrets would also pass on a report file
        // that never received it.
        EXPECT_NE(text->find("runtime.snapshot"), std::string::npos) << name;
        // Only the two report files are searched; the test makes no such claim about the session
        // file that it parsed above.
        for (const std::string& secret : session_testing::secret_texts()) {
            EXPECT_EQ(text->find(secret), std::string::npos) << secret << " in " << name << ":\n" << *text;
        }
    }
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics
