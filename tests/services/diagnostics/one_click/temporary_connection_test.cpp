#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "services/common/vless_parser/node_endpoint.h"
#include "services/diagnostics/one_click/collection_budget.h"
#include "services/diagnostics/one_click/temporary_connection.h"
#include "services/diagnostics/one_click/runtime_state_files.h"

namespace pyrrox::one_click {
namespace temporary_connection_test {

using namespace testing_support;
using runtime_state::PersistedRuntimeState;
using runtime_state::ProxyNode;

ProxyNode node(std::string id, std::string url = kNodeUrl) {
    ProxyNode n;
    n.id = std::move(id);
    n.name = "Tokyo";
    n.valid = true;
    n.url = std::move(url);
    return n;
}

class TemporaryConnectionStaging : public RuntimeStateFiles {};

TEST_F(TemporaryConnectionStaging, RefusalsInOrderTouchNoFile) {
    ProxyOnlyVariable unset(std::nullopt);
    lay_down(off_intent(6), snapshot_at(6));
    const DiagnosticBaseline off = baseline();
    const ProxyNode bad = node("n1", "http://not-a-share-link");
    const std::string bad_endpoint = vless::parse_node_endpoint(bad).error();
    ASSERT_FALSE(bad_endpoint.empty());

    struct Case {
        const char* what;
        std::function<void(DiagnosticBaseline&)> change;
        std::optional<ProxyNode> current;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"running wished while off", [](DiagnosticBaseline& b) { b.desired_running = true; }, node("n1"),
         "diagnostic temporary connection requires an explicit Off baseline: desired_running=true "
         "session_active=false runtime_status=Off"},
        {"a session, status by display name",
         [](DiagnosticBaseline& b) {
             b.session_active = true;
             b.runtime_status = RuntimeStatus::Disconnecting;
         },
         node("n1"),
         "diagnostic temporary connection requires an explicit Off baseline: desired_running=false "
         "session_active=true runtime_status=Disconnecting"},
        {"status not off", [](DiagnosticBaseline& b) { b.runtime_status = RuntimeStatus::Error; }, std::nullopt,
         "diagnostic temporary connection requires an explicit Off baseline: desired_running=false "
         "session_active=false runtime_status=Error"},
        {"no active node", [](DiagnosticBaseline& b) { b.active_node_id.reset(); }, std::nullopt,
         "active node not found for diagnostic temporary connection"},
        {"no current node", [](DiagnosticBaseline&) {}, std::nullopt, "frozen active node context is unavailable"},
        {"another current node", [](DiagnosticBaseline&) {}, node("n2"), "frozen active node context mismatch"},
        {"endpoint does not parse", [](DiagnosticBaseline&) {}, bad, bad_endpoint},
        {"stale: the intent moved since the start", [](DiagnosticBaseline& b) { b.intent_revision = 5; }, node("n1"),
         "runtime_intent_revision_stale: expected=5 actual=6"},
    };
    const std::string before = intent_text();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiagnosticBaseline b = off;
        c.change(b);
        auto staged = stage_diagnostic_temporary_connection(b, c.current, time_, time_);
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error(), c.error);
        EXPECT_EQ(intent_text(), before);
    }
}

TEST_F(TemporaryConnectionStaging, TheLargestRevisionOverflowsAndWritesNothing) {
    const auto largest = std::numeric_limits<std::uint64_t>::max();
    lay_down(off_intent(largest), snapshot_at(1));
    const std::string before = intent_text();
    auto staged = stage_diagnostic_temporary_connection(baseline(), node("n1"), time_, time_);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), "runtime intent revision overflow");
    EXPECT_EQ(intent_text(), before);
}

// The variable counts by its presence alone, the empty value included, and is
// read at each staging.
TEST_F(TemporaryConnectionStaging, WritesRunningWithTheStagedTypeAndKeepsTheUsersFields) {
    struct Case {
        std::optional<std::string> variable;
        ProxyType staged;
    };
    for (const Case& c : {Case{std::nullopt, ProxyType::Tun}, Case{"", ProxyType::Proxy}, Case{"0", ProxyType::Proxy}}) {
        SCOPED_TRACE(c.variable.value_or("<unset>"));
        ProxyOnlyVariable variable(c.variable);
        lay_down(off_intent(5), snapshot_at(5));
        auto staged = stage_diagnostic_temporary_connection(baseline(), node("n1"), time_, time_);
        ASSERT_TRUE(staged) << staged.error();
        EXPECT_EQ(*staged, 6u);

        RuntimeIntentV2 expected = off_intent(6);
        expected.desired_running = true;
        expected.proxy_type = c.staged;
        expected.updated_at = "2025-03-04T05:06:07+00:00";
        EXPECT_EQ(intent_text(), expected.to_file_text());
    }
}

// The state as the run would load it: the staged connection at revision 6
// over a baseline at 5 with settings revision 7.
PersistedRuntimeState staged_state(ProxyType type = ProxyType::Tun) {
    PersistedRuntimeState state;
    state.intent_revision = 6;
    state.desired_running = true;
    state.active_node_id = "n1";
    state.proxy_type = type;
    state.proxy_mode = ProxyMode::Rule;
    state.kill_switch_enabled = true;
    state.requested_ip_strategy = IpStrategy::Auto;
    state.settings_revision = 7;
    return state;
}

DiagnosticBaseline staging_baseline() {
    DiagnosticBaseline baseline;
    baseline.intent_revision = 5;
    baseline.active_node_id = "n1";
    baseline.proxy_type = ProxyType::Proxy;
    baseline.proxy_mode = ProxyMode::Rule;
    baseline.kill_switch_enabled = true;
    baseline.requested_ip_strategy = IpStrategy::Auto;
    baseline.settings_revision = 7;
    return baseline;
}

TEST(DiagnosticIntentOwnershipTest, OwnedOnlyAsStagedOrWithNewerSettings) {
    ProxyOnlyVariable unset(std::nullopt);
    struct Case {
        const char* what;
        std::function<void(PersistedRuntimeState&)> change;
        std::uint64_t owned;
        bool newer_settings;
        IntentOwnership ownership;
    };
    const std::vector<Case> cases = {
        {"as staged", [](PersistedRuntimeState&) {}, 6, false, IntentOwnership::Owned},
        {"newer settings, same revision", [](PersistedRuntimeState& s) { s.settings_revision = 8; }, 6, true,
         IntentOwnership::Owned},
        {"newer settings, later revision",
         [](PersistedRuntimeState& s) {
             s.intent_revision = 7;
             s.settings_revision = 8;
         },
         6, true, IntentOwnership::Owned},
        {"later revision, same settings", [](PersistedRuntimeState& s) { s.intent_revision = 7; }, 6, false,
         IntentOwnership::ConcurrentChange},
        {"the user disconnected",
         [](PersistedRuntimeState& s) {
             s.intent_revision = 7;
             s.desired_running = false;
             s.settings_revision = 8;
         },
         6, false, IntentOwnership::ConcurrentChange},
        {"same revision, another mode", [](PersistedRuntimeState& s) { s.proxy_mode = ProxyMode::Global; }, 6, false,
         IntentOwnership::Mismatch},
        {"same revision, older settings", [](PersistedRuntimeState& s) { s.settings_revision = 6; }, 6, false,
         IntentOwnership::Mismatch},
        {"same revision, another node", [](PersistedRuntimeState& s) { s.active_node_id = "n2"; }, 6, false,
         IntentOwnership::Mismatch},
        {"same revision, no node", [](PersistedRuntimeState& s) { s.active_node_id.reset(); }, 6, false,
         IntentOwnership::Mismatch},
        {"same revision, kill switch off", [](PersistedRuntimeState& s) { s.kill_switch_enabled = false; }, 6, false,
         IntentOwnership::Mismatch},
        {"same revision, another strategy",
         [](PersistedRuntimeState& s) { s.requested_ip_strategy = IpStrategy::Ipv6; }, 6, false,
         IntentOwnership::Mismatch},
        {"same revision, not the staged type", [](PersistedRuntimeState& s) { s.proxy_type = ProxyType::Proxy; }, 6,
         false, IntentOwnership::Mismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PersistedRuntimeState state = staged_state();
        c.change(state);
        EXPECT_EQ(is_diagnostic_intent_with_newer_settings(state, staging_baseline()), c.newer_settings);
        EXPECT_EQ(classify_diagnostic_intent_ownership(state, staging_baseline(), c.owned), c.ownership);
    }
}

TEST(DiagnosticIntentOwnershipTest, TheStagedTypeFollowsTheVariableAtEachCall) {
    const PersistedRuntimeState proxy = staged_state(ProxyType::Proxy);
    {
        ProxyOnlyVariable unset(std::nullopt);
        EXPECT_EQ(classify_diagnostic_intent_ownership(proxy, staging_baseline(), 6), IntentOwnership::Mismatch);
    }
    ProxyOnlyVariable empty("");
    EXPECT_EQ(classify_diagnostic_intent_ownership(proxy, staging_baseline(), 6), IntentOwnership::Owned);
}

TEST(CollectionBudgetTest, TheWishedTimeoutIsClampedToThirtyToOneHundredEightySeconds) {
    const std::vector<std::pair<std::uint64_t, long long>> cases = {
        {0, 30}, {29, 30}, {30, 30}, {45, 45}, {180, 180}, {1000, 180}, {std::numeric_limits<std::uint64_t>::max(), 180}};
    for (auto [wished, seconds] : cases) EXPECT_EQ(diagnostic_budget_seconds(wished).count(), seconds) << wished;
}

TEST(CollectionBudgetTest, SpentOnceTheElapsedTimeReachesTheBudget) {
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    testing::FakeTime time;
    const auto start = time.steady_now();
    struct Case {
        nanoseconds elapsed;
        nanoseconds budget;
        bool exhausted;
    };
    for (const Case& c : {Case{milliseconds{0}, milliseconds{0}, true}, Case{milliseconds{0}, nanoseconds{1}, false},
                          Case{std::chrono::seconds{30} - nanoseconds{1}, std::chrono::seconds{30}, false},
                          Case{std::chrono::seconds{30}, std::chrono::seconds{30}, true}}) {
        testing::FakeTime now;
        now.advance(c.elapsed);
        EXPECT_EQ(collection_budget_exhausted(now.steady_now() - c.elapsed, c.budget, now), c.exhausted)
            << c.elapsed.count() << " of " << c.budget.count();
    }
    // A start after the clock's reading counts as no time passed.
    EXPECT_FALSE(collection_budget_exhausted(start + std::chrono::seconds{5}, nanoseconds{1}, time));
}

}  // namespace temporary_connection_test
}  // namespace pyrrox::one_click
