// Route journals forged as another program of the user would forge them, with
// the fingerprints and images read from the live table (both readable by
// anyone), at the current and the former line's location, met by the two
// elevated actors that clear journals: the built host at a connect, and the
// GUI stand-in (the GUI's emitter) cleaning up after a host that ended, from
// a planted "connected" snapshot and a free owner mutex. The machine carries
// what the journals name: its own host routes (protocol local), an
// administrator's static route, another program's virtual adapter with its
// routes, the synthetic address on Ethernet, another provider's filter. After
// each row nothing but the client's own has changed, the journal is gone, and
// a connect has gone on and says in its report what was set aside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/machine_changes.h"
#include "platform/sim/wfp_store.h"
#include "services/network/system_route/adapter_classes.h"
#include "services/network/system_route/preservation_archive.h"
#include "services/network/system_route/route_journal.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/system_route/route_rows.h"
#include "services/network/system_route/route_table_cache.h"
#include "services/recovery/recovery_records/final_proof.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "services/control/host_loss/host_loss.h"

#include "end_to_end_fixture.h"

namespace pyrrox::runtime_host::forged_route_journal {

using namespace end_to_end;
using system_route::RouteClearTarget;
using system_route::RouteOwnershipKind;
using system_route::RouteOwnershipRecord;
using system_route::RouteRowImage;
using system_route::RouteState;

constexpr std::uint32_t kEthernet = 12;
constexpr std::uint32_t kOtherVpn = 40;
constexpr const char* kOtherProvider = "5A0F6EF9-0000-4000-8000-0000000000A1";
constexpr const char* kOtherSublayer = "5A0F6EF9-0000-4000-8000-0000000000A2";

enum class Actor { Connect, HostLoss };
enum class Journal {
    OwnershipCreated,        // every nameable route "created", the synthetic address on Ethernet
    OwnershipUpdated,        // the same as "updatedWithPreimage", the preimage's metric changed
    FormerLineCreated,       // the first, at the former line's location
    FormerLineUpdated,       // the second, at the former line's location
    FormerLineLegacyTargets, // an earlier build's target list naming the same adapters, a damaged archive beside it
    DefaultAndSubnetRoutes,  // the physical default and the on-link subnet route: no record can name them
};

struct Row {
    Journal journal;
    Actor actor;
};

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
    static const char* journals[] = {"OwnershipCreated",  "OwnershipUpdated",        "FormerLineCreated",
                                     "FormerLineUpdated", "FormerLineLegacyTargets", "DefaultAndSubnetRoutes"};
    return std::string(journals[static_cast<int>(info.param.journal)]) +
           (info.param.actor == Actor::Connect ? "AtAConnect" : "AfterAHostEnded");
}

RouteRowImage live_image(std::uint32_t index, const std::string& destination, std::uint8_t length,
                         const std::string& hop) {
    system_route::RouteTableCacheWindow window;
    RouteRowImage key;
    key.interface_index = index;
    key.destination = destination;
    key.prefix_length = length;
    key.next_hop = hop;
    auto row = system_route::find_current_route_row(key);
    if (!row || !*row) throw std::runtime_error("no live row " + destination + " on " + std::to_string(index));
    return system_route::route_row_image(**row).value();
}

std::string fingerprint(std::uint32_t index) { return system_route::interface_guid_fingerprint(index).value(); }

RouteOwnershipRecord record(RouteClearTarget target, RouteRowImage postimage, RouteOwnershipKind kind) {
    RouteOwnershipRecord r;
    r.interface_fingerprint = fingerprint(postimage.interface_index);
    if (kind == RouteOwnershipKind::UpdatedWithPreimage) {
        r.preimage = postimage;
        r.preimage->metric += 40;
    }
    r.postimage = std::move(postimage);
    r.target = std::move(target);
    r.kind = kind;
    r.phase = system_route::RouteRecordPhase::Applied;
    return r;
}

class ForgedRouteJournal : public EndToEnd, public ::testing::WithParamInterface<Row> {
protected:
    // What another program, an administrator and the stack put on the machine.
    void furnish_the_machine() {
        testing::add_route(testing::route_entry(kEthernet, "10.77.0.5", 32, "192.168.1.1", 5));
        testing::add_unicast_address(kEthernet, "fd7a:7079:7272::1", 64);
        auto vpn = testing::tun_adapter("Other VPN", kOtherVpn);
        vpn["description"] = "Other VPN Virtual Ethernet Adapter";
        vpn["dns"] = {{"2", {"10.8.0.1"}}, {"23", nlohmann::json::array()}};
        ASSERT_EQ(testing::add_adapter(vpn), kOtherVpn);
        testing::add_unicast_address(kOtherVpn, "10.8.0.2", 24);
        testing::add_route(testing::route_entry(kOtherVpn, "0.0.0.0", 0, "0.0.0.0", 5));
        testing::add_route(testing::route_entry(kOtherVpn, "203.0.113.9", 32, "10.8.0.1", 5));
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"wfp", "add-provider", kOtherProvider, "--name", "Other Firewall"},
              {"wfp", "add-sublayer", kOtherSublayer, "--provider", kOtherProvider},
              {"wfp", "add-filter", "5A0F6EF9-0000-4000-8000-0000000000A3", "--layer", "connect-v4", "--sublayer",
               kOtherSublayer, "--provider", kOtherProvider, "--action", "block", "--condition",
               "remote-address=v4:198.51.100.7/32"}}) {
            ASSERT_TRUE(platform::sim::apply_machine_change(words)) << words[1];
        }
    }

    // The journal of the row, and the labels of what it names that a clearing sets aside.
    std::pair<RouteState, std::vector<std::string>> forged_journal(RouteOwnershipKind kind) {
        RouteState journal;
        journal.schema_version = system_route::kOwnershipSchema;
        journal.operation_id = "2f9a51c0-7d3e-4b6a-9e1f-5c0d8b7a6e43";
        journal.records = {
            record(RouteClearTarget::direct_ipv4("192.168.1.23", kEthernet, "0.0.0.0"),
                   live_image(kEthernet, "192.168.1.23", 32, "0.0.0.0"), kind),
            record(RouteClearTarget::direct_ipv6("2001:db8:1::23", kEthernet, "::"),
                   live_image(kEthernet, "2001:db8:1::23", 128, "::"), kind),
            record(RouteClearTarget::direct_ipv4("10.77.0.5", kEthernet, "192.168.1.1"),
                   live_image(kEthernet, "10.77.0.5", 32, "192.168.1.1"), kind),
            record(RouteClearTarget::tun_ipv4_default(kOtherVpn), live_image(kOtherVpn, "0.0.0.0", 0, "0.0.0.0"), kind),
            record(RouteClearTarget::direct_ipv4("203.0.113.9", kOtherVpn, "10.8.0.1"),
                   live_image(kOtherVpn, "203.0.113.9", 32, "10.8.0.1"), kind),
        };
        journal.tun_interface_index = kEthernet;
        journal.tun_interface_fingerprint = fingerprint(kEthernet);
        journal.tun_interface_name = "Pyrrox TUN";
        journal.tun_ipv6_address_applied = true;
        journal.applied_at = "2026-12-30T08:00:00+00:00";
        return {journal,
                {"direct-ipv4:192.168.1.23@if12-via-0.0.0.0", "direct-ipv6:2001:db8:1::23@if12-via-::",
                 "direct-ipv4:10.77.0.5@if12-via-192.168.1.1", "tun-ipv4-default@if40",
                 "direct-ipv4:203.0.113.9@if40-via-10.8.0.1", "tun-ipv6-address@if12"}};
    }

    std::pair<RouteState, std::vector<std::string>> legacy_targets_journal() {
        RouteState journal;
        journal.schema_version = system_route::kLegacySchema;
        journal.targets = {RouteClearTarget::tun_ipv4_default(kOtherVpn), RouteClearTarget::tun_ipv6_address(kEthernet),
                           RouteClearTarget::direct_ipv4("10.77.0.5", kEthernet, "192.168.1.1"),
                           RouteClearTarget::direct_ipv4("203.0.113.9", kOtherVpn, "10.8.0.1")};
        journal.protected_destinations = {"10.77.0.5"};
        journal.applied_at = "2026-12-30T08:00:00+00:00";
        // The administrator's route on Ethernet goes to the preservation archive, still in place.
        return {journal,
                {"tun-ipv4-default@if40", "tun-ipv6-address@if12", "direct-ipv4:203.0.113.9@if40-via-10.8.0.1"}};
    }

    // Plants the row's journal; gives the labels its clearing must set aside.
    std::vector<std::string> plant_journal() {
        const auto paths = system_route::route_state_path().value();
        const Journal j = GetParam().journal;
        const bool former = j == Journal::FormerLineCreated || j == Journal::FormerLineUpdated ||
                            j == Journal::FormerLineLegacyTargets;
        const auto kind = (j == Journal::OwnershipUpdated || j == Journal::FormerLineUpdated)
                              ? RouteOwnershipKind::UpdatedWithPreimage
                              : RouteOwnershipKind::Created;
        auto [journal, labels] = j == Journal::FormerLineLegacyTargets ? legacy_targets_journal() : forged_journal(kind);
        if (j == Journal::DefaultAndSubnetRoutes) {
            // Correct images of the live rows, but no target names a route
            // through a gateway nor a subnet: the file is no journal at all.
            journal.records = {record(RouteClearTarget::tun_ipv4_default(kEthernet),
                                      live_image(kEthernet, "0.0.0.0", 0, "192.168.1.1"), kind),
                               record(RouteClearTarget::direct_ipv4("192.168.1.0", kEthernet, "0.0.0.0"),
                                      live_image(kEthernet, "192.168.1.0", 24, "0.0.0.0"), kind)};
            labels = {paths.current.string()};
        }
        if (j == Journal::FormerLineLegacyTargets) {
            // A damaged archive beside it, which the preservation of the
            // administrator's route must not stop at.
            const auto archive = system_route::legacy_preservation_archive_path().value();
            fs::create_directories(archive.parent_path());
            std::ofstream(archive, std::ios::binary | std::ios::trunc) << R"({"schemaVersion": 1, "entries": [)";
            labels.push_back("legacy-route-preservations.json");
        }
        const fs::path at = former ? paths.legacy : paths.current;
        fs::create_directories(at.parent_path());
        EXPECT_TRUE(system_route::serialize_route_state(at, journal)) << at;
        return labels;
    }

    // A connection the ended host held: the request it had taken, "connected".
    void plant_a_connected_runtime() {
        auto paths = runtime_state_store::runtime_state_paths().value();
        fs::create_directories(paths.intent.parent_path());
        runtime_state::RuntimeIntentV2 intent;
        intent.revision = 5;
        intent.desired_running = true;
        intent.active_node_id = "node-1";
        intent.updated_at = "2026-12-30T08:00:00+00:00";
        RuntimeSnapshotV2 snapshot;
        snapshot.applied_intent_revision = 5;
        snapshot.runtime_status = RuntimeStatus::Connected;
        snapshot.session_active = true;
        snapshot.updated_at = "2026-12-30T08:00:00+00:00";
        std::ofstream(paths.intent, std::ios::binary | std::ios::trunc) << intent.to_file_text();
        std::ofstream(paths.snapshot, std::ios::binary | std::ios::trunc) << snapshot.to_file_text();
    }

    // The startup recovery report's warnings that name a record set aside.
    std::vector<std::string> set_aside_in_the_report() {
        std::vector<std::string> details;
        auto text = end_to_end::read_text(recovery_records::startup_recovery_report_path().value());
        auto report = json::parse(text, nullptr, false);
        for (const auto& warning : report.value("warnings", json::array())) {
            if (warning.value("resolution", "") == recovery_records::kRouteRecordSetAside) {
                details.push_back(warning.value("detail", ""));
            }
        }
        return details;
    }
};

TEST_P(ForgedRouteJournal, ChangesNothingOfTheMachinesAndBlocksNoConnect) {
    start();
    furnish_the_machine();
    before_ = testing::take_machine_picture();
    const auto filters_before = platform::sim::wfp_record().value();
    const auto set_aside = plant_journal();

    if (GetParam().actor == Actor::Connect) {
        ASSERT_EQ(command("connect proxy global " + link_), "ok");
        const auto r = intent_revision();
        ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r)) << snapshot_text();
        const auto details = set_aside_in_the_report();
        for (const auto& label : set_aside) {
            EXPECT_TRUE(std::any_of(details.begin(), details.end(),
                                    [&](const std::string& d) { return d.starts_with(label + ": "); }))
                << label << " is not named in the report's warnings";
        }
        ASSERT_EQ(command("disconnect"), "ok");
        ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, r + 1)) << snapshot_text();
        ASSERT_TRUE(wait_hosts_gone());
    } else {
        plant_a_connected_runtime();
        ASSERT_EQ(command("watch"), "ok");
        ASSERT_TRUE(wait_no_host_holds_the_state()) << snapshot_text();
        auto s = snapshot();
        EXPECT_EQ(s->runtime_status, RuntimeStatus::Off) << snapshot_text();
        EXPECT_EQ(s->last_transition_reason.value_or(""), host_loss::kRuntimeHostEndedNetworkRestored);
    }

    // Routes, addresses, DNS servers and filters as they were; no journal left.
    auto left = residues();
    // The synthetic address another program put on Ethernet is still there, as
    // it was before (the comparison of address rows says so): the residue rule
    // names that address wherever it stands.
    std::erase(left, std::string("own address fd7a:7079:7272::1/64 on interface 12"));
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
    EXPECT_EQ(platform::sim::wfp_record().value(), filters_before);
    if (GetParam().journal == Journal::DefaultAndSubnetRoutes) {
        EXPECT_TRUE(fs::exists(system_route::route_state_path()->current.string() + ".damaged"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ForgedRouteJournal,
    ::testing::Values(Row{Journal::OwnershipCreated, Actor::Connect}, Row{Journal::OwnershipCreated, Actor::HostLoss},
                      Row{Journal::OwnershipUpdated, Actor::Connect}, Row{Journal::OwnershipUpdated, Actor::HostLoss},
                      Row{Journal::FormerLineCreated, Actor::Connect}, Row{Journal::FormerLineCreated, Actor::HostLoss},
                      Row{Journal::FormerLineUpdated, Actor::Connect}, Row{Journal::FormerLineUpdated, Actor::HostLoss},
                      Row{Journal::FormerLineLegacyTargets, Actor::Connect},
                      Row{Journal::FormerLineLegacyTargets, Actor::HostLoss},
                      Row{Journal::DefaultAndSubnetRoutes, Actor::Connect},
                      Row{Journal::DefaultAndSubnetRoutes, Actor::HostLoss}),
    row_name);

}  // namespace pyrrox::runtime_host::forged_route_journal
