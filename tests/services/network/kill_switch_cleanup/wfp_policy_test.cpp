// Presence and clear over staged engines: what an earlier build could have
// left (or another program put beside it), what the presence record says of
// it, what clear_kill_switch makes of it, and what is left afterwards.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "foundation/json/writer.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_changes.h"
#include "platform/sim/wfp_store.h"
#include "services/network/kill_switch_cleanup/legacy_firewall.h"
#include "services/network/kill_switch_cleanup/wfp_clear.h"
#include "services/network/kill_switch_cleanup/wfp_observation.h"
#include "support/temp_machine.h"

namespace pyrrox::kill_switch_cleanup {
namespace {

namespace sim = platform::sim;
using Words = std::vector<std::string>;

// Stages providers, sublayers and filters in a simulated filter engine, then compares the presence
// record, the outcome of the clear and the engine's state afterwards with what each case expects.
// Small helpers build the staging commands as word lists and the expected record as text, and
// StagedEngines runs its table of cases through one loop: stage, add faults, snapshot, probe,
// clear, check. The probe has to come before the clear, which removes what it reports. Later tests
// cover the clear with leases, a failing abort, and the record's JSON value and verdicts without
// an engine.
const std::string kProvider = "8EA6D68D-96C8-4D47-9614-7DFAC67DCF55";
const std::string kSublayer = "D40963A8-80AA-47F9-A15A-F3FB9B9B1961";
// These keys stand for another program. Filters are staged in this sublayer, but the sublayer
// itself is never added.
const std::string kOtherProvider = "0A0B0C0D-0000-4000-8000-000000000001";
const std::string kOtherSublayer = "0A0B0C0D-0000-4000-8000-000000000002";

Words provider() { return {"wfp", "add-provider", kProvider}; }
// Names the provider as its owner, so the cases stage provider() first.
Words sublayer() { return {"wfp", "add-sublayer", kSublayer, "--provider", kProvider}; }
// An own filter: key, layer, action and whatever else the case needs.
Words own(const std::string& key, const std::string& layer, const std::string& action, Words more = {}) {
    // Own means both keys: the sublayer and the provider. Cases that need one without the other
    // spell out the whole command.
    Words w{"wfp", "add-filter", key, "--layer", layer, "--sublayer", kSublayer, "--provider", kProvider, "--action", action};
    w.insert(w.end(), more.begin(), more.end());
    return w;
}
Words host(const std::string& condition) { return {"--condition", "remote-address=" + condition}; }

// Builds the expected text by hand, in the key order of serialize_wfp_policy_presence. The managed
// count goes in twice, as filterCount and managedFilterCount. The two address lists are pasted
// between the brackets as they are, so callers supply quotes and commas themselves.
std::string presence_text(bool enabled, bool provider_present, bool sublayer_present, int managed, int referenced,
                          int unknown, bool v4_block, bool v6_block, const std::string& exact = "",
                          const std::string& runtime = "") {
    auto b = [](bool v) { return v ? "true" : "false"; };
    return std::string("{\"enabled\":") + b(enabled) + ",\"providerPresent\":" + b(provider_present) +
           ",\"sublayerPresent\":" + b(sublayer_present) + ",\"filterCount\":" + std::to_string(managed) +
           ",\"managedFilterCount\":" + std::to_string(managed) + ",\"referencedFilterCount\":" +
           std::to_string(referenced) + ",\"unknownReferenceCount\":" + std::to_string(unknown) +
           ",\"hasIpv4Block\":" + b(v4_block) + ",\"hasIpv6Block\":" + b(v6_block) + ",\"exactRemoteIps\":[" + exact +
           "],\"runtimeNodeIps\":[" + runtime + "]}";
}

// Also expected when enumeration is set to fail: with neither provider nor sublayer present the
// probe does not enumerate, so that fault is never met.
const std::string kNothing = presence_text(false, false, false, 0, 0, 0, false, false);

// One staged engine and what both operations make of it. The presence and clear fields each hold
// either a result or an error text, and the loop tells by the outcome which one it compares.
struct Case {
    const char* what;
    std::vector<Words> staged;
    std::function<void()> faults;  // added after staging
    std::string presence;          // the record, or the query's failure
    std::string clear;             // empty: success; else the failure, or its start when it ends in "..."
    bool migrated;                 // the marker written by the clear
    // Not simply the reverse of success: in the last case the clear fails after its commit, so the
    // engine has changed.
    bool engine_untouched;         // the failed clear deleted nothing
};

// Sets neither key nor count, so a fault in the enumeration meets the probe and then the clear's
// own query as well. The change words are used by the ChangeAfter case, which puts the sublayer
// back once the commit is done.
void add_fault(const std::string& call, sim::FaultKind kind, std::uint32_t status = 0, Words change = {}) {
    sim::FaultSpec spec;
    spec.call = call;
    spec.kind = kind;
    spec.status = status;
    spec.change = std::move(change);
    ASSERT_TRUE(sim::add_fault(spec));
}

// Layer and action are fixed here, so the text fits only an enabled connect-v4 block filter of the
// other provider.
std::string unknown_description(const std::string& key) {
    return "filter=" + key + " provider=Some(" + kOtherProvider + ") layer=C38D57D1-05A7-4C33-904F-7FBCEEE60E82" +
           " action=4097 flags=0x00000000";
}

TEST(KillSwitchPresenceAndClear, StagedEngines) {
    const std::string in_use_key = "0A0B0C0D-0000-4000-8000-0000000000AA";
    const std::vector<Case> cases{
        {"nothing: no enumeration at all, the clear only migrates",
         {},
         [] { add_fault("FwpmFilterCreateEnumHandle0", sim::FaultKind::Fail, 0x80320001); },
         kNothing, "", true, false},
        {"provider only: its filters listed and deleted, no references",
         {provider(), {"wfp", "add-filter", "00000001-0000-4000-8000-000000000001", "--layer", "connect-v4",
                       "--sublayer", kOtherSublayer, "--provider", kProvider, "--action", "block"}},
         nullptr, presence_text(false, true, false, 0, 0, 0, true, false), "", true, false},
        {"blocks on both layers",
         {provider(), sublayer(), own("00000002-0000-4000-8000-000000000001", "connect-v4", "block"),
          own("00000002-0000-4000-8000-000000000002", "connect-v6", "block")},
         nullptr, presence_text(true, true, true, 2, 2, 0, true, true), "", true, false},
        {"blocks on both layers, the IPv6 one disabled",
         {provider(), sublayer(), own("00000003-0000-4000-8000-000000000001", "connect-v4", "block"),
          own("00000003-0000-4000-8000-000000000002", "connect-v6", "block", {"--disabled"})},
         nullptr, presence_text(false, true, true, 2, 2, 0, true, false), "", true, false},
        {"a host named twice, once as the runtime node; hosts sorted, IPv4 first; a lone surrogate is no name",
         {provider(), sublayer(),
          own("00000004-0000-4000-8000-000000000001", "connect-v6", "block", host("v6:2001:db8::7/128")),
          own("00000004-0000-4000-8000-000000000002", "connect-v4", "block",
              {"--condition", "remote-address=v4:203.0.113.9/32", "--condition", "remote-address=v4:203.0.113.7/32"}),
          own("00000004-0000-4000-8000-000000000003", "connect-v4", "permit",
              {"--name", "Pyrrox Permit Runtime Node 203.0.113.7", "--condition", "remote-address=v4:203.0.113.7/32"}),
          // "Pyrrox Permit Runtime Node " and a lone high surrogate.
          own("00000004-0000-4000-8000-000000000004", "connect-v4", "permit",
              {"--name-units", "50,79,72,72,6f,78,20,50,65,72,6d,69,74,20,52,75,6e,74,69,6d,65,20,4e,6f,64,65,20,d800",
               "--condition", "remote-address=v4:203.0.113.11/32"})},
         nullptr,
         presence_text(true, true, true, 4, 4, 0, true, true,
                       "\"203.0.113.7\",\"203.0.113.9\",\"203.0.113.11\",\"2001:db8::7\"", "\"203.0.113.7\""),
         "", true, false},
        {"a runtime-node permit for a /24 only: no host in either list",
         {provider(), own("00000005-0000-4000-8000-000000000001", "connect-v4", "permit",
                          {"--name", "Pyrrox Permit Runtime Node x", "--condition", "remote-address=v4:203.0.113.0/24",
                           "--condition", "remote-address=3:80"})},
         nullptr, presence_text(false, true, false, 0, 0, 0, false, false), "", true, false},
        {"another provider's filter in the sublayer: in use, aborted, nothing deleted",
         {provider(), sublayer(), {"wfp", "add-provider", kOtherProvider},
          {"wfp", "add-filter", "00000006-0000-4000-8000-000000000001", "--layer", "connect-v4", "--sublayer",
           kOtherSublayer, "--provider", kProvider, "--action", "block"},
          {"wfp", "add-filter", in_use_key, "--layer", "connect-v4", "--sublayer", kSublayer, "--provider",
           kOtherProvider, "--action", "block"}},
         nullptr, presence_text(false, true, true, 0, 1, 1, true, false),
         "FwpmSubLayerDeleteByKey0 failed status=0x8032000A; WFP reference readback after transaction abort: "
         "managedFilterCount=0 referencedFilterCount=1 unknownReferenceCount=1 unknown=[\"" +
             unknown_description(in_use_key) + "\"]",
         false, true},
        {"a filter that vanishes just before its deletion",
         {provider(), sublayer(), own("00000007-0000-4000-8000-000000000001", "connect-v4", "block")},
         [] { add_fault("FwpmFilterDeleteByKey0", sim::FaultKind::EffectThenFail, 0x80320003); },
         presence_text(false, true, true, 1, 1, 0, true, false), "", true, false},
        {"128 own filters: a full page, then an empty one",
         {provider(), own("00000008-0000-4000-8000-000000000000", "connect-v4", "block", {"--count", "128"})},
         nullptr, presence_text(false, true, false, 0, 0, 0, true, false), "", true, false},
        {"a page reporting one entry more than asked",
         {provider(), own("00000009-0000-4000-8000-000000000001", "connect-v4", "block")},
         [] { add_fault("FwpmFilterEnum0", sim::FaultKind::OverCount); },
         "WFP filter inventory returned an invalid page count=129 entriesPresent=true", "...", false, true},
        {"a page of entries without its array",
         {provider(), own("0000000A-0000-4000-8000-000000000001", "connect-v4", "block")},
         [] { add_fault("FwpmFilterEnum0", sim::FaultKind::NoTable); },
         "WFP filter inventory returned an invalid page count=1 entriesPresent=false", "...", false, true},
        {"a null entry in a page",
         {provider(), own("0000000B-0000-4000-8000-000000000001", "connect-v4", "block")},
         [] { add_fault("FwpmFilterEnum0", sim::FaultKind::NullEntry); },
         "WFP policy inventory returned a null entry", "...", false, true},
        {"more filters in the system than the scan reads",
         {provider(), sublayer(),
          {"wfp", "add-filter", "0000000C-0000-4000-8000-000000000000", "--layer", "connect-v4", "--sublayer",
           kOtherSublayer, "--action", "block", "--count", "131073"}},
         nullptr, "WFP raw filter inventory exceeded scan limit=131072 entries", "...", false, true},
        {"4096 references in the sublayer are still read",
         {provider(), sublayer(),
          {"wfp", "add-filter", "0000000D-0000-4000-8000-000000000000", "--layer", "connect-v6", "--sublayer",
           kSublayer, "--action", "permit", "--count", "4096"}},
         nullptr, presence_text(false, true, true, 0, 4096, 4096, false, false), "FwpmSubLayerDeleteByKey0 failed status=0x8032000A; ...",
         false, true},
        {"4097 references in the sublayer are too many",
         {provider(), sublayer(),
          {"wfp", "add-filter", "0000000E-0000-4000-8000-000000000000", "--layer", "connect-v6", "--sublayer",
           kSublayer, "--action", "permit", "--count", "4097"}},
         nullptr, "WFP raw filter inventory exceeded reference limit=4096 entries", "...", false, true},
        {"the sublayer re-created after the commit: remains, no migration",
         {provider(), sublayer(), own("0000000F-0000-4000-8000-000000000001", "connect-v4", "block")},
         [] { add_fault("FwpmTransactionCommit0", sim::FaultKind::ChangeAfter, 0, {"wfp", "add-sublayer", kSublayer}); },
         presence_text(false, true, true, 1, 1, 0, true, false),
         "WFP policy remains after clear: enabled=false provider=false sublayer=true managedFilters=0 "
         "referencedFilters=0 unknownReferences=0",
         false, false},
    };
    // The sizes sit on the limits. A page asks for 128 entries, so 128 filters fill one and a
    // second, empty page ends the list, while a reported 129 is refused. The scan stops at 131072
    // filters and the sublayer at 4096 references, so 131073 and 4097 fail by one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempMachine machine;
        // A command that fails ends the test, since the expected texts would then describe a
        // different engine. The message shows the command word, such as add-filter.
        for (const auto& words : c.staged) ASSERT_TRUE(sim::apply_machine_change(words)) << words[1];
        // Most cases leave this empty, and calling an empty std::function would throw.
        if (c.faults) c.faults();
        // Taken before the probe, so the comparison at the end also shows that probing changes
        // nothing.
        const auto before = sim::wfp_record().value();

        auto presence = probe_wfp_policy_residue();
        // A failed probe is compared by its error text, in the same field that holds the record
        // for the others.
        EXPECT_EQ(presence ? serialize_wfp_policy_presence(*presence) : presence.error(), c.presence);

        auto cleared = clear_kill_switch();
        if (c.clear.empty()) {
            EXPECT_TRUE(cleared) << cleared.error();
            // Success means no provider and no sublayer left at all, but filters may remain if
            // they are not the own provider's. A filter without a provider reads as an empty
            // string here and passes.
            auto after = sim::wfp_record().value();
            EXPECT_TRUE(after["providers"].empty() && after["sublayers"].empty()) << after.dump();
            for (const auto& f : after["filters"]) EXPECT_NE(f.value("providerKey", ""), kProvider) << after.dump();
        } else {
            ASSERT_FALSE(cleared);
            // Has to be tested before the ends_with branch, which a bare "..." would also enter:
            // its start would be empty, and any error text would pass.
            if (c.clear == "...") {
                EXPECT_EQ(cleared.error(), c.presence);  // the clear's own presence query fails alike
            } else if (c.clear.ends_with("...")) {
                // Cuts off the three dots and compares the rest. The case with 4096 references
                // uses this so as not to spell out the list of unknown filters that follows.
                EXPECT_TRUE(cleared.error().starts_with(c.clear.substr(0, c.clear.size() - 3))) << cleared.error();
            } else {
                EXPECT_EQ(cleared.error(), c.clear);
            }
        }
        // Compares the whole record, so a deletion that was not rolled back shows up whichever
        // object it hit.
        if (c.engine_untouched) {
            EXPECT_EQ(sim::wfp_record().value(), before);
        }
        // Migration comes after the policy is cleared, so a clear that fails in the engine must
        // not leave the marker behind.
        EXPECT_EQ(std::filesystem::exists(legacy_firewall_marker_path().value()), c.migrated);
        // Every page freed and every handle closed, whatever the outcome.
        EXPECT_EQ(sim::wfp_outstanding_allocations(), 0u);
        EXPECT_EQ(sim::wfp_open_handles(), 0u);
    }
}

// clear_kill_switch only migrates on an empty engine, whereas this entry point opens a transaction
// regardless. The fault on the begin call makes that visible: without a transaction the first run
// would succeed.
TEST(KillSwitchPresenceAndClear, ClearWithLeasesRunsTheTransactionEvenOnAnEmptyEngine) {
    testing::TempMachine machine;
    sim::FaultSpec begin;
    begin.call = "FwpmTransactionBegin0";
    begin.status = 0x80320017;
    // Limits the fault to one call, so the second run gets its transaction and goes on to the
    // marker.
    begin.next(1);
    ASSERT_TRUE(sim::add_fault(begin));
    auto first = clear_wfp_policy_with_leases();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "FwpmTransactionBegin0 failed status=0x80320017");
    auto second = clear_wfp_policy_with_leases();
    EXPECT_TRUE(second) << second.error();
    EXPECT_TRUE(std::filesystem::exists(legacy_firewall_marker_path().value()));
}

TEST(KillSwitchPresenceAndClear, FailedAbortIsNamedAfterTheFailure) {
    testing::TempMachine machine;
    for (const auto& words : {provider(), sublayer()}) ASSERT_TRUE(sim::apply_machine_change(words));
    ASSERT_TRUE(sim::apply_machine_change(own("00000010-0000-4000-8000-000000000001", "connect-v4", "block")));
    // Fails inside the transaction, which forces the abort that the next fault then hits.
    add_fault("FwpmProviderDeleteByKey0", sim::FaultKind::Fail, 0x80320009);
    sim::FaultSpec abort;
    abort.call = "FwpmTransactionAbort0";
    abort.status = 0x8032000D;
    // One abort fails and the next one works. That leaves the guard a working rollback when it is
    // released.
    abort.next(1);
    ASSERT_TRUE(sim::add_fault(abort));
    // Holds the provider, the sublayer and the filter, so equality at the end means that all three
    // are back.
    const auto before = sim::wfp_record().value();
    auto cleared = clear_kill_switch();
    ASSERT_FALSE(cleared);
    // The failure that caused the abort comes first and the abort's own is appended; the cause is
    // not overwritten.
    EXPECT_EQ(cleared.error(), "FwpmProviderDeleteByKey0 failed status=0x80320009; WFP transaction abort failed: "
                               "FwpmTransactionAbort0 failed status=0x8032000D");
    // The second abort, on the guard's release, took the deletions back.
    EXPECT_EQ(sim::wfp_record().value(), before);
    EXPECT_EQ(sim::wfp_open_handles(), 0u);
}

}  // namespace
}  // namespace pyrrox::kill_switch_cleanup

namespace pyrrox::kill_switch_cleanup {
namespace {

// Fields left unset must show up as false or 0 and not be dropped, as sublayerPresent and
// referencedFilterCount do. The two filter counts differ, 3 and 2, so mixing them up would change
// the text.
TEST(WfpPolicyRecords, TheValueListsItsKeysSortedAndTheVerdictNamesWhatWasFound) {
    WfpPolicyPresence p;
    p.enabled = true;
    p.provider_present = true;
    p.filter_count = 3;
    p.managed_filter_count = 2;
    p.unknown_reference_count = 1;
    p.has_ipv6_block = true;
    p.exact_remote_ips = {*ip::parse_address("203.0.113.7"), *ip::parse_address("2001:db8::1")};
    p.runtime_node_ips = {*ip::parse_address("203.0.113.7")};
    auto value = p.to_value();
    ASSERT_TRUE(value.ok());
    // Keys come in alphabetical order here, unlike the text from serialize_wfp_policy_presence,
    // which starts with enabled and providerPresent.
    EXPECT_EQ(json::to_compact(*value),
              R"({"enabled":true,"exactRemoteIps":["203.0.113.7","2001:db8::1"],"filterCount":3,"hasIpv4Block":false,)"
              R"("hasIpv6Block":true,"managedFilterCount":2,"providerPresent":true,"referencedFilterCount":0,)"
              R"("runtimeNodeIps":["203.0.113.7"],"sublayerPresent":false,"unknownReferenceCount":1})");

    struct Case {
        std::string what;
        Result<WfpPolicyPresence> probe;
        std::string verdict;
    };
    // Changes a default presence in one field, so each verdict rests on that field alone.
    auto with = [](auto change) {
        WfpPolicyPresence presence;
        change(presence);
        return Result<WfpPolicyPresence>(presence);
    };
    // A single reference or filter is residue even when provider and sublayer are absent, but
    // addresses alone are not. A failed probe gives observationLimited: not being able to look
    // must never read as confirmedClean.
    const Case cases[] = {
        {"nothing", WfpPolicyPresence{}, "confirmedClean"},
        {"provider", with([](auto& x) { x.provider_present = true; }), "confirmedResidue"},
        {"sublayer", with([](auto& x) { x.sublayer_present = true; }), "confirmedResidue"},
        {"a foreign reference", with([](auto& x) { x.unknown_reference_count = 1; }), "confirmedResidue"},
        {"a filter", with([](auto& x) { x.filter_count = 1; }), "confirmedResidue"},
        {"only addresses", with([](auto& x) { x.exact_remote_ips = {*ip::parse_address("203.0.113.7")}; }),
         "confirmedClean"},
        {"probe failed", fail("FwpmEngineOpen0 failed status=0x80320009"), "observationLimited"},
    };
    for (const auto& c : cases) {
        const auto verdict = observe_wfp_policy(c.probe);
        EXPECT_EQ(json::enum_name(verdict), c.verdict) << c.what;
        // Reads the same word back, so writing and parsing have to agree on each of the three
        // names.
        auto read = deserialize_wfp_observation_variant(c.verdict);
        ASSERT_TRUE(read.ok()) << c.what;
        EXPECT_EQ(*read, verdict);
    }
    // Names are matched with their case: a capital C is enough to be refused, and the error lists
    // the accepted spellings.
    auto wrong_case = deserialize_wfp_observation_variant("ConfirmedClean");
    ASSERT_FALSE(wrong_case.ok());
    EXPECT_EQ(wrong_case.error(), "unknown variant `ConfirmedClean`, expected one of `confirmedClean`, "
                                  "`confirmedResidue`, `observationLimited`");
}

}  // namespace
}  // namespace pyrrox::kill_switch_cleanup
