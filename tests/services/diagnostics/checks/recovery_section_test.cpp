// The recovery section over the fixture's runs (a kept session, a temporary
// connection, a runtime that stayed Off) varied one field per row: the
// "recovery", "runtime-residue" and "tun-alias-association" tables row by row,
// the predicates they rest on, and the details every check carries.
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/checks/public_ip_section.h"
#include "services/diagnostics/checks/recovery_facts.h"
#include "services/diagnostics/checks/recovery_fixture.h"
#include "services/diagnostics/checks/recovery_predicates.h"

namespace pyrrox::diagnostic_checks {
namespace recovery_section_test {

using namespace testing;

constexpr DiagnosticStatus Pass = DiagnosticStatus::Pass, Limited = DiagnosticStatus::Limited,
                           Warn = DiagnosticStatus::Warn, Fail = DiagnosticStatus::Fail,
                           Skipped = DiagnosticStatus::Skipped;

RunVariation vary_run(json::Value RecoveryRun::*snapshot, const std::string& pointer, const std::string& value) {
    return vary(snapshot, pointer, value);
}
RunVariation set_whole(json::Value RecoveryRun::*snapshot, const std::string& value) {
    return [=](RecoveryRun& run) { run.*snapshot = parsed(value); };
}

TEST(RecoverySection, TheRecoveryCheckTakesTheFirstCaseThatApplies) {
    const std::string temporary = "Temporary diagnostic connection recovery check";
    const std::string kept =
        "Connected runtime session identity remained consistent; no diagnostic recovery was performed";
    const std::string off = "Runtime remained intentionally Off; no temporary connection or recovery was needed";
    const std::string unhealthy =
        "Runtime was not healthy; diagnostics preserved the user intent but did not recover the connection";
    const std::string unconfirmed =
        "No temporary diagnostic connection was used; original-session preservation could not be confirmed";
    auto kept_with = [](RunVariation v) { return varied_run(kept_session(), v); };
    auto temporary_with = [](RunVariation v) { return varied_run(temporary_connection(), v); };
    auto final_off = set_whole(&RecoveryRun::final_runtime, R"({"runtimeStatus":"off","sessionActive":false})");
    expect_recovery_rows(
        "recovery",
        {
            {"temporary, restored to off", temporary_connection(), Pass, temporary},
            {"temporary, OFF in capitals", temporary_with(vary_run(&RecoveryRun::final_runtime, "/runtimeStatus",
                                                                   R"("OFF")")),
             Warn, temporary},
            {"temporary, desiredRunning missing", temporary_with(final_off), Pass, temporary},
            {"temporary, desiredRunning true",
             temporary_with(vary_run(&RecoveryRun::final_runtime, "/desiredRunning", "true")), Warn, temporary},
            {"temporary, final session active",
             temporary_with(vary_run(&RecoveryRun::final_runtime, "/sessionActive", "true")), Warn, temporary},
            {"temporary, final status missing", temporary_with(vary_run(&RecoveryRun::final_runtime, "/runtimeStatus",
                                                                        "-")),
             Warn, temporary},
            {"temporary over a kept session", varied_run(kept_session(), [](RecoveryRun& r) { r.temporary = true; }),
             Warn, temporary},
            {"kept session", kept_session(), Pass, kept},
            {"final revision 7.0", kept_with(vary_run(&RecoveryRun::final_runtime, "/intentRevision", "7.0")),
             Limited, unconfirmed},
            {"revision applied behind", kept_with(all_of({vary_run(&RecoveryRun::before, "/appliedIntentRevision", "6"),
                                                     vary_run(&RecoveryRun::after, "/appliedIntentRevision", "6"),
                                                     vary_run(&RecoveryRun::final_runtime, "/appliedIntentRevision",
                                                              "6")})),
             Limited, unconfirmed},
            {"revisions as texts agree as unreadable",
             kept_with(all_of({vary_run(&RecoveryRun::before, "/intentRevision", R"("7")"),
                          vary_run(&RecoveryRun::after, "/intentRevision", R"("7")"),
                          vary_run(&RecoveryRun::final_runtime, "/intentRevision", R"("7")"),
                          vary_run(&RecoveryRun::before, "/appliedIntentRevision", R"("x")"),
                          vary_run(&RecoveryRun::after, "/appliedIntentRevision", R"("x")"),
                          vary_run(&RecoveryRun::final_runtime, "/appliedIntentRevision", R"("x")")})),
             Pass, kept},
            {"before node null", kept_with(vary_run(&RecoveryRun::before, "/activeNodeId", "null")), Limited,
             unconfirmed},
            {"after lacks connectionStartedAt", kept_with(vary_run(&RecoveryRun::after, "/connectionStartedAt", "-")),
             Limited, unconfirmed},
            {"after desiredRunning missing", kept_with(vary_run(&RecoveryRun::after, "/desiredRunning", "-")), Limited,
             unconfirmed},
            {"final node changed", kept_with(vary_run(&RecoveryRun::final_runtime, "/activeNodeId", R"("node-2")")),
             Limited, unconfirmed},
            {"stayed off", stayed_off(), Pass, off},
            {"stayed OFF in capitals", varied_run(stayed_off(), vary_run(&RecoveryRun::after, "/runtimeStatus",
                                                                         R"("OFF")")),
             Pass, off},
            {"off, after sessionActive missing", varied_run(stayed_off(), vary_run(&RecoveryRun::after,
                                                                                   "/sessionActive", "-")),
             Limited, unconfirmed},
            {"before error", varied_run(stayed_off(), vary_run(&RecoveryRun::before, "/runtimeStatus", R"("Error")")),
             Warn, unhealthy},
            {"final error after a session", kept_with(vary_run(&RecoveryRun::final_runtime, "/runtimeStatus",
                                                               R"("ERROR")")),
             Warn, unhealthy},
            {"session lost at the end", kept_with(set_whole(&RecoveryRun::final_runtime, R"({"runtimeStatus":"off"})")),
             Warn, unconfirmed},
            {"nothing known", RecoveryRun{.before = nullptr, .after = nullptr, .final_runtime = nullptr,
                                          .residue = nullptr},
             Limited, unconfirmed},
        });
}

TEST(RecoverySection, TheRecoveryDetailsNeverClaimAPreservedSessionUnderATemporaryConnection) {
    RecoveryRun kept = kept_session();
    kept.before["recoveryMarker"] = "before";
    const DiagnosticCheckResult item = recovery_item(kept, "recovery");
    EXPECT_EQ(item.details, (json::Value{{"temporaryConnectionUsed", false}, {"preservedSessionVerified", true},
                                         {"expectedOff", false}, {"beforeRuntime", kept.before},
                                         {"recoveryResult", nullptr}, {"finalRuntime", kept.final_runtime}}));
    RecoveryRun temporary = kept_session();
    temporary.temporary = true;
    EXPECT_EQ(recovery_item(temporary, "recovery").details.at("preservedSessionVerified"), false);
    RecoveryRun off = stayed_off();
    EXPECT_EQ(recovery_item(off, "recovery").details.at("expectedOff"), true);
    off.temporary = true;
    EXPECT_EQ(recovery_item(off, "recovery").details.at("expectedOff"), false);
}

TEST(RecoverySection, TheResidueCheckTakesTheFirstCaseThatApplies) {
    const std::string limited_native =
        "Managed runtime residue could not be fully verified because one or more native readbacks were limited";
    const std::string remains = "Managed runtime residue remains after temporary diagnostic cleanup";
    const std::string clean_temporary = "Temporary diagnostic connection left no managed runtime residue";
    const std::string reused = "Existing session was reused; residue cleanup check skipped";
    const std::string incomplete = "No temporary connection cleanup ran; independent residue observation is incomplete";
    const std::string observed =
        "Managed residue was observed without a temporary diagnostic connection; no recovery success is claimed";
    const std::string clean = "No temporary connection cleanup ran; independent residue readback is clean";
    auto temporary_with = [](RunVariation v) { return varied_run(temporary_connection(), v); };
    auto off_with = [](RunVariation v) { return varied_run(stayed_off(), v); };
    auto residue = [](const std::string& pointer, const std::string& value) {
        return vary_run(&RecoveryRun::residue, pointer, value);
    };
    const RunVariation no_residue_object = set_whole(&RecoveryRun::residue, R"("not read")");
    const RunVariation residue_array_temporary = [](RecoveryRun& run) {
        run.residue = parsed(R"(["not read"])");
        run.temporary = true;
    };
    const RunVariation tun_route_in_final_snapshot = [](RecoveryRun& run) {
        run.residue = parsed(R"("not read")");
        run.system_final = parsed(R"({"tunAdapters":[{"Name":"Pyrrox TUN","InterfaceIndex":30}],
          "defaultRoutes":[{"interfaceIndex":12}],"defaultRoutesV6":[{"InterfaceIndex":30}]})");
    };
    expect_recovery_rows(
        "runtime-residue",
        {
            {"temporary, clean", temporary_connection(), Pass, clean_temporary},
            {"temporary, skipped false", temporary_with(residue("/skipped", "false")), Limited, limited_native},
            {"temporary, observation limited and a port", temporary_with(all_of({residue("/observationLimited", "true"),
                                                                                 residue("/ports", "[22109]")})),
             Limited, limited_native},
            {"temporary, a collection error", temporary_with(residue("/collectionErrors", R"(["wfp: denied"])")),
             Limited, limited_native},
            {"temporary, collection errors a bare text (no item)",
             temporary_with(residue("/collectionErrors", R"("wfp: denied")")), Pass, clean_temporary},
            {"temporary, an adapter readback limited",
             temporary_with(residue("/tunAdapters", R"([{"name":"Pyrrox TUN","recoveryObservationLimited":true}])")),
             Limited, limited_native},
            {"temporary, residueComplete false", temporary_with(residue("/residueComplete", "false")), Limited,
             limited_native},
            {"temporary, residueComplete missing", temporary_with(residue("/residueComplete", "-")), Pass,
             clean_temporary},
            {"temporary, a port", temporary_with(residue("/ports", R"([{"port":22109}])")), Fail, remains},
            {"temporary, a process as a lone object", temporary_with(residue("/xrayProcesses", R"({"pid":4})")), Fail,
             remains},
            {"temporary, a filter set", temporary_with(residue("/firewallRules", R"([{"kind":"wfp"}])")), Fail,
             remains},
            {"temporary, route journal", temporary_with(residue("/routeStatePresent", "true")), Fail, remains},
            {"temporary, managed proxy", temporary_with(residue("/systemProxy/managed", "true")), Fail, remains},
            {"temporary, a bare string adapter", temporary_with(residue("/tunAdapters", R"(["Pyrrox TUN"])")), Fail,
             remains},
            {"temporary, preserved inactive adapter without its limited flag",
             temporary_with(residue("/tunAdapters",
                                    R"([{"recoveryInactivePreserved":true,"interfaceActive":false}])")),
             Fail, remains},
            {"temporary, preserved inactive adapter",
             temporary_with(residue("/tunAdapters", R"([{"recoveryInactivePreserved":true,"interfaceActive":false,)"
                                                    R"("recoveryObservationLimited":false}])")),
             Pass, clean_temporary},
            {"temporary, inert adapter", temporary_with(residue("/tunAdapters", R"([{"recoveryInert":true}])")), Pass,
             clean_temporary},
            {"temporary, a TUN default route in the residue",
             temporary_with(all_of({residue("/tunAdapters", R"([{"name":"Pyrrox TUN","ifIndex":30,"recoveryInert":true}])"),
                                    residue("/defaultRoutesV6", R"([{"interfaceIndex":30}])")})),
             Fail, remains},
            {"temporary, residue no object", temporary_with(no_residue_object), Pass, clean_temporary},
            {"temporary, residue an array", varied_run(kept_session(), residue_array_temporary), Pass,
             clean_temporary},
            {"temporary, residue no object, a TUN default route at the end",
             temporary_with(tun_route_in_final_snapshot), Fail, remains},
            {"kept session with residue", varied_run(kept_session(), residue("/ports", "[1]")), Skipped, reused},
            {"off, limited", off_with(residue("/skipped", "null")), Limited, incomplete},
            {"off, residueComplete missing", off_with(residue("/residueComplete", "-")), Limited, incomplete},
            {"off, residue no object", off_with(no_residue_object), Limited, incomplete},
            {"off, managed proxy alone", off_with(residue("/systemProxy/managed", "true")), Warn, observed},
            {"off, managed proxy as a text", off_with(residue("/systemProxy", R"("managed")")), Pass, clean},
            {"off, clean", stayed_off(), Pass, clean},
        });
}

TEST(RecoverySection, TheResidueCountsFollowTheItemsOfEachList) {
    RecoveryRun run = varied_run(stayed_off(), [](RecoveryRun& r) {
        r.residue = varied(r.residue, "/systemProxy/managed", "true");
        r.residue = varied(r.residue, "/tunAdapters", R"(["Pyrrox TUN",{"recoveryInert":true},{"name":"x"}])");
        r.residue = varied(r.residue, "/ports", R"("22109")");
        r.residue = varied(r.residue, "/firewallRules", R"({"kind":"wfp"})");
    });
    const DiagnosticCheckResult item = recovery_item(run, "runtime-residue");
    EXPECT_EQ(item.status, Warn) << item.message;
    EXPECT_EQ(item.details.at("portsLeft"), 0);
    EXPECT_EQ(item.details.at("xrayProcessesLeft"), 0);
    EXPECT_EQ(item.details.at("firewallRulesLeft"), 1);
    EXPECT_EQ(item.details.at("tunAdaptersLeft"), 2);
    EXPECT_EQ(item.details.at("tunAdaptersObserved"), 3);
    EXPECT_EQ(item.details.at("managedSystemProxyLeft"), true);
    EXPECT_EQ(item.details.at("routeStateLeft"), false);
    EXPECT_EQ(item.details.at("tunDefaultRouteLeft"), false);
    EXPECT_EQ(item.details.at("observationLimited"), false);
    EXPECT_EQ(item.details.at("final"), run.residue);
    EXPECT_EQ(item.details.at("before"), nullptr);
    EXPECT_EQ(item.details.at("after"), nullptr);
    EXPECT_FALSE(item.details.contains("reasonCategory"));

    // A managed proxy alone: every count stays 0.
    const DiagnosticCheckResult proxy_only =
        recovery_item(varied_run(stayed_off(), vary_run(&RecoveryRun::residue, "/systemProxy/managed", "true")),
                      "runtime-residue");
    for (const char* count : {"portsLeft", "xrayProcessesLeft", "firewallRulesLeft", "tunAdaptersLeft",
                              "tunAdaptersObserved"}) {
        EXPECT_EQ(proxy_only.details.at(count), 0) << count;
    }
}

// A requested TUN matched by native identity whose configuration is inert.
json::Value matched_inert_observation() {
    return parsed(R"({"associationStatus": "matched", "recoveryInert": true, "aliasExists": true,
      "aliasActive": true, "observationLimited": false, "observationError": null, "matchedAdapterCount": 1,
      "configuration": {"recoveryInert": true, "recoveryInactivePreserved": false, "interfaceActive": true,
                        "currentPyrroxConfigMatchCount": 1, "otherOrUnknownCount": 0, "effectiveGatewayCount": 0,
                        "hazardousRouteCount": 0, "identityObservationError": null,
                        "recoveryObservationError": null}})");
}

// A configuration left in place, inactive, without DNS, gateway or hazardous route.
const char* const kPreservedConfiguration =
    R"({"recoveryInert": false, "recoveryInactivePreserved": true, "interfaceActive": false,
        "currentPyrroxConfigMatchCount": 0, "otherOrUnknownCount": 0, "effectiveGatewayCount": 0,
        "hazardousRouteCount": 0, "identityObservationError": null, "recoveryObservationError": null})";

RunVariation observation(const std::string& pointer, const std::string& value) {
    return vary_run(&RecoveryRun::residue, "/tunAliasObservation" + pointer, value);
}

TEST(RecoverySection, TheAliasCheckTakesTheFirstOfItsThirteenRowsThatApplies) {
    const std::string incomplete =
        "Requested TUN alias association or configuration observation is incomplete; candidate adapters are not "
        "substituted";
    const std::string absent = "Native alias lookup confirmed that the requested TUN is absent";
    const std::string preserved =
        "The requested inactive TUN has no effective DNS, gateway or hazardous route; existing configuration was "
        "safely preserved without claiming it is inert";
    const std::string inert = "The requested TUN was associated by native identity and its configuration is inert";
    const std::string active_session =
        "The associated TUN has effective configuration while a client session is active; no cleanup is inferred";
    const std::string remains =
        "The requested TUN was associated by native identity but effective configuration remains";
    auto matched = [](std::vector<RunVariation> changes) {
        RecoveryRun run = stayed_off();
        run.residue["tunAliasObservation"] = matched_inert_observation();
        return varied_run(run, all_of(std::move(changes)));
    };
    auto inactive = [&](std::vector<RunVariation> changes) {
        changes.insert(changes.begin(), {observation("/associationStatus", R"("inactive")"),
                                         observation("/aliasActive", "false")});
        return matched(std::move(changes));
    };
    const RunVariation not_inert = all_of({observation("/recoveryInert", "false"),
                                           observation("/configuration/recoveryInert", "false")});
    const RunVariation inertness_unknown =
        all_of({observation("/recoveryInert", "-"), observation("/configuration/recoveryInert", "-")});
    const RunVariation preserved_configuration = observation("/configuration", kPreservedConfiguration);
    expect_recovery_rows(
        "tun-alias-association",
        {
            // Row 1: incomplete or no recognised status.
            {"no observation", varied_run(stayed_off(), vary_run(&RecoveryRun::residue, "/tunAliasObservation", "-")),
             Limited, incomplete},
            {"residue no object", varied_run(stayed_off(), set_whole(&RecoveryRun::residue, "[]")), Limited,
             incomplete},
            {"observationLimited missing", matched({observation("/observationLimited", "-")}), Limited, incomplete},
            {"observationLimited true", matched({observation("/observationLimited", "true")}), Limited, incomplete},
            {"an observation error", matched({observation("/observationError", R"("access denied")")}), Limited,
             incomplete},
            {"an empty observation error", matched({observation("/observationError", R"("")")}), Pass, inert},
            {"inertness differs from the configuration's", matched({observation("/configuration/recoveryInert", "-")}),
             Limited, incomplete},
            {"preserved claimed with a hazardous route",
             matched({preserved_configuration, observation("/recoveryInert", "false"),
                      observation("/configuration/hazardousRouteCount", "1")}),
             Limited, incomplete},
            {"preserved claimed with a count 0.0",
             matched({preserved_configuration, observation("/recoveryInert", "false"),
                      observation("/configuration/otherOrUnknownCount", "0.0")}),
             Limited, incomplete},
            {"a configuration readback error",
             matched({observation("/configuration/recoveryObservationError", R"("timeout")")}), Limited, incomplete},
            {"an identity error", matched({observation("/configuration/identityObservationError", R"("gone")")}),
             Limited, incomplete},
            {"Matched with a capital", matched({observation("/associationStatus", R"("Matched")")}), Limited,
             incomplete},
            {"status limited", matched({observation("/associationStatus", R"("limited")")}), Limited, incomplete},
            {"status missing", matched({observation("/associationStatus", "-")}), Limited, incomplete},
            // Rows 2 and 3: confirmed absent.
            {"confirmed absent, configuration null", stayed_off(), Pass, absent},
            {"confirmed absent, alias exists",
             varied_run(stayed_off(), observation("/aliasExists", "true")), Limited, incomplete},
            {"confirmed absent, alias activity unknown",
             varied_run(stayed_off(), observation("/aliasActive", R"("no")")), Limited, incomplete},
            // Rows 4 to 7: inactive.
            {"inactive, inert", inactive({}), Pass, inert},
            {"inactive, preserved and not inert", inactive({preserved_configuration, observation("/recoveryInert",
                                                                                                   "false")}),
             Pass, preserved},
            {"inactive, preserved and inert", inactive({preserved_configuration,
                                                        observation("/configuration/recoveryInert", "true")}),
             Pass, preserved},
            {"inactive, preserved, inertness unknown",
             inactive({preserved_configuration, observation("/recoveryInert", "-"),
                       observation("/configuration/recoveryInert", "-")}),
             Pass, preserved},
            {"inactive, not inert", inactive({not_inert}), Limited, incomplete},
            {"inactive, alias active", inactive({observation("/aliasActive", "true")}), Limited, incomplete},
            {"inactive, alias missing", inactive({observation("/aliasExists", "false")}), Limited, incomplete},
            {"inactive, no configuration", inactive({observation("/configuration", "-")}), Limited, incomplete},
            {"inactive, configuration null", inactive({observation("/configuration", "null")}), Limited, incomplete},
            // Rows 8 to 13: matched.
            {"matched, inert", matched({}), Pass, inert},
            {"matched, two adapters", matched({observation("/matchedAdapterCount", "2")}), Limited, incomplete},
            {"matched, one adapter as 1.0", matched({observation("/matchedAdapterCount", "1.0")}), Limited,
             incomplete},
            {"matched, alias missing", matched({observation("/aliasExists", "false")}), Limited, incomplete},
            {"matched, no configuration", matched({observation("/configuration", "-")}), Limited, incomplete},
            {"matched, configuration null", matched({observation("/configuration", "null")}), Limited, incomplete},
            {"matched, inactive and preserved",
             matched({preserved_configuration, observation("/recoveryInert", "false"),
                      observation("/aliasActive", "false")}),
             Pass, preserved},
            {"matched, preserved, inertness unknown",
             matched({preserved_configuration, inertness_unknown, observation("/aliasActive", "false")}), Pass,
             preserved},
            {"matched, preserved but alias active", matched({preserved_configuration, observation("/recoveryInert",
                                                                                                   "false")}),
             Warn, remains},
            {"matched, not inert", matched({not_inert}), Warn, remains},
            {"matched, not inert, session active",
             varied_run(matched({not_inert}), set_whole(&RecoveryRun::final_runtime, connected_runtime().dump())),
             Skipped, active_session},
            {"matched, inertness unknown", matched({inertness_unknown}), Limited, incomplete},
        });
}

TEST(RecoverySection, TheAliasDetailsCopyEachResidueSnapshotsObservation) {
    RecoveryRun run = stayed_off();
    RunnerInput input = run.input();
    input.residue_snapshot_before = parsed(R"({"tunAliasObservation": {"associationStatus": "limited"}})");
    input.residue_snapshot_after = parsed(R"("no object")");
    const DiagnosticCheckResult item = build_recovery_section(input).items.at(2);
    EXPECT_EQ(item.details, (json::Value{{"before", {{"tunAliasObservation", {{"associationStatus", "limited"}}}}},
                                         {"after", {{"tunAliasObservation", nullptr}}},
                                         {"final", {{"tunAliasObservation", run.residue["tunAliasObservation"]}}}}));
}

TEST(RecoverySection, AnEmptyInputGivesTheLimitedOutcomesInOrder) {
    const auto section = build_recovery_section(RunnerInput{});
    EXPECT_EQ(section.key, "recovery");
    EXPECT_EQ(section.title, "Recovery");
    ASSERT_EQ(section.items.size(), 3u);
    const std::tuple<const char*, DiagnosticStatus, const char*> expected[] = {
        {"recovery", Limited,
         "No temporary diagnostic connection was used; original-session preservation could not be confirmed"},
        {"runtime-residue", Limited, "No temporary connection cleanup ran; independent residue observation is incomplete"},
        {"tun-alias-association", Limited,
         "Requested TUN alias association or configuration observation is incomplete; candidate adapters are not "
         "substituted"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(section.items[i].name, std::get<0>(expected[i]));
        EXPECT_EQ(section.items[i].status, std::get<1>(expected[i])) << section.items[i].message;
        EXPECT_EQ(section.items[i].message, std::get<2>(expected[i]));
    }
    EXPECT_EQ(section.status, Limited);
}

TEST(RecoveryPredicates, ASessionIsTheSameOnlyWhenItsIdentityIsEqualByKind) {
    const json::Value a = connected_runtime();
    const std::tuple<const char*, std::string, std::string, bool> cases[] = {
        {"identical", "", "", true},
        {"b revision 7.0", "", "/intentRevision", false},
        {"b connected in capitals", "", "/runtimeStatus", true},
        {"a applied revision missing", "/appliedIntentRevision", "", false},
        {"b node missing", "", "/activeNodeId", false},
    };
    for (const auto& [what, remove_from_a, change_in_b, expected] : cases) {
        json::Value first = a;
        json::Value second = a;
        if (!remove_from_a.empty()) first = varied(first, remove_from_a, "-");
        if (change_in_b == "/intentRevision") second = varied(second, change_in_b, "7.0");
        if (change_in_b == "/runtimeStatus") second = varied(second, change_in_b, R"("CONNECTED")");
        if (change_in_b == "/activeNodeId") second = varied(second, change_in_b, "-");
        EXPECT_EQ(is_same_connected_session(first, second), expected) << what;
    }
    // A null identity member in b is present, and equal only to a null in a, which a may not hold.
    EXPECT_FALSE(is_same_connected_session(varied(a, "/connectionStartedAt", "null"),
                                           varied(a, "/connectionStartedAt", "null")));
    EXPECT_FALSE(is_same_connected_session(a, varied(a, "/connectionStartedAt", "null")));
    EXPECT_FALSE(is_same_connected_session(varied(a, "/sessionActive", R"("true")"), a));
}

TEST(RecoveryPredicates, OffSafelyPreservedAndTheTunDefaultRoute) {
    EXPECT_TRUE(is_runtime_intentionally_off(parsed(R"({"runtimeStatus":"OFF","sessionActive":false,"desiredRunning":false})")));
    EXPECT_FALSE(is_runtime_intentionally_off(parsed(R"({"runtimeStatus":"off","sessionActive":false})")));
    EXPECT_FALSE(is_runtime_intentionally_off(parsed(R"({"runtimeStatus":"off ","sessionActive":false,"desiredRunning":false})")));

    const json::Value safe = parsed(kPreservedConfiguration);
    EXPECT_TRUE(is_inactive_tun_safely_preserved(safe));
    for (const auto& [pointer, value] : std::vector<std::pair<std::string, std::string>>{
             {"/identityObservationError", "-"},
             {"/recoveryObservationError", R"("")"},
             {"/effectiveGatewayCount", "0.0"},
             {"/currentPyrroxConfigMatchCount", "-"},
             {"/interfaceActive", "-"},
             {"/recoveryInactivePreserved", R"("true")"}}) {
        EXPECT_FALSE(is_inactive_tun_safely_preserved(varied(safe, pointer, value))) << pointer << " " << value;
    }
    EXPECT_FALSE(is_inactive_tun_safely_preserved(parsed("null")));

    const std::pair<const char*, bool> routes[] = {
        {R"({"tunAdapters":[{"name":"Pyrrox TUN","ifIndex":30}],"defaultRoutes":[{"ifIndex":30}]})", true},
        {R"({"tunAdapters":[{"name":"Pyrrox TUN","ifIndex":30}],"defaultRoutesV6":{"interfaceIndex":30}})", true},
        {R"({"defaultRoutes":[{"interfaceAlias":"Pyrrox TUN 2"}]})", true},
        {R"({"tunAdapters":[{"name":"Wintun","ifIndex":30}],"defaultRoutes":[{"ifIndex":30}]})", false},
        {R"({"tunAdapters":[{"name":"Pyrrox TUN","ifIndex":30}],"defaultRoutes":[{"ifIndex":12}]})", false},
        {R"([{"defaultRoutes":[{"interfaceAlias":"Pyrrox TUN"}]}])", false},
    };
    for (const auto& [snapshot, expected] : routes) EXPECT_EQ(has_tun_default_route(parsed(snapshot)), expected) << snapshot;
}

// Every member of any kind, beside a connected global TUN runtime or not:
// both sections still emit every check.
TEST(RecoverySection, BothSectionsEmitEveryCheckWhateverKindEachMemberHas) {
    const char* const hostile[] = {"null", "true", "-7", "1.5", R"("ok")", "[]", R"([null,"a",{}])", "{}",
                                   R"({"status":5,"ip":[],"targets":"x","dns":1,"tunAdapters":"x","ports":"x",
                                       "tunAliasObservation":[],"systemProxy":true,"logs":5,"launches":{}})"};
    const json::Value connected = parsed(R"({"sessionActive":true,"runtimeStatus":"connected","proxyType":"tun",
                                             "proxyMode":"global","protectionPlan":5,"enforcementState":"x"})");
    for (const char* text : hostile) {
        SCOPED_TRACE(text);
        const json::Value value = parsed(text);
        RunnerInput input;
        for (json::Value* member :
             {&input.before_runtime, &input.after_runtime, &input.final_runtime, &input.connection_attempt_result,
              &input.recovery_result, &input.public_ip_before, &input.public_ip_after_direct,
              &input.public_ip_after_local_proxy, &input.public_ip_final, &input.public_ipv6_before,
              &input.public_ipv6_after_direct, &input.public_ipv6_final, &input.proxy_diagnostics_after,
              &input.system_snapshot_after, &input.system_snapshot_final, &input.residue_snapshot_before,
              &input.residue_snapshot_after, &input.residue_snapshot_final, &input.sing_box_config_summary_after,
              &input.sing_box_diagnostic_logs}) {
            *member = value;
        }
        EXPECT_EQ(build_public_ip_section(input).items.size(), 3u);
        EXPECT_EQ(build_recovery_section(input).items.size(), 3u);
        input.after_runtime = connected;
        EXPECT_EQ(build_public_ip_section(input).items.size(), 4u);
        input.temporary_connection_used = true;
        EXPECT_EQ(build_recovery_section(input).items.size(), 3u);
    }
}

}  // namespace recovery_section_test
}  // namespace pyrrox::diagnostic_checks
