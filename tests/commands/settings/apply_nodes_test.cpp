// The node list commit on a temporary machine: the list's reader, the
// re-validation of every node, the staleness of a list fetched under an
// older session operation, and what is sealed, kept, recorded and emitted.
#include "commands/settings/apply_nodes.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "../runtime/runtime_command_fixture.h"
#include "commands/runtime/runtime_command_services.h"
#include "platform/sim/faults.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "services/state/sealed_store/sealed_record.h"
#include "support/manual_diagnostics_double.h"
#include "support/temp_machine.h"

namespace pyrrox::commands::settings_commands {
namespace {

using namespace runtime::testing_support;
using nlohmann::json;
using runtime_state::ProxyNode;

// Tests the commit of a node list through apply_nodes and the reader that turns JSON into such a
// list. The fixture starts with session epoch 7 and a shared view that holds node "old" and the
// active id "a"; its services pass the posture check and fail any start of the runtime host, so
// the commits expected here succeed without one. After a call the tests compare the outcome with
// the shared view, the sealed node, the intent on disk, the emitted events and the diagnostics
// sequence. The reader's test needs none of this state and works on JSON values alone.
runtime::RuntimeCommandServices passing_posture() {
    runtime::RuntimeCommandServices services;
    services.require_security_posture = []() -> Result<void> { return success(); };
    services.ensure_runtime_host_running = []() -> Result<void> { return fail("no host in this test"); };
    return services;
}

// The URL has no UUID where one belongs, while the id stays the caller's, so the node can stand
// beside a valid one with the same id.
ProxyNode broken_node(const std::string& id) {
    ProxyNode node = vless_node(id);
    node.url = "vless://not-a-uuid@127.0.0.1:443?type=tcp&security=none";
    node.valid = true;  // what the page claims; the check decides
    return node;
}

// Leaving out `draining` also clears a flag set earlier, which the table test relies on between
// rows. A failed ASSERT here returns from this helper only, not from the calling test.
void set_session(session_store::SessionState& session, std::uint64_t epoch, bool draining = false) {
    auto fields = session.lock();
    ASSERT_TRUE(fields) << fields.error();
    (*fields)->epoch = epoch;
    (*fields)->draining = draining;
}

// A failed load and an absent record both come back as nullopt, but only the failed load marks the
// test as failed. EXPECT is used because ASSERT needs a function that returns void.
std::optional<ProxyNode> sealed_node() {
    auto node = sealed_store::load_active_node_context();
    EXPECT_TRUE(node) << node.error();
    return node ? *node : std::nullopt;
}

class ApplyNodes : public ::testing::Test {
public:  // the case tables arrange through a reference
    ApplyNodes() {
        set_session(session, 7);
        // The active id names a node that the seeded list does not hold, so a node sealed under it
        // can only come from the list being applied.
        auto view = shared.lock();
        (*view)->nodes = {vless_node("old")};
        (*view)->active_node_id = "a";
        change_state_files([](runtime_state::RuntimeIntentV2&, runtime_state::RuntimeSnapshotV2&) {});
    }

    // The default epoch equals the one the constructor sets, so a call without an epoch counts as
    // current.
    Result<ApplyNodesOutcome> apply(std::vector<ProxyNode> nodes, std::uint64_t epoch = 7) {
        return apply_nodes(events, shared, session, std::move(nodes), epoch);
    }

    std::vector<ProxyNode> view_nodes() { return (*shared.lock())->nodes; }

    pyrrox::testing::TempMachine machine;
    pyrrox::testing::ManualDiagnosticsDoubleScope diagnostics;
    // Stays installed as long as the fixture lives. A test can lay another scope over it, as the
    // posture test does.
    runtime::ScopedRuntimeCommandServices services{passing_posture()};
    RecordingEventSink events;
    runtime_state::SharedState shared;
    session_store::SessionState session;
};

// `arrange` runs after the row's reset and may be null. `committed` being false stands for a stale
// list, which is a successful call that changes nothing, not an error.
struct ApplyCase {
    const char* name;
    std::function<void(ApplyNodes&)> arrange;
    std::vector<ProxyNode> nodes;
    std::uint64_t epoch;
    bool committed;
    // The sealed node afterwards: none when nothing was sealed.
    std::optional<ProxyNode> sealed;
};

TEST_F(ApplyNodes, StalenessSealingAndTheKeptActiveIdFollowTheList) {
    // Two valid nodes with the id "a" that differ in name and port, so the sealed copy tells which
    // of them was picked.
    ProxyNode fresh_a = vless_node("a");
    fresh_a.name = "fresh a";
    ProxyNode later_a = vless_node("a", 8443);
    // Against session epoch 7, a list of epoch 6 is stale, and a draining session turns away even
    // epoch 7. The empty list does commit and clears the view. With [broken a, later_a, fresh_a]
    // the broken copy is passed over and later_a is sealed, the first valid match in list order;
    // when "a" is only there as a broken node, nothing is sealed, and the valid "b" does not step
    // in.
    const std::vector<ApplyCase> cases = {
        {"an epoch one below", nullptr, {vless_node("a")}, 6, false, std::nullopt},
        {"draining, whatever the epoch", [](ApplyNodes& t) { set_session(t.session, 7, true); },
         {vless_node("a")}, 7, false, std::nullopt},
        {"the empty list", nullptr, {}, 7, true, std::nullopt},
        {"the active id only on an invalid node", nullptr, {broken_node("a"), vless_node("b")}, 7, true, std::nullopt},
        {"an invalid copy, then a valid one", nullptr, {broken_node("a"), later_a, fresh_a}, 7, true, later_a},
        {"the active id from the intent", [](ApplyNodes& t) {
             (*t.shared.lock())->active_node_id.reset();
             // The view has no active id in this row, so the intent on disk decides: "b" is sealed
             // although "a" is in the list and comes first.
             change_state_files([](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
                 intent.active_node_id = "b";
             });
         },
         {vless_node("a"), vless_node("b")}, 7, true, vless_node("b")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyNodes& t = *this;
        // The rows share one fixture. A node sealed by an earlier row would otherwise pass for
        // this row's result.
        ASSERT_TRUE(sealed_store::remove_active_node_context());
        set_session(t.session, 7);
        {
            // The inner scope releases the lock before `arrange` and apply take it themselves.
            auto view = t.shared.lock();
            (*view)->nodes = {vless_node("old")};
            (*view)->active_node_id = "a";
        }
        change_state_files([](runtime_state::RuntimeIntentV2&, runtime_state::RuntimeSnapshotV2&) {});
        {
            auto guard = diagnostics->lock();
            diagnostics->sequence.clear();
        }
        // Events are not cleared between rows, so the checks below look at the difference from
        // this count.
        const auto emitted_before = events.emitted().size();
        if (c.arrange) c.arrange(t);
        // Read after `arrange`, because the last row clears the id there and the list must then
        // leave it empty.
        const auto active_before = (*t.shared.lock())->active_node_id;

        auto outcome = apply(c.nodes, c.epoch);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->committed, c.committed);
        EXPECT_EQ(sealed_node(), c.sealed);
        // The active id is never changed by the list.
        EXPECT_EQ((*t.shared.lock())->active_node_id, active_before);
        auto guard = diagnostics->lock();
        if (c.committed) {
            // Invalid nodes stay in the list: a broken "a" and a valid "b" give two nodes in the
            // view and two in the answer. Validity only decides what can be sealed.
            EXPECT_EQ(view_nodes().size(), c.nodes.size());
            EXPECT_EQ(outcome->runtime_state.nodes.size(), c.nodes.size());
            EXPECT_EQ(events.emitted().size(), emitted_before + 1);
            // The whole sequence is compared, so a raise that could not be written would show here
            // as a second entry.
            EXPECT_EQ(diagnostics->sequence, std::vector<std::string>{"runtime.snapshot: settings.apply_nodes"});
        } else {
            // Nothing changed, recorded or emitted; the answer is the view as it was.
            EXPECT_EQ(view_nodes(), std::vector<ProxyNode>{vless_node("old")});
            ASSERT_EQ(outcome->runtime_state.nodes.size(), 1u);
            EXPECT_EQ(outcome->runtime_state.nodes[0].id, "old");
            EXPECT_EQ(events.emitted().size(), emitted_before);
            EXPECT_TRUE(diagnostics->sequence.empty());
        }
    }
}

// A connection wanted on node "a", its sealed copy as the kernel took it.
void running_on_a(bool wanted = true) {
    // This sealed copy is what a new list is measured against: the same id with port 8443 counts
    // as moved.
    ASSERT_TRUE(sealed_store::persist_active_node_context(vless_node("a")));
    change_state_files([wanted](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
        intent.desired_running = wanted;
        intent.active_node_id = "a";
    });
}

// A list that moves the running node's server under its id gives the intent a
// new revision, so that the runtime host meets the changed node and rebuilds;
// what a kernel does not take from the node (its name, its delay), another
// node, or a connection not wanted leave the intent as it was.
TEST_F(ApplyNodes, AListThatMovesTheRunningNodeRaisesTheIntentRevision) {
    ProxyNode renamed = vless_node("a");
    renamed.name = "a, renamed";
    renamed.delay = 250.0;
    struct Case {
        const char* name;
        bool wanted;
        std::vector<ProxyNode> nodes;
        // The amount added to the revision read just before the call, 0 or 1.
        std::uint64_t raised;
    };
    // In the first row "a" comes second, behind "b", so the running node must be found by its id
    // and not by its place in the list.
    const Case cases[] = {
        {"the server moved", true, {vless_node("b"), vless_node("a", 8443)}, 1},
        {"a name and a delay changed", true, {renamed}, 0},
        {"another node moved", true, {vless_node("a"), vless_node("b", 8443)}, 0},
        {"no connection wanted", false, {vless_node("a", 8443)}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        running_on_a(c.wanted);
        // Read after running_on_a, which writes the intent itself; whatever that did to the
        // revision is not counted as a raise.
        const std::uint64_t before = intent_on_disk().revision;
        auto outcome = apply(c.nodes);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_TRUE(outcome->committed);
        EXPECT_EQ(intent_on_disk().revision, before + c.raised);
        EXPECT_EQ(intent_on_disk().desired_running, c.wanted);
    }
}

// The raise cannot be written: the commit stands, the miss is recorded, and
// the next commit raises the revision even though its list moves nothing more.
TEST_F(ApplyNodes, ARaiseThatFailedIsMadeByTheNextCommit) {
    running_on_a();
    const std::uint64_t before = intent_on_disk().revision;
    // Status 5 is access denied on Windows. The key is the path of the intent file, so the
    // replacement of that file is refused while the sealed node can still be written.
    platform::sim::FaultSpec refused;
    refused.call = "MoveFileExW";
    refused.status = 5;
    refused.key = runtime_state_store::runtime_state_paths().value().intent.string();
    ASSERT_TRUE(platform::sim::add_fault(refused));
    auto moved = apply({vless_node("a", 8443)});
    // Cleared before the result is looked at, so a failed assertion on it cannot leave the test
    // with the fault still set.
    ASSERT_TRUE(platform::sim::clear_faults());
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_TRUE(moved->committed);
    // The sealed copy already has port 8443 although the raise failed. The next commit therefore
    // finds no difference between its list and the sealed node, and the raise still owed has to be
    // known by some other means than that comparison.
    EXPECT_EQ(sealed_node(), vless_node("a", 8443));
    EXPECT_EQ(intent_on_disk().revision, before);
    {
        auto guard = diagnostics->lock();
        EXPECT_EQ(diagnostics->sequence, (std::vector<std::string>{"runtime.snapshot: settings.apply_nodes",
                                                                   std::string(kApplyNodesFollowPendingEvent)}));
    }
    // The same list three times gives `before` for the failed raise, `before` + 1 here when it is
    // made up for, and `before` + 1 again below because nothing is owed any more.
    auto again = apply({vless_node("a", 8443)});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(intent_on_disk().revision, before + 1);
    auto once_more = apply({vless_node("a", 8443)});
    ASSERT_TRUE(once_more) << once_more.error();
    EXPECT_EQ(intent_on_disk().revision, before + 1) << "raised once, not at every commit";
}

TEST_F(ApplyNodes, EveryNodeIsCheckedAgainAndTheAnswerCarriesNoSecrets) {
    // The counterpart of broken_node: a sound URL with a claim of being invalid, so the check has
    // to overturn the claim in both directions. The two capability fields are filled so that the
    // redaction has something to remove.
    ProxyNode claimed_invalid = vless_node("b");
    claimed_invalid.valid = false;
    claimed_invalid.invalid_reason = "the page thought so";
    claimed_invalid.udp_supported = true;
    claimed_invalid.transport_capability_source = "service";

    auto outcome = apply({broken_node("a"), claimed_invalid});
    ASSERT_TRUE(outcome) << outcome.error();
    auto kept = view_nodes();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_FALSE(kept[0].valid);
    EXPECT_EQ(kept[0].invalid_reason, "invalid node URL: malformed UUID");
    EXPECT_TRUE(kept[1].valid);
    EXPECT_FALSE(kept[1].invalid_reason.has_value());
    // The held list keeps every member; the answer and the event do not.
    EXPECT_EQ(kept[1].url, claimed_invalid.url);
    EXPECT_EQ(kept[1].udp_supported, true);

    auto payload = serialize_apply_nodes_result(*outcome);
    ASSERT_TRUE(payload) << payload.error();
    const json answer = json::parse(*payload);
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer.begin().key(), "committed");
    EXPECT_EQ(answer["committed"], true);
    // Hidden members are present as null and not left out: at() throws when a key is missing, so
    // dropping a key would fail the test as well.
    for (const auto& node : answer["runtimeState"]["nodes"]) {
        for (const char* hidden : {"url", "serverHost", "userAgent", "allowInsecure", "udpSupported", "quicSupported",
                                   "transportCapabilitySource", "transportCapabilityVersion"}) {
            EXPECT_TRUE(node.at(hidden).is_null()) << hidden;
        }
    }
    EXPECT_EQ(answer["runtimeState"]["nodes"][0]["invalidReason"], "invalid node URL: malformed UUID");
    EXPECT_EQ(answer["runtimeState"]["nodes"][1]["name"], "node b");
    expect_no_node_secrets(*payload);
    const auto emitted = events.emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].first, "runtime-state-updated");
    // The event carries the runtimeState part alone, without `committed`. Comparing parsed values
    // leaves the order of keys out of it.
    EXPECT_EQ(json::parse(emitted[0].second), answer["runtimeState"]);
}

TEST_F(ApplyNodes, ABrokenSessionOrSharedStateRefusesWithItsText) {
    // An exception thrown while the lock is held makes the session refuse later locks. The macro
    // catches it, so the test goes on with a broken session.
    ASSERT_ANY_THROW({
        auto fields = session.lock();
        throw std::runtime_error("a holder failed");
    });
    auto refused = apply({vless_node("a")});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "failed to lock session state");

    // The fixture's session stays broken, so a fresh one at the same epoch is needed to get as far
    // as the failure of the shared state.
    session_store::SessionState working;
    set_session(working, 7);
    ASSERT_ANY_THROW({
        auto view = shared.lock();
        throw std::runtime_error("a holder failed");
    });
    auto current = apply_nodes(events, shared, working, {vless_node("a")}, 7);
    ASSERT_FALSE(current);
    EXPECT_EQ(current.error(), "failed to lock shared state");
    // The refused call must not have sealed the valid node "a" that it was given.
    EXPECT_EQ(sealed_node(), std::nullopt);
}

TEST_F(ApplyNodes, ThePostureAndTheDiagnosticsGateComeFirst) {
    runtime::RuntimeCommandServices blocked = passing_posture();
    blocked.require_security_posture = []() -> Result<void> {
        return fail("Security posture blocked sensitive operation");
    };
    {
        // The refusing posture lies over the fixture's passing one until this block ends.
        runtime::ScopedRuntimeCommandServices scope(blocked);
        auto refused = apply({vless_node("a")});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Security posture blocked sensitive operation");
    }
    // The refusal comes before any effect: the list is still the seeded one and no event went out.
    EXPECT_EQ(view_nodes(), std::vector<ProxyNode>{vless_node("old")});
    EXPECT_TRUE(events.emitted().empty());
}

// `error` is compared as the start of the message, so a row need not spell out the rest of it.
struct ReaderCase {
    const char* name;
    json value;
    std::string error;  // empty: it reads
};

TEST(NodeListReader, ReadsTheTableAndRefusesEverythingElse) {
    // Starting from a node's own serialised form keeps the variants down to the members they erase
    // or change, so an error can be traced to these.
    const json full = json::parse(vless_node("a").serialize());
    json no_strategy = full;
    no_strategy.erase("ipStrategy");
    json null_strategy = full;
    null_strategy["ipStrategy"] = nullptr;
    json no_valid = full;
    no_valid.erase("valid");
    // Two members are missing at once, which shows that `id` is the one reported.
    json no_id_no_name = full;
    no_id_no_name.erase("id");
    no_id_no_name.erase("name");
    // A node may also come as an array of values in field order. Index 7 holds the strategy, and
    // twelve values are enough although the struct has 16 fields.
    json twelve = json::array({"a", "A", nullptr, nullptr, nullptr, nullptr, nullptr, "ipv6", json::array(), nullptr,
                               false, nullptr});
    json eleven = twelve;
    eleven.erase(11);
    // The refusal speaks of length 8, not 7: the strategy at index 7 may be absent and takes its
    // default, so the first value found missing is the one at index 8.
    json seven = twelve;
    while (seven.size() > 7) seven.erase(seven.size() - 1);
    // Twelve values and five nulls make 17, one more than the struct has fields.
    json seventeen = twelve;
    for (int i = 0; i < 5; ++i) seventeen.push_back(nullptr);
    json too_many = json::array();
    // The `<=` adds one node more than the limit allows: 10,001 for a limit of 10,000.
    for (std::size_t i = 0; i <= kMaxNodeListLength; ++i) too_many.push_back(full);

    // Absent and null are different things for ipStrategy: left out, it takes a default; given as
    // null, it is refused as a wrong type.
    const std::vector<ReaderCase> cases = {
        {"the full object", json::array({full}), ""},
        {"no ipStrategy", json::array({no_strategy}), ""},
        {"a null ipStrategy", json::array({null_strategy}), "invalid type: null"},
        {"no valid", json::array({no_valid}), "missing field `valid`"},
        {"no id and no name", json::array({no_id_no_name}), "missing field `id`"},
        {"an array of twelve", json::array({twelve}), ""},
        {"an array of eleven", json::array({eleven}), "invalid length 11, expected struct ProxyNode with 16 elements"},
        {"an array of seven", json::array({seven}), "invalid length 8, expected struct ProxyNode with 16 elements"},
        {"an array of seventeen", json::array({seventeen}), "invalid length 17, expected fewer elements in array"},
        {"a number for a node", json::array({1}), "invalid type: integer `1`, expected struct ProxyNode"},
        {"an object for the list", full, "invalid type: map, expected a sequence"},
        {"10,001 nodes", too_many, "too many nodes: 10001, at most 10000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_node_list(c.value);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << read.error();
        } else {
            ASSERT_FALSE(read);
            EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
        }
    }
    // The table only checks that these two forms read; here their values count. The missing
    // strategy becomes Ipv4, the array's "ipv6" is honoured, and udp_supported, for which the
    // array gives no value, stays unset.
    auto defaulted = read_node_list(json::array({no_strategy, twelve}));
    ASSERT_TRUE(defaulted) << defaulted.error();
    EXPECT_EQ((*defaulted)[0].ip_strategy, runtime_state::IpStrategy::Ipv4);
    EXPECT_EQ((*defaulted)[1].ip_strategy, runtime_state::IpStrategy::Ipv6);
    EXPECT_FALSE((*defaulted)[1].udp_supported.has_value());
}

}  // namespace
}  // namespace pyrrox::commands::settings_commands
