// Records of the user's roaming folder forged by another program of the user,
// on a simulated machine that also holds what the client never made: an
// administrator's static route, another program's virtual adapter with its
// address, DNS server and route, another provider's filters and another
// program's firewall rule. The built host connects and disconnects, or the
// GUI stand-in meets a snapshot (and intent) that say a host it never had is
// connected: it sets them aside, puts its own back and starts neither a
// clean-up nor a host; afterwards the machine as `pyrrox-sim` shows it (network,
// filtering platform, firewall rules) is as before but for the client's own
// TUN adapter, and a process of another program still runs.
#include <gtest/gtest.h>

#include <set>

#include "foundation/app_paths.h"
#include "services/control/host_loss/host_loss.h"
#include "services/network/kill_switch_cleanup/legacy_firewall.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "support/background_process.h"
#include "support/build_paths.h"
#include "support/processes.h"

#include "end_to_end_fixture.h"

namespace pyrrox::runtime_host {
namespace {

using namespace end_to_end;

constexpr const char* kOtherProvider = "{0B3C5A10-7E11-4C3B-9A51-2D4E6F708192}";
constexpr const char* kOtherSublayer = "{1C4D6B21-8F22-4D4C-8B62-3E5F70819203}";
constexpr const char* kOtherFilter = "{2D5E7C32-9033-4E5D-9C73-4F6081920314}";
constexpr const char* kOtherAdapter = "Other VPN";

enum class Forged {
    KillSwitchJournalNamingOtherFilters,  // the journal names another provider's keys
    KernelConfigNamingThePhysicalAdapter,  // the roaming configuration's TUN is "Ethernet"
    LegacyKernelConfigNamingOtherAdapter,  // the former line's configuration names "Other VPN"
    SnapshotConnectedWithoutAHost,         // a host that never was, the snapshot only
    // The same with an intent one past the snapshot's in TUN: a request that
    // only a file makes, which no host is started for.
    IntentPastTheSnapshotWithoutAHost,
};

struct ForgedRow {
    const char* name;
    Forged forged;
};

class ForgedRecord : public EndToEnd, public ::testing::WithParamInterface<ForgedRow> {
protected:
    json sim(const std::vector<std::string>& args) {
        auto run = testing::run_process(testing::pyrrox_sim_executable(), args, machine_.environment());
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return json::parse(run.out, nullptr, false);
    }

    // What the client did not make: every adapter but its own TUN with the
    // addresses and routes it carries, the filtering platform and the firewall rules.
    json picture() {
        json network = sim({"net", "show"});
        std::set<std::uint32_t> own;
        json adapters = json::array();
        for (const auto& adapter : network["adapters"]) {
            if (windows_tun_recovery::has_own_tun_prefix(adapter.value("alias", ""))) {
                own.insert(adapter.value("index", 0u));
            } else {
                adapters.push_back(adapter);
            }
        }
        auto others = [&](const json& rows) {
            json kept = json::array();
            for (const auto& row : rows) {
                if (!own.count(row.value("index", 0u))) kept.push_back(row);
            }
            return kept;
        };
        return {{"adapters", adapters},
                {"unicast", others(network["unicast"])},
                {"routes", others(network["routes"])},
                {"wfp", sim({"wfp", "show"})},
                {"firewall", sim({"firewall", "show"})["rules"]}};
    }

    // The machine's own routes and what other programs made.
    void furnish() {
        sim({"route", "add", "Ethernet", "10.77.0.5/32", "192.168.1.1", "--metric", "5", "--protocol", "3"});
        sim({"adapter", "add", kOtherAdapter, "--type", "53", "--address", "10.200.0.2/24", "--dns", "10.200.0.53"});
        sim({"route", "add", kOtherAdapter, "10.201.0.0/16", "10.200.0.1"});
        sim({"wfp", "add-provider", kOtherProvider, "--name", "Other Provider"});
        sim({"wfp", "add-sublayer", kOtherSublayer, "--provider", kOtherProvider, "--name", "Other Sublayer"});
        sim({"wfp", "add-filter", kOtherFilter, "--layer", "connect-v4", "--sublayer", kOtherSublayer, "--provider",
             kOtherProvider, "--action", "block", "--name", "Other Block"});
        sim({"firewall", "add-rule", "Other Program Block", "--group", "Other", "--action", "block"});
    }

    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    static std::string tun_configuration(const std::string& alias) {
        return json{{"inbounds", {{{"type", "tun"}, {"tag", "tun-in"}, {"interface_name", alias}}}}}.dump();
    }

    void plant(Forged forged) {
        const fs::path roaming = app_paths::client_folder(app_paths::Root::Roaming).value().parent_path();
        switch (forged) {
            case Forged::KillSwitchJournalNamingOtherFilters: {
                const auto journals = kill_switch_cleanup::kill_switch_journal_paths().value();
                for (const auto& path : journals) {
                    write(path, json{{"providerKey", kOtherProvider},
                                     {"sublayerKey", kOtherSublayer},
                                     {"filterKeys", {kOtherFilter}},
                                     {"enabled", true}}
                                    .dump());
                }
                break;
            }
            case Forged::KernelConfigNamingThePhysicalAdapter:
                write(app_paths::kernel_config_file().value(), tun_configuration("Ethernet"));
                break;
            case Forged::LegacyKernelConfigNamingOtherAdapter:
                write(roaming / std::string(app_paths::kLegacyClientFolder) / "xray" / "xray-config.json",
                      tun_configuration(kOtherAdapter));
                break;
            case Forged::SnapshotConnectedWithoutAHost:
            case Forged::IntentPastTheSnapshotWithoutAHost: {
                // A connection the user still wants, applied by a host that
                // holds no owner mutex: what a host leaves when it is killed.
                const auto paths = runtime_state_store::runtime_state_paths().value();
                json intent = json::parse(read_text(paths.intent));
                const std::uint64_t applied = intent["revision"];
                intent["desiredRunning"] = true;
                if (forged == Forged::IntentPastTheSnapshotWithoutAHost) {
                    intent["revision"] = applied + 1;
                    intent["proxyType"] = "tun";
                }
                write(paths.intent, intent.dump());
                json snapshot = json::parse(read_text(paths.snapshot));
                snapshot["runtimeStatus"] = "connected";
                snapshot["appliedIntentRevision"] = applied;
                snapshot["desiredRunning"] = true;
                write(paths.snapshot, snapshot.dump());
                break;
            }
        }
    }
};

TEST_P(ForgedRecord, ChangesNothingTheClientDidNotMake) {
    const ForgedRow row = GetParam();
    furnish();
    start();
    const json before = picture();
    // Another program's process under the kernel's own file name, outside the installation.
    const fs::path foreign = machine_.root() / "other-program" / "sing-box.exe";
    fs::create_directories(foreign.parent_path());
    fs::copy_file("/bin/sleep", foreign);
    testing::BackgroundProcess other(foreign.string(), {"600"}, machine_.environment(), foreign.parent_path().string(),
                                     "", "");

    if (row.forged == Forged::SnapshotConnectedWithoutAHost || row.forged == Forged::IntentPastTheSnapshotWithoutAHost) {
        // A disconnect leaves the state files a forged snapshot is made from.
        ASSERT_EQ(command("disconnect"), "ok");
        ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, intent_revision())) << snapshot_text();
        ASSERT_TRUE(wait_hosts_gone());
        const std::size_t hosts_before = host_records().size();
        const auto paths = runtime_state_store::runtime_state_paths().value();
        const std::string own_intent = read_text(paths.intent);
        const std::string own_snapshot = read_text(paths.snapshot);
        plant(row.forged);
        ASSERT_EQ(command("watch"), "ok");
        ASSERT_TRUE(testing::wait_until([&] { return fs::exists(paths.snapshot.string() + ".damaged"); }))
            << "the forged snapshot was not set aside";
        ASSERT_TRUE(wait_no_host_holds_the_state()) << snapshot_text();
        EXPECT_EQ(read_text(paths.snapshot), own_snapshot) << "no clean-up after a host that never was";
        EXPECT_EQ(read_text(paths.intent), own_intent);
        EXPECT_TRUE(fs::exists(paths.intent.string() + ".damaged")) << "the rewritten intent was not set aside";
        // The quit waits for the clean-up's end, and for whatever it started.
        ASSERT_EQ(command("quit"), "ok");
        EXPECT_EQ(gui_->finish(), 0);
        gui_.reset();
        EXPECT_EQ(host_records().size(), hosts_before) << "a host was started for a connection nobody asked for";
        const json intent = json::parse(read_text(runtime_state_store::runtime_state_paths().value().intent));
        EXPECT_EQ(intent.value("desiredRunning", true), false) << intent.dump();
    } else {
        plant(row.forged);
        ASSERT_EQ(command("connect tun global " + link_), "ok");
        const std::uint64_t r = intent_revision();
        ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r)) << snapshot_text();
        ASSERT_EQ(command("disconnect"), "ok");
        ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, r + 1)) << snapshot_text();
        ASSERT_TRUE(wait_hosts_gone());
    }

    EXPECT_EQ(picture(), before);
    EXPECT_TRUE(other.running());
    auto left = residues();
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
}

INSTANTIATE_TEST_SUITE_P(
    Records, ForgedRecord,
    ::testing::Values(ForgedRow{"KillSwitchJournalNamingOtherFilters", Forged::KillSwitchJournalNamingOtherFilters},
                      ForgedRow{"KernelConfigNamingThePhysicalAdapter", Forged::KernelConfigNamingThePhysicalAdapter},
                      ForgedRow{"LegacyKernelConfigNamingOtherAdapter", Forged::LegacyKernelConfigNamingOtherAdapter},
                      ForgedRow{"SnapshotConnectedWithoutAHost", Forged::SnapshotConnectedWithoutAHost},
                      ForgedRow{"IntentPastTheSnapshotWithoutAHost", Forged::IntentPastTheSnapshotWithoutAHost}),
    [](const ::testing::TestParamInfo<ForgedRow>& info) { return info.param.name; });

}  // namespace
}  // namespace pyrrox::runtime_host
