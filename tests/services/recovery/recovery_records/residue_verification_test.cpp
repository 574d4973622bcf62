// The final read-back over observer doubles: each stage failing alone, the
// checks each observation decides, the old TUN alias test and the settling of
// verified clean-up errors.
#include "services/recovery/recovery_records/residue_verification.h"

#include <functional>

#include <gtest/gtest.h>

#include "services/recovery/recovery_records/proof_flags.h"
#include "support/fake_time.h"
#include "support/sim_network.h"

namespace pyrrox::recovery_records {
namespace {

using kernel_launch::StartupCleanupError;
using kernel_launch::StartupCleanupStep;
using system_route::GatewayCandidate;
using system_route::PhysicalRouteBaseline;
using windows_tun_recovery::NativePhysicalDnsBaseline;
using windows_tun_recovery::NativeTunDnsObservation;
namespace net = platform::net;

constexpr std::uint32_t kSelf = 4242;

json::Value clean_health() {
    return json::Value::parse(
        R"({"processRunning":false,"portsReady":false,"routeStatePresent":false,"managedCoreProcesses":[],)"
        R"("health":{"checked":true,"processRunning":false,"portsReady":false},)"
        R"("oldTunAliasObservation":{"observationLimited":false,"observationError":null,)"
        R"("associationStatus":"confirmed-absent","aliasExists":false,"aliasActive":false}})");
}

PhysicalRouteBaseline sound_routes() {
    PhysicalRouteBaseline b;
    b.checked = b.route_journal_valid = b.ipv4_default_present = true;
    b.ipv4_interface_index = 12;
    b.ipv4_gateway = "192.168.1.1";
    return b;
}

NativePhysicalDnsBaseline sound_dns() {
    NativePhysicalDnsBaseline d;
    d.checked = true;
    d.physical_adapter_count = 1;
    d.physical_dns_server_count = 2;
    return d;
}

net::MibIpforwardRow2 default_route(std::uint32_t index, std::uint16_t family) {
    net::MibIpforwardRow2 row;
    row.interface_index = index;
    row.destination_prefix.prefix = *platform::sim::parse_ip(family == 2 ? "0.0.0.0" : "::");
    row.destination_prefix.prefix_length = 0;
    return row;
}

// A clean machine in doubles; `calls` counts each observer by name.
struct Doubles {
    testing::FakeTime time;
    std::map<std::string, int> calls;
    std::vector<std::uint64_t> revisions{7, 7};
    ResidueObservers observers;

    Doubles() {
        auto count = [this](const char* name) { ++calls[name]; };
        observers.read_intent_revision = [this, count]() -> Result<std::uint64_t> {
            count("intent");
            return revisions[std::min<std::size_t>(calls["intent"] - 1, revisions.size() - 1)];
        };
        observers.discover_physical_baseline = [count]() -> Result<PhysicalRouteBaseline> {
            count("discover");
            return sound_routes();
        };
        observers.load_route_journal = []() -> Result<system_route::RecoveryRouteJournal> {
            return system_route::RecoveryRouteJournal{};
        };
        observers.list_own_tun_interfaces = []() -> Result<std::vector<std::uint32_t>> {
            return std::vector<std::uint32_t>{40};
        };
        observers.list_physical_interfaces = []() -> Result<std::vector<std::uint32_t>> {
            return std::vector<std::uint32_t>{12};
        };
        observers.list_physical_gateway_candidates = []() -> Result<std::vector<GatewayCandidate>> {
            return std::vector<GatewayCandidate>{{12, *ip::parse_address("192.168.1.1")}};
        };
        observers.pick_lowest_metric_interface = [](const std::vector<GatewayCandidate>& candidates,
                                                    std::uint16_t family) -> std::optional<GatewayCandidate> {
            for (const auto& c : candidates) {
                if ((family == 2) == (c.address.family == ip::Family::V4)) return c;
            }
            return std::nullopt;
        };
        observers.read_forward_table = [](std::uint16_t family) -> Result<std::vector<net::MibIpforwardRow2>> {
            if (family == 2) return std::vector<net::MibIpforwardRow2>{default_route(12, 2)};
            return std::vector<net::MibIpforwardRow2>{};
        };
        observers.observe_dns_baseline = [count]() -> Result<NativePhysicalDnsBaseline> {
            count("dns");
            return sound_dns();
        };
        observers.read_tun_inventory = [count]() -> Result<windows_tun_recovery::TunInventory> {
            count("all-tun");
            return windows_tun_recovery::TunInventory{};
        };
        observers.build_legacy_preservation_section = [] {
            return json::Value{{"checked", true}, {"present", false}, {"legacyPreservation", {{"checked", true}}}};
        };
        observers.check_kernel_health = [](kernel_process::KernelProcessState&, const std::optional<platform::Path>&) {
            return clean_health();
        };
        observers.list_tcp_listeners = []() -> Result<kernel_process::TcpListeners> {
            return kernel_process::TcpListeners{{{"127.0.0.1", 900, 8080}, {"0.0.0.0", 4, 22111}}, 3};
        };
        observers.probe_wfp_policy = []() -> Result<kill_switch_cleanup::WfpPolicyPresence> {
            return kill_switch_cleanup::WfpPolicyPresence{};
        };
        observers.read_system_proxy = []() -> Result<system_proxy::SystemProxyState> {
            return system_proxy::SystemProxyState{};
        };
        observers.system_proxy_lease_exists = []() -> Result<bool> { return false; };
        observers.probe_runtime_host_marker = [count]() -> Result<std::optional<std::uint32_t>> {
            count("marker");
            return std::optional<std::uint32_t>{};
        };
        observers.probe_host_owner_held = [count]() -> Result<bool> {
            count("owner");
            return false;
        };
        observers.current_process_id = [] { return kSelf; };
        observers.clock = &time;
    }
};

const auto& kFlags = test::kProofFlags;

FinalReadback run(Doubles& d, ResidueCheckOptions options = {.proxy_cleanup_verified = true}) {
    kernel_process::KernelProcessState kernel;
    return verify_recovery_residue(kernel, std::nullopt, 7, options, d.observers);
}

TEST(ResidueVerification, ACleanMachineGivesACompleteProofAndItsObservations) {
    Doubles d;
    auto out = run(d);
    EXPECT_TRUE(out.proof.is_complete()) << out.proof.debug();
    EXPECT_EQ(out.proof.captured_at, "2025-03-04T05:06:07+00:00");
    EXPECT_EQ(out.route_baseline, sound_routes());
    EXPECT_TRUE(out.dns_baseline && out.wfp_state && out.system_proxy);
    EXPECT_EQ(out.health, clean_health());
    EXPECT_EQ(d.calls["intent"], 2);
    EXPECT_EQ(d.calls["owner"], 1);
    // The proof is copied, not judged: an unverified proxy clean-up leaves it incomplete.
    Doubles unverified;
    EXPECT_FALSE(run(unverified, {}).proof.is_complete());
}

// Each stage failing alone: one text, its own check undetermined (or its
// observation absent), and every later stage still run.
TEST(ResidueVerification, EachStageFailingAloneLeavesOnlyItsCheckUndetermined) {
    struct Case {
        const char* label;
        std::function<void(ResidueObservers&)> fail_stage;
        std::vector<const char*> unknown;
        std::function<void(const FinalReadback&)> check = nullptr;
    };
    const auto boom = [](const char* label) { return fail(std::string("boom-") + label); };
    const std::vector<Case> cases = {
        {"intent-start",
         [&](auto& o) {
             auto real = o.read_intent_revision;
             o.read_intent_revision = [real, first = true, &boom]() mutable -> Result<std::uint64_t> {
                 if (std::exchange(first, false)) return boom("intent-start");
                 return real();
             };
         },
         {"intentUnchanged"}},
        {"routes", [&](auto& o) { o.discover_physical_baseline = [&] { return Result<PhysicalRouteBaseline>(boom("routes")); }; },
         {"physicalBaselineSafe"}, [](const FinalReadback& r) { EXPECT_FALSE(r.route_baseline); }},
        {"dns", [&](auto& o) { o.observe_dns_baseline = [&] { return Result<NativePhysicalDnsBaseline>(boom("dns")); }; },
         {"physicalBaselineSafe"}, [](const FinalReadback& r) { EXPECT_FALSE(r.dns_baseline); }},
        {"all-tun",
         [&](auto& o) { o.read_tun_inventory = [&] { return Result<windows_tun_recovery::TunInventory>(boom("all-tun")); }; },
         {"tunReadbackSafe"}},
        {"ports", [&](auto& o) { o.list_tcp_listeners = [&] { return Result<kernel_process::TcpListeners>(boom("ports")); }; },
         {"allPortsClear"}},
        {"wfp",
         [&](auto& o) { o.probe_wfp_policy = [&] { return Result<kill_switch_cleanup::WfpPolicyPresence>(boom("wfp")); }; },
         {"wfpClear"}, [](const FinalReadback& r) { EXPECT_FALSE(r.wfp_state); }},
        {"proxy",
         [&](auto& o) { o.read_system_proxy = [&] { return Result<system_proxy::SystemProxyState>(boom("proxy")); }; },
         {"systemProxyClear"}, [](const FinalReadback& r) { EXPECT_FALSE(r.system_proxy); }},
        {"proxy-lease", [&](auto& o) { o.system_proxy_lease_exists = [&] { return Result<bool>(boom("proxy-lease")); }; },
         {"proxyLeaseClear"}},
        {"host-identity",
         [&](auto& o) {
             o.probe_runtime_host_marker = [&] { return Result<std::optional<std::uint32_t>>(boom("host-identity")); };
         },
         {"hostQuiescent"}},
        {"host-owner", [&](auto& o) { o.probe_host_owner_held = [&] { return Result<bool>(boom("host-owner")); }; },
         {"hostQuiescent"}},
        {"intent-final",
         [&](auto& o) {
             auto real = o.read_intent_revision;
             o.read_intent_revision = [real, first = true, &boom]() mutable -> Result<std::uint64_t> {
                 if (!std::exchange(first, false)) return boom("intent-final");
                 return real();
             };
         },
         {"intentUnchanged"}},
    };
    for (const auto& c : cases) {
        Doubles d;
        c.fail_stage(d.observers);
        auto out = run(d);
        EXPECT_EQ(out.proof.observation_errors,
                  std::vector<std::string>{std::string("final-readback/") + c.label + ": boom-" + c.label})
            << c.label;
        for (const auto& [name, flag] : kFlags) {
            const bool unknown = std::find(c.unknown.begin(), c.unknown.end(), std::string_view(name)) != c.unknown.end();
            const std::optional<bool> expected = unknown ? std::nullopt : std::optional<bool>(true);
            EXPECT_EQ(out.proof.*flag, expected) << c.label << " " << name;
        }
        if (c.check) c.check(out);
    }
}

TEST(ResidueVerification, ChecksFollowWhatTheObserversSaw) {
    struct Case {
        const char* name;
        std::function<void(Doubles&)> change;
        ResidueCheckOptions options;
        std::vector<std::pair<const char*, bool>> flags;  // the rest stay true
        std::function<void(const Doubles&, const FinalReadback&)> check = nullptr;
    };
    const ResidueCheckOptions standard{.host_may_be_self = true, .proxy_cleanup_verified = true};
    auto marker = [](std::uint32_t pid) {
        return [pid](Doubles& d) {
            d.observers.probe_runtime_host_marker = [pid]() -> Result<std::optional<std::uint32_t>> {
                return std::optional<std::uint32_t>(pid);
            };
        };
    };
    auto offline = [](Doubles& d) {
        d.observers.discover_physical_baseline = []() -> Result<PhysicalRouteBaseline> {
            PhysicalRouteBaseline b;
            b.checked = b.route_journal_valid = b.offline_retirement_safe = true;
            return b;
        };
        d.observers.observe_dns_baseline = []() -> Result<NativePhysicalDnsBaseline> {
            NativePhysicalDnsBaseline dns;
            dns.checked = true;
            dns.errors = {"no physical adapter"};
            return dns;
        };
    };
    auto proxy = [](std::optional<bool> auto_detect) {
        return [auto_detect](Doubles& d) {
            d.observers.read_system_proxy = [auto_detect]() -> Result<system_proxy::SystemProxyState> {
                system_proxy::SystemProxyState s;
                s.enabled = true;
                s.server = "127.0.0.1:22109";
                s.proxy_override = "localhost;127.*;<local>";
                s.auto_detect = auto_detect;
                return s;
            };
        };
    };
    auto health = [](std::function<void(json::Value&)> edit) {
        return [edit](Doubles& d) {
            d.observers.check_kernel_health = [edit](auto&, const auto&) {
                auto h = clean_health();
                edit(h);
                return h;
            };
        };
    };
    const std::vector<Case> cases = {
        {"intent read 7 then 8", [](Doubles& d) { d.revisions = {7, 8}; }, standard, {{"intentUnchanged", false}}},
        {"intent read 8 twice", [](Doubles& d) { d.revisions = {8, 8}; }, standard, {{"intentUnchanged", false}}},
        {"marker names this process, may be self", marker(kSelf), standard, {},
         [](const Doubles& d, const auto&) { EXPECT_EQ(d.calls.count("owner"), 0u); }},
        {"marker names this process, may not be self", marker(kSelf), {.proxy_cleanup_verified = true},
         {{"hostQuiescent", false}}},
        {"marker names another process", marker(kSelf + 1), standard, {{"hostQuiescent", false}}},
        {"owner mutex held",
         [](Doubles& d) { d.observers.probe_host_owner_held = []() -> Result<bool> { return true; }; }, standard,
         {{"hostQuiescent", false}}},
        {"foreign filters only",
         [](Doubles& d) {
             d.observers.probe_wfp_policy = []() -> Result<kill_switch_cleanup::WfpPolicyPresence> {
                 kill_switch_cleanup::WfpPolicyPresence p;
                 p.filter_count = 12;
                 p.has_ipv4_block = true;
                 return p;
             };
         },
         standard, {}},
        {"an unknown reference in the own sublayer",
         [](Doubles& d) {
             d.observers.probe_wfp_policy = []() -> Result<kill_switch_cleanup::WfpPolicyPresence> {
                 kill_switch_cleanup::WfpPolicyPresence p;
                 p.unknown_reference_count = 1;
                 return p;
             };
         },
         standard, {{"wfpClear", false}}},
        {"managed proxy with auto-detect", proxy(true), standard, {}},
        {"managed proxy in force", proxy(std::nullopt), standard, {{"systemProxyClear", false}}},
        {"a lease", [](Doubles& d) { d.observers.system_proxy_lease_exists = []() -> Result<bool> { return true; }; },
         standard, {{"proxyLeaseClear", false}}},
        {"a listener on 22110",
         [](Doubles& d) {
             d.observers.list_tcp_listeners = []() -> Result<kernel_process::TcpListeners> {
                 return kernel_process::TcpListeners{{{"192.168.1.20", 77, 22110}}, 1};
             };
         },
         standard, {{"allPortsClear", false}}},
        {"no physical adapter, offline not allowed", offline, standard, {{"physicalBaselineSafe", false}}},
        {"no physical adapter, offline allowed", offline,
         {.allow_offline_baseline = true, .host_may_be_self = true, .proxy_cleanup_verified = true}, {}},
        {"legacy preservation present",
         [](Doubles& d) {
             d.observers.build_legacy_preservation_section = [] { return json::Value{{"checked", true}, {"present", true}}; };
         },
         standard, {{"routeReceiptsClear", false}}},
        {"legacy section not an object",
         [](Doubles& d) { d.observers.build_legacy_preservation_section = [] { return json::Value("checked"); }; },
         standard, {{"routeReceiptsClear", false}}},
        {"an own TUN adapter not inert",
         [](Doubles& d) {
             d.observers.read_tun_inventory = []() -> Result<windows_tun_recovery::TunInventory> {
                 NativeTunDnsObservation o;
                 o.recovery_inactive_preserved = true;
                 o.hazardous_route_count = 0;  // interfaceActive unobserved
                 return windows_tun_recovery::TunInventory{o};
             };
         },
         standard, {{"tunReadbackSafe", false}}},
        {"health not an object", health([](json::Value& h) { h = "down"; }), standard,
         {{"runtimeResourcesClear", false}}},
        {"health read failed inside", health([](json::Value& h) { h["health"] = {{"checked", false}, {"error", "x"}}; }),
         standard, {{"runtimeResourcesClear", false}}},
        {"a managed core process", health([](json::Value& h) { h["managedCoreProcesses"] = {{{"pid", 5}}}; }), standard,
         {{"runtimeResourcesClear", false}}},
        {"route state present", health([](json::Value& h) { h["routeStatePresent"] = true; }), standard,
         {{"runtimeResourcesClear", false}}},
        {"old alias observation missing", health([](json::Value& h) { h.erase("oldTunAliasObservation"); }), standard,
         {{"runtimeResourcesClear", false}}},
    };
    for (const auto& c : cases) {
        Doubles d;
        c.change(d);
        auto out = run(d, c.options);
        EXPECT_TRUE(out.proof.observation_errors.empty()) << c.name;
        for (const auto& [name, flag] : kFlags) {
            bool expected = true;
            for (const auto& [n, v] : c.flags) {
                if (std::string_view(n) == name) expected = v;
            }
            EXPECT_EQ(out.proof.*flag, expected) << c.name << " " << name;
        }
        if (c.check) c.check(d, out);
    }
}

TEST(ResidueVerification, FullRouteCheckBuildsTheBaselineFromTheTables) {
    Doubles d;
    const ResidueCheckOptions full{.host_may_be_self = true, .proxy_cleanup_verified = true, .full_route_check = true};
    auto out = run(d, full);
    EXPECT_TRUE(out.proof.is_complete()) << out.proof.debug();
    EXPECT_EQ(d.calls.count("discover"), 0u);
    EXPECT_EQ(d.calls.count("all-tun"), 0u);  // the TUN check reads the DNS baseline
    ASSERT_TRUE(out.route_baseline);
    EXPECT_EQ(out.route_baseline->serialize(), sound_routes().serialize());

    // A default route on an interface listed both as own TUN and as physical
    // counts only as a TUN route.
    Doubles tun;
    tun.observers.list_physical_interfaces = []() -> Result<std::vector<std::uint32_t>> {
        return std::vector<std::uint32_t>{12, 40};
    };
    tun.observers.read_forward_table = [](std::uint16_t family) -> Result<std::vector<net::MibIpforwardRow2>> {
        if (family == 2) return std::vector<net::MibIpforwardRow2>{default_route(40, 2)};
        return std::vector<net::MibIpforwardRow2>{default_route(40, 23)};
    };
    tun.observers.list_physical_gateway_candidates = []() -> Result<std::vector<GatewayCandidate>> {
        return std::vector<GatewayCandidate>{{12, *ip::parse_address("192.168.1.1")}, {12, *ip::parse_address("fe80::1")}};
    };
    tun.observers.load_route_journal = []() -> Result<system_route::RecoveryRouteJournal> {
        system_route::RecoveryRouteJournal j;
        j.present = true;
        j.phase = "applied";
        j.messages = {"journal names a foreign route"};
        j.valid = false;
        return j;
    };
    out = run(tun, full);
    ASSERT_TRUE(out.route_baseline);
    const auto& b = *out.route_baseline;
    EXPECT_TRUE(b.tun_default_present);
    EXPECT_FALSE(b.ipv4_default_present);
    EXPECT_FALSE(b.ipv6_default_present);
    EXPECT_TRUE(b.ipv6_expected);
    EXPECT_EQ(b.ipv6_gateway, "fe80::1");
    EXPECT_TRUE(b.route_state_present);
    EXPECT_FALSE(b.route_journal_valid);
    EXPECT_EQ(b.route_journal_phase, "applied");
    EXPECT_EQ(b.errors, std::vector<std::string>{"journal names a foreign route"});
    EXPECT_EQ(out.proof.physical_baseline_safe, false);

    // Under the full check the TUN flag follows the DNS baseline.
    Doubles no_dns;
    no_dns.observers.observe_dns_baseline = [] { return Result<NativePhysicalDnsBaseline>(fail("adapters")); };
    out = run(no_dns, full);
    EXPECT_EQ(out.proof.tun_readback_safe, std::nullopt);
    EXPECT_EQ(out.proof.observation_errors, std::vector<std::string>{"final-readback/dns: adapters"});
    Doubles unchecked;
    unchecked.observers.observe_dns_baseline = [] { return Result<NativePhysicalDnsBaseline>(NativePhysicalDnsBaseline{}); };
    EXPECT_EQ(run(unchecked, full).proof.tun_readback_safe, false);

    // A failing table read fails the whole routes stage.
    Doubles broken;
    broken.observers.read_forward_table = [](std::uint16_t family) -> Result<std::vector<net::MibIpforwardRow2>> {
        if (family == 23) return fail("GetIpForwardTable2 failed status=5");
        return std::vector<net::MibIpforwardRow2>{};
    };
    out = run(broken, full);
    EXPECT_FALSE(out.route_baseline);
    EXPECT_EQ(out.proof.observation_errors,
              std::vector<std::string>{"final-readback/routes: GetIpForwardTable2 failed status=5"});
}

json::Value inert_configuration() {
    NativeTunDnsObservation o;
    o.recovery_inert = true;
    return *o.to_value();
}

TEST(ResidueVerification, OldTunAliasTest) {
    const json::Value base{{"observationLimited", false}, {"observationError", nullptr}};
    auto with = [&](json::Value extra) {
        auto v = base;
        v.update(extra);
        return v;
    };
    json::Value active_config = inert_configuration();
    active_config["recoveryInert"] = false;
    const std::vector<std::tuple<const char*, json::Value, bool>> cases = {
        {"confirmed absent", with({{"associationStatus", "confirmed-absent"}, {"aliasExists", false}, {"aliasActive", false}}),
         true},
        {"absent but active", with({{"associationStatus", "confirmed-absent"}, {"aliasExists", false}, {"aliasActive", true}}),
         false},
        {"absent, activity unknown",
         with({{"associationStatus", "confirmed-absent"}, {"aliasExists", false}, {"aliasActive", nullptr}}), false},
        {"matched and inert",
         with({{"associationStatus", "matched"}, {"matchedAdapterCount", 1}, {"aliasExists", true},
               {"configuration", inert_configuration()}}),
         true},
        {"matched twice",
         with({{"associationStatus", "matched"}, {"matchedAdapterCount", 2}, {"aliasExists", true},
               {"configuration", inert_configuration()}}),
         false},
        {"matched count as a float",
         with({{"associationStatus", "matched"}, {"matchedAdapterCount", 1.0}, {"aliasExists", true},
               {"configuration", inert_configuration()}}),
         false},
        {"matched, not inert",
         with({{"associationStatus", "matched"}, {"matchedAdapterCount", 1}, {"aliasExists", true},
               {"configuration", active_config}}),
         false},
        {"matched, configuration unreadable",
         with({{"associationStatus", "matched"}, {"matchedAdapterCount", 1}, {"aliasExists", true},
               {"configuration", {{"interfaceIndex", "x"}}}}),
         false},
        {"matched without configuration",
         with({{"associationStatus", "matched"}, {"matchedAdapterCount", 1}, {"aliasExists", true}}), false},
        {"ambiguous", with({{"associationStatus", "ambiguous"}, {"aliasExists", true}, {"aliasActive", false}}), false},
        {"observation limited",
         json::Value{{"observationLimited", true}, {"observationError", nullptr}, {"associationStatus", "confirmed-absent"},
                     {"aliasExists", false}, {"aliasActive", false}},
         false},
        {"observation error",
         json::Value{{"observationLimited", false}, {"observationError", "x"}, {"associationStatus", "confirmed-absent"},
                     {"aliasExists", false}, {"aliasActive", false}},
         false},
        {"limited flag missing",
         json::Value{{"observationError", nullptr}, {"associationStatus", "confirmed-absent"}, {"aliasExists", false},
                     {"aliasActive", false}},
         false},
        {"null", nullptr, false},
    };
    for (const auto& [name, value, clear] : cases) EXPECT_EQ(old_tun_alias_is_clear(value), clear) << name;
}

TEST(ResidueVerification, VerifiedCleanupErrorsBecomeWarningsOnlyUnderACompleteProof) {
    Doubles d;
    const auto complete = run(d).proof;
    auto incomplete = complete;
    incomplete.proxy_cleanup_verified = false;
    const std::vector<StartupCleanupError> items = {
        {"health-observation: a", StartupCleanupStep::HealthObservation},
        {"orphan-process-cleanup: b", StartupCleanupStep::OrphanProcessCleanup},
        {"ports-release: c", StartupCleanupStep::PortsRelease},
        {"route-cleanup: d", StartupCleanupStep::RouteCleanup},
        {"system-proxy-cleanup: e", StartupCleanupStep::SystemProxyCleanup},
        {"stale-tun-cleanup: f", StartupCleanupStep::StaleTunCleanup},
    };
    const std::string resolved(kResolvedByFinalReadback);
    const std::vector<std::string> all = {"health-observation: a", "orphan-process-cleanup: b", "ports-release: c",
                                          "route-cleanup: d", "system-proxy-cleanup: e", "stale-tun-cleanup: f"};
    struct Case {
        const char* name;
        std::optional<FinalRecoveryProof> proof;
        std::vector<std::string> remaining;
        std::vector<RecoveryWarning> warnings;
    };
    const Case cases[] = {
        {"complete", complete,
         {"orphan-process-cleanup: b", "route-cleanup: d", "stale-tun-cleanup: f"},
         {{{}, StartupCleanupStep::HealthObservation, "health-observation: a", resolved},
          {{}, StartupCleanupStep::PortsRelease, "ports-release: c", resolved},
          {{}, StartupCleanupStep::SystemProxyCleanup, "system-proxy-cleanup: e", resolved}}},
        {"incomplete", incomplete, all, {}},
        {"no proof", std::nullopt, all, {}},
    };
    for (const auto& c : cases) {
        auto split = split_verified_recovery_errors(items, c.proof);
        EXPECT_EQ(split.remaining, c.remaining) << c.name;
        EXPECT_EQ(split.warnings, c.warnings) << c.name;
    }
    EXPECT_EQ(optional_proof_debug(std::nullopt), "None");
    EXPECT_EQ(optional_proof_debug(complete), "Some(" + complete.debug() + ")");
}

}  // namespace
}  // namespace pyrrox::recovery_records
