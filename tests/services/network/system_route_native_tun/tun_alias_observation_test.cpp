// What Windows says about the TUN alias, read-only, on simulated machines: the
// four association states, the failure rule, and the capped candidates.
#include "services/network/system_route_native_tun/tun_alias_observation.h"

#include <gtest/gtest.h>

#include "foundation/sha256.h"
#include "platform/sim/faults.h"
#include "platform/sim/network_state.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::system_route_native_tun {
namespace {

using platform::sim::FaultKind;
// Puts a TUN adapter on a simulated machine, observes its alias once or more, and checks the
// status, the failure stage and the fields left filled. Each test owns a fresh TempMachine, which
// has to exist before adapters, faults or hooks are set up on it. An observation looks the alias
// up, compares the answer with the adapter enumeration and looks it up again, so the tests disturb
// one of these steps at a time. A disturbed observation ends as "limited" through expect_limited,
// while undisturbed ones end as matched, inactive or confirmed-absent.
const std::string kAlias = "Pyrrox TUN-013000-4242";

// The GUID is derived from the alias, which is what lets the observation confirm the adapter's
// identity. Renaming the returned adapter without deriving the GUID again would leave it with the
// GUID of the old alias.
nlohmann::json kernel_tun(const std::string& alias, std::uint32_t index) {
    return testing::tun_adapter(alias, index,
                                platform::sim::guid_text(windows_tun_recovery::kernel_tun_guid(alias)));
}

// A failed observation must leave recovery_inert empty rather than false, because false would be a
// finding. alias_exists is left to the callers, since it depends on how far the observation came
// before it stopped.
void expect_limited(const TunAliasObservation& o, const std::string& error, const std::string& stage) {
    EXPECT_EQ(o.association_status, "limited");
    EXPECT_TRUE(o.observation_limited);
    EXPECT_EQ(o.observation_error, error);
    EXPECT_EQ(o.observation_error_stage, stage);
    EXPECT_FALSE(o.recovery_inert.has_value());
}

TEST(TunAliasObservation, TheKernelsAliasIsMatchedWithItsConfiguration) {
    testing::TempMachine machine;
    testing::add_adapter(kernel_tun(kAlias, 30));
    // This address is what makes recovery_inert false further down.
    testing::add_unicast_address(30, "172.19.0.1", 30);

    auto o = observe_tun_alias_native(kAlias);
    EXPECT_EQ(o.association_status, "matched") << o.serialize();
    // The value is optional, so comparing it with true fails on an empty one as well as on false.
    EXPECT_EQ(o.alias_exists, true);
    EXPECT_EQ(o.alias_active, true);
    EXPECT_EQ(o.interface_index, 30u);
    EXPECT_EQ(o.resolved_alias_matches_request, true);
    EXPECT_EQ(o.matched_adapter_count, 1u);
    EXPECT_EQ(o.requested_alias_fingerprint, "sha256:" + sha256_hex(kAlias));
    ASSERT_TRUE(o.configuration.has_value());
    EXPECT_EQ(o.configuration->identity_status, "current-kernel-guid-confirmed");
    EXPECT_EQ(o.guid_fingerprint, o.configuration->actual_guid_fingerprint);
    EXPECT_EQ(o.recovery_inert, false);  // it carries its address
    EXPECT_EQ(o.recovery_inert, o.configuration->recovery_inert);
    EXPECT_FALSE(o.observation_limited);
    // The machine's other adapters are not candidates, so the count stays at one.
    ASSERT_EQ(o.candidates.size(), 1u);
    EXPECT_TRUE(o.candidates[0].native_identity_match);

    auto text = o.serialize();
    // The object is checked as text and not parsed, so the order of the keys and the absence of
    // spaces are part of what is pinned here.
    EXPECT_TRUE(text.starts_with(R"({"capturedAt":")")) << text;
    EXPECT_NE(text.find(R"("source":"native-alias-luid-all-interfaces-readonly","requestedAliasFingerprint")"),
              std::string::npos);
    EXPECT_NE(text.find(R"("configuration":{"interfaceIndex":30,)"), std::string::npos);
    // The three error fields are written as null on success and are not left out, and they close
    // the object.
    EXPECT_TRUE(text.ends_with(R"("observationLimited":false,"observationError":null,"observationErrorStage":null,)"
                               R"("observationNativeStatus":null})"))
        << text;
}

TEST(TunAliasObservation, AnUnknownAliasIsConfirmedAbsentOnlyWhenNothingCarriesIt) {
    testing::TempMachine machine;
    EXPECT_EQ(observe_tun_alias_native(kAlias).association_status, "confirmed-absent");
    // Status 1168 from the lookup counts as an answer, that the alias is absent, and not as a
    // failure. Status 5 in the next test takes the other path and ends as "limited".
    testing::inject_fault(testing::fault("ConvertInterfaceAliasToLuid", FaultKind::Fail, 1168));
    auto o = observe_tun_alias_native(kAlias);
    EXPECT_EQ(o.association_status, "confirmed-absent");
    EXPECT_EQ(o.lookup_status, 1168u);
    EXPECT_EQ(o.alias_exists, false);
    EXPECT_EQ(o.alias_active, false);
    // Nothing was found, so there is nothing to call inert: the value stays empty while
    // alias_exists is a definite false.
    EXPECT_FALSE(o.recovery_inert.has_value());
    EXPECT_FALSE(o.configuration.has_value());
    EXPECT_TRUE(o.serialize().find(R"("configuration":null)") != std::string::npos);

    // The lookup says absent, but the adapter list carries the alias in another case.
    testing::add_adapter(kernel_tun("PYRROX TUN-013000-4242", 31));
    // The enumeration matches aliases without regard to case, so it finds a row that the lookup
    // denied. Neither side is believed over the other: the result is "limited" and not
    // "confirmed-absent", and the row still shows as one candidate.
    auto conflict = observe_tun_alias_native(kAlias);
    expect_limited(conflict, "configured TUN alias lookup conflicts with native enumeration", "association");
    EXPECT_EQ(conflict.lookup_status, 1168u);
    EXPECT_EQ(conflict.candidate_count, 1u);
}

TEST(TunAliasObservation, FailuresStopTheObservationWithTheirStage) {
    testing::TempMachine machine;
    // Three refused names: an empty one, one with another prefix, and one with a NUL inside. The
    // explicit length 12 covers the ten characters of the prefix, the NUL and the x; without it
    // the string would end at the NUL and be the bare prefix.
    for (const std::string& alias : {std::string(), std::string("Other TUN"), std::string("Pyrrox TUN\0x", 12)}) {
        expect_limited(observe_tun_alias_native(alias),
                       "configured TUN alias is invalid or outside the Pyrrox naming contract", "validation");
    }

    auto ethernet = kernel_tun("Pyrrox TUN eth", 32);
    // The name passes validation, so it is the interface type that makes the association fail. The
    // lookup has already resolved by then, which is why alias_exists is true although the
    // observation is limited.
    ethernet["ifType"] = 6;
    testing::add_adapter(ethernet);
    auto typed = observe_tun_alias_native("Pyrrox TUN eth");
    expect_limited(typed, "resolved TUN alias is not a verifiable Pyrrox virtual interface", "association");
    EXPECT_EQ(typed.alias_exists, true);

    testing::inject_fault(testing::fault("ConvertInterfaceAliasToLuid", FaultKind::Fail, 5));
    auto failed = observe_tun_alias_native(kAlias);
    // The native status appears twice, inside the message and as a number of its own, so a reader
    // need not parse the text.
    expect_limited(failed, "TUN alias native lookup failed status=5", "alias-lookup");
    EXPECT_EQ(failed.observation_native_status, 5u);
}

TEST(TunAliasObservation, AChangeBeforeTheSecondLookupIsAStabilityFailure) {
    testing::TempMachine machine;
    testing::add_adapter(kernel_tun(kAlias, 30));
    // The hook runs just before the second lookup, so the first lookup and the enumeration still
    // see the adapter up. Changing it before the first call would give a stable machine and no
    // failure.
    auto before = testing::fault("ConvertInterfaceAliasToLuid", FaultKind::ChangeBefore);
    ASSERT_TRUE(platform::sim::add_change_hook(before.nth(2), [] {
                    auto r = platform::sim::change_network([](nlohmann::json& network) {
                        // Only the activity changes here; the alias, LUID, index and GUID stay as
                        // they were. That alone is enough for a stability failure.
                        for (auto& a : network["adapters"]) a["operStatus"] = 2;
                        return true;
                    });
                    // The hook returns nothing, so throwing is how a change that did not take
                    // effect is kept from passing unnoticed.
                    if (!r) throw std::runtime_error(r.error());
                }).ok());
    auto o = observe_tun_alias_native(kAlias);
    expect_limited(o, "TUN alias LUID/index/GUID or activity changed during observation", "stability");
    // What was found before the failure stays.
    EXPECT_EQ(o.alias_exists, true);
    EXPECT_TRUE(o.configuration.has_value());
}

TEST(TunAliasObservation, TwoRowsWithTheResolvedIdentityAreAmbiguous) {
    testing::TempMachine machine;
    testing::add_adapter(kernel_tun(kAlias, 30));
    // A second row of the enumeration carries the same LUID and index.
    testing::edit_network([](nlohmann::json& network) {
        // This has to be a copy. A reference would rename the original row, and push_back could
        // move the array under it. The copy keeps every identity field, so the two rows differ in
        // alias alone.
        auto twin = testing::adapter_at(network, 30);
        twin["alias"] = "Pyrrox TUN twin";
        network["adapters"].push_back(twin);
    });
    auto o = observe_tun_alias_native(kAlias);
    expect_limited(o, "configured TUN alias association is ambiguous or conflicts with native identity", "association");
    // Both rows count as matches, and with two of them no configuration is picked, although the
    // lookup itself resolved.
    EXPECT_EQ(o.matched_adapter_count, 2u);
    EXPECT_EQ(o.alias_exists, true);
    EXPECT_FALSE(o.configuration.has_value());
}

TEST(TunAliasObservation, AnInterfaceNoEnumerationShowsIsInactiveOnlyWhileDown) {
    testing::TempMachine machine;
    auto down = kernel_tun(kAlias, 30);
    down["operStatus"] = 2;
    // An unlisted adapter can still be resolved by its alias but is left out of the enumeration.
    // That is how alias_exists can be true below with a matched count of 0.
    down["unlisted"] = true;
    testing::add_adapter(down);
    auto o = observe_tun_alias_native(kAlias);
    EXPECT_EQ(o.association_status, "inactive") << o.serialize();
    EXPECT_FALSE(o.observation_limited);
    EXPECT_EQ(o.alias_exists, true);
    EXPECT_EQ(o.alias_active, false);
    EXPECT_EQ(o.matched_adapter_count, 0u);
    EXPECT_FALSE(o.recovery_inert.has_value());
    EXPECT_FALSE(o.configuration.has_value());

    // Same adapter, still unlisted, but now up. A missing row is accepted for an interface that is
    // down; for an active one it is a conflict, so the status moves from "inactive" to "limited".
    testing::edit_network([](nlohmann::json& network) { testing::adapter_at(network, 30)["operStatus"] = 1; });
    expect_limited(observe_tun_alias_native(kAlias), "active TUN alias has no unique all-interface configuration row",
                   "association");
}

TEST(TunAliasObservation, CandidatesAreCappedWithTheResolvedOneFirst) {
    testing::TempMachine machine;
    std::vector<nlohmann::json> adapters;
    // Indices run from 100 to 139, so the alias ending in 39 sits at index 139, the last one
    // added.
    for (std::uint32_t i = 0; i < 40; ++i) adapters.push_back(kernel_tun("Pyrrox TUN " + std::to_string(i), 100 + i));
    testing::add_adapters(adapters);
    auto o = observe_tun_alias_native("Pyrrox TUN 39");
    EXPECT_EQ(o.association_status, "matched") << o.observation_error.value_or("");
    // The count is taken before the cap: 40 were found, 32 are kept and the truncated flag tells
    // the difference.
    EXPECT_EQ(o.candidate_count, 40u);
    EXPECT_TRUE(o.candidates_truncated);
    ASSERT_EQ(o.candidates.size(), 32u);
    EXPECT_TRUE(o.candidates[0].native_identity_match);
    // Index 139 lies beyond the first 32 adapters, so a plain cut would have lost the very
    // interface that was asked for. It is moved to the front, and the others follow from index
    // 100.
    EXPECT_EQ(o.candidates[0].interface_index, 139u);
    EXPECT_EQ(o.candidates[1].interface_index, 100u);
    EXPECT_FALSE(o.candidates[1].native_identity_match);
}

}  // namespace
}  // namespace pyrrox::system_route_native_tun
