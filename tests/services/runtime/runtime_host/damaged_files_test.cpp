// Files of the client's own in the user's roaming folder that another program
// of the user made unusable (a link, a pipe, a second name, bytes that are no
// JSON) before a connect, on a clean simulated machine with the built host,
// the stand-in kernel and v2ray: the connect goes on, the file is set aside
// beside itself (a link moved itself, never its target), the start-up
// report names what was set aside, and nothing is left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "foundation/app_paths.h"
#include "services/control/host_loss/host_loss.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/kernel/kernel_process/launch_files.h"
#include "services/cache_clear/store/state_file.h"
#include "services/network/base_network/base_network_cache.h"
#include "services/network/ipv6_egress/egress_cache.h"
#include "services/network/kill_switch_cleanup/legacy_firewall.h"
#include "services/network/system_proxy/lease_file.h"
#include "services/network/system_route/preservation_archive.h"
#include "services/state/runtime_host_presence/host_marker.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "services/state/startup_recovery/data_dir.h"
#include "services/state/runtime_state_store/attempt_trace_report.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"

#include "end_to_end_fixture.h"
#include "support/attempt_history.h"

namespace pyrrox::runtime_host {
namespace {

using namespace end_to_end;

enum class Damage {
    LinkOutside,        // a link to a file outside the user's folders
    FolderLinkOutside,  // a folder replaced by a link to a folder outside them
    Pipe,               // a named pipe nobody writes
    HardLink,           // a second name of a file outside the user's folders
    Garbage,            // bytes that are no record
};

struct DamagedRow {
    const char* name;
    fs::path (*path)();
    Damage damage;
};

fs::path roaming_kernel_config() { return app_paths::kernel_config_file().value(); }
fs::path selected_node() {
    return startup_recovery::sing_box_data_dir().value() / std::string(kernel_process::kSelectedNodeFileName);
}
fs::path legacy_kernel_config() {
    return app_paths::client_folder(app_paths::Root::Roaming).value().parent_path() /
           std::string(app_paths::kLegacyClientFolder) / std::string(kernel_process::kLegacyKernelConfigFolder) /
           std::string(kernel_process::kLegacyKernelConfigFileName);
}

fs::path legacy_folder() {
    return app_paths::client_folder(app_paths::Root::Roaming).value().parent_path() /
           std::string(app_paths::kLegacyClientFolder);
}
fs::path route_journal() { return system_route::route_state_path().value().current; }
fs::path legacy_route_journal() { return system_route::route_state_path().value().legacy; }
fs::path kill_switch_journal() { return kill_switch_cleanup::kill_switch_journal_paths().value()[0]; }

class DamagedFile : public EndToEnd, public ::testing::WithParamInterface<DamagedRow> {
protected:
    fs::path outside() const { return machine_.root() / "outside"; }
    fs::path target() const { return outside() / "target.json"; }

    void plant(const DamagedRow& row) {
        const fs::path at = row.path();
        fs::create_directories(at.parent_path());
        fs::remove_all(at);
        switch (row.damage) {
            case Damage::LinkOutside: fs::create_symlink(target(), at); break;
            case Damage::FolderLinkOutside: fs::create_directory_symlink(outside(), at); break;
            case Damage::Pipe: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at; break;
            case Damage::HardLink: fs::create_hard_link(target(), at); break;
            case Damage::Garbage: std::ofstream(at, std::ios::binary) << "\x01 not a record {"; break;
        }
    }

    json report() {
        const fs::path path = startup_recovery::sing_box_data_dir().value() /
                              std::string(recovery_records::kStartupRecoveryReportFile);
        return json::parse(read_text(path), nullptr, false);
    }
};

TEST_P(DamagedFile, IsSetAsideAndTheConnectGoesOn) {
    const DamagedRow row = GetParam();
    fs::create_directories(outside());
    const std::string target_bytes = "{\"outside\": true}\n";
    std::ofstream(target(), std::ios::binary) << target_bytes;
    start();
    plant(row);

    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    const std::uint64_t r = intent_revision();
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r)) << snapshot_text() << "\n" << report().dump(2);

    // Set aside beside itself, as it was: a link stays the link.
    const fs::path aside = row.path().string() + ".damaged";
    ASSERT_TRUE(fs::symlink_status(aside).type() != fs::file_type::not_found) << aside;
    switch (row.damage) {
        case Damage::LinkOutside: EXPECT_EQ(fs::read_symlink(aside), target()); break;
        case Damage::FolderLinkOutside: EXPECT_EQ(fs::read_symlink(aside), outside()); break;
        case Damage::Pipe: EXPECT_EQ(fs::symlink_status(aside).type(), fs::file_type::fifo); break;
        case Damage::HardLink: EXPECT_EQ(fs::hard_link_count(target()), 2u); break;
        case Damage::Garbage: EXPECT_EQ(read_text(aside), "\x01 not a record {"); break;
    }
    EXPECT_EQ(read_text(target()), target_bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(outside()), fs::directory_iterator()), 1)
        << "written outside the user's folders";
    // The report names it beside a clean verdict.
    const json stored = report();
    EXPECT_EQ(stored.value("status", ""), "clean") << stored.dump(2);
    bool named = false;
    for (const auto& warning : stored["warnings"]) {
        named = named || (warning.value("resolution", "") == recovery_records::kUnusableFileSetAside &&
                          warning.value("detail", "").find(row.path().string() + " set aside as " + aside.string()) !=
                              std::string::npos);
    }
    EXPECT_TRUE(named) << stored["warnings"].dump(2);

    ASSERT_EQ(command("disconnect"), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, r + 1)) << snapshot_text();
    ASSERT_TRUE(wait_hosts_gone());
    EXPECT_EQ(read_text(target()), target_bytes);
    fs::remove(aside);
    fs::remove(target());
    EXPECT_TRUE(fs::is_empty(outside()));
    auto left = residues();
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFile,
    ::testing::Values(DamagedRow{"KernelConfigLinkedOutside", roaming_kernel_config, Damage::LinkOutside},
                      DamagedRow{"KernelConfigAsAPipe", roaming_kernel_config, Damage::Pipe},
                      DamagedRow{"KernelConfigHardLinked", roaming_kernel_config, Damage::HardLink},
                      DamagedRow{"SelectedNodeLinkedOutside", selected_node, Damage::LinkOutside},
                      DamagedRow{"LegacyKernelConfigAsAPipe", legacy_kernel_config, Damage::Pipe},
                      DamagedRow{"LegacyFolderLinkedOutside", legacy_folder, Damage::FolderLinkOutside},
                      DamagedRow{"RouteJournalLinkedOutside", route_journal, Damage::LinkOutside},
                      DamagedRow{"LegacyRouteJournalAsAPipe", legacy_route_journal, Damage::Pipe},
                      DamagedRow{"KillSwitchJournalLinkedOutside", kill_switch_journal, Damage::LinkOutside}),
    [](const ::testing::TestParamInfo<DamagedRow>& info) { return info.param.name; });

// Every other file of the user's folders that an elevated process acts on,
// as a link, a pipe or a second name before a connect: the connect goes on,
// nothing behind the name is read into the machine or written, and the
// machine is left clean.
struct OtherRow {
    const char* name;
    fs::path (*path)();
    Damage damage;
    bool set_aside = false;  // moved beside itself as "<name>.damaged" on the way
};

fs::path startup_ledger() { return startup_recovery::startup_recovery_ledger_path().value(); }
fs::path startup_report() {
    return startup_recovery::sing_box_data_dir().value() / std::string(recovery_records::kStartupRecoveryReportFile);
}
fs::path host_marker() { return runtime_host_presence::runtime_host_marker_path().value(); }
fs::path proxy_lease() { return system_proxy::system_proxy_lease_path().value(); }
fs::path preservation_archive() { return system_route::legacy_preservation_archive_path().value(); }
fs::path egress_cache() { return ipv6_egress::ipv6_egress_cache_path().value(); }
fs::path base_cache() { return base_network::base_network_cache_path().value(); }
fs::path firewall_marker() { return kill_switch_cleanup::legacy_firewall_marker_path().value(); }
fs::path cache_clear_state() {
    return cache_clear::cache_clear_state_path(app_paths::client_folder(app_paths::Root::Roaming).value().parent_path());
}

class OtherFile : public EndToEnd, public ::testing::WithParamInterface<OtherRow> {
protected:
    fs::path outside() const { return machine_.root() / "outside"; }
    fs::path target() const { return outside() / "target.json"; }
};

TEST_P(OtherFile, DoesNotHoldTheConnectBack) {
    const OtherRow row = GetParam();
    fs::create_directories(outside());
    const std::string target_bytes = "{\"outside\": true}\n";
    std::ofstream(target(), std::ios::binary) << target_bytes;
    start();
    const fs::path at = row.path();
    fs::create_directories(at.parent_path());
    fs::remove_all(at);
    switch (row.damage) {
        case Damage::LinkOutside: fs::create_symlink(target(), at); break;
        case Damage::Pipe: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at; break;
        case Damage::HardLink: fs::create_hard_link(target(), at); break;
        case Damage::Garbage: std::ofstream(at, std::ios::binary) << "\x01 not a record {"; break;
        case Damage::FolderLinkOutside: FAIL() << "not a file";
    }

    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    const std::uint64_t r = intent_revision();
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r)) << snapshot_text();
    ASSERT_EQ(command("disconnect"), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, r + 1)) << snapshot_text();
    ASSERT_TRUE(wait_hosts_gone());

    EXPECT_EQ(read_text(target()), target_bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(outside()), fs::directory_iterator()), 1)
        << "written outside the user's folders";
    if (row.set_aside) {
        EXPECT_NE(fs::symlink_status(at.string() + ".damaged").type(), fs::file_type::not_found);
        // The launch that moved it names it in the runtime attempt trace.
        EXPECT_TRUE(testing::attempt_history_names("host-launch-set-aside",
                                                   at.string() + " set aside as " + at.string() + ".damaged"))
            << testing::attempt_history_text();
    }
    fs::remove(at);
    fs::remove(fs::path(at.string() + ".damaged"));
    auto left = residues();
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OtherFile,
    ::testing::Values(OtherRow{"StartupLedgerLinkedOutside", startup_ledger, Damage::LinkOutside},
                      OtherRow{"StartupReportLinkedOutside", startup_report, Damage::LinkOutside},
                      OtherRow{"StartupReportAsAPipe", startup_report, Damage::Pipe},
                      OtherRow{"HostMarkerLinkedOutside", host_marker, Damage::LinkOutside, true},
                      OtherRow{"HostMarkerHardLinked", host_marker, Damage::HardLink, true},
                      OtherRow{"HostMarkerGarbage", host_marker, Damage::Garbage, true},
                      OtherRow{"ProxyLeaseLinkedOutside", proxy_lease, Damage::LinkOutside},
                      OtherRow{"ProxyLeaseAsAPipe", proxy_lease, Damage::Pipe},
                      OtherRow{"PreservationArchiveLinkedOutside", preservation_archive, Damage::LinkOutside},
                      OtherRow{"PreservationArchiveHardLinked", preservation_archive, Damage::HardLink},
                      OtherRow{"EgressCacheLinkedOutside", egress_cache, Damage::LinkOutside},
                      OtherRow{"BaseNetworkCacheAsAPipe", base_cache, Damage::Pipe},
                      OtherRow{"FirewallMarkerLinkedOutside", firewall_marker, Damage::LinkOutside},
                      OtherRow{"CacheClearStateLinkedOutside", cache_clear_state, Damage::LinkOutside}),
    [](const ::testing::TestParamInfo<OtherRow>& info) { return info.param.name; });

// The former line's folder replaced by a link while connected, then the host
// killed: the window's clean-up after the ended host gives everything back,
// and says so; what it could not read stands beside that, not in its place.
TEST_F(DamagedFile, ALinkedLegacyFolderDoesNotMakeAHostLossRecoveryIncomplete) {
    fs::create_directories(outside());
    start(true);
    ASSERT_EQ(command("watch"), "ok");
    ASSERT_EQ(command("connect tun global " + link_), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_revision())) << snapshot_text();
    const fs::path legacy = legacy_folder();
    fs::remove_all(legacy);
    fs::create_directory_symlink(outside(), legacy);

    for (const auto& host : host_records()) {
        if (!host.contains("exitCode")) kill_hard(identity_of(host));
    }
    ASSERT_TRUE(testing::wait_until(
        [&] {
            auto s = snapshot();
            return s && (s->runtime_status == RuntimeStatus::Off || s->runtime_status == RuntimeStatus::Error);
        },
        kFlowLimit))
        << snapshot_text();
    auto s = snapshot();
    EXPECT_EQ(s->runtime_status, RuntimeStatus::Off) << snapshot_text();
    EXPECT_EQ(s->last_transition_reason.value_or(""), host_loss::kRuntimeHostEndedNetworkRestored) << snapshot_text();
    EXPECT_TRUE(fs::is_empty(outside()));
    EXPECT_EQ(fs::read_symlink(legacy.string() + ".damaged"), outside());
    // The clean-up names what it set aside in the runtime attempt trace.
    EXPECT_TRUE(testing::attempt_history_names(host_loss::kSetAsideStage,
                                               legacy.string() + " set aside as " + legacy.string() +
                                                   ".damaged (a link)"))
        << testing::attempt_history_text();
    fs::remove(fs::path(legacy.string() + ".damaged"));
    auto left = residues();
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
}

}  // namespace
}  // namespace pyrrox::runtime_host
