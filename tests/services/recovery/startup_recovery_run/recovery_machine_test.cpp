// Startup recovery with the real services on a simulated machine, one machine
// state before each run: what the report, the ledger, the settings and the
// intent say afterwards.
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "foundation/timestamp.h"
#include "platform/registry.h"
#include "services/recovery/recovery_records/startup_classification.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/common/settings/settings_store.h"
#include "services/state/startup_recovery/auto_recovery.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "services/state/startup_recovery/ledger.h"
#include "services/recovery/startup_recovery_run/recovery_entry.h"
#include "services/recovery/startup_recovery_run/recovery_events.h"
#include "services/recovery/startup_recovery_run/report_loader.h"
#include "services/network/system_proxy/internet_settings.h"
#include "support/background_process.h"
#include "support/fake_time.h"
#include "support/processes.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"
#include "support/v2ray_peer.h"
#include "services/network/system_proxy/proxy_values.h"
#include "support/build_paths.h"

namespace pyrrox::startup_recovery_run {
namespace {

using namespace std::chrono_literals;
using recovery_records::StartupRecoveryReport;
using startup_recovery::StartupRecoveryStatus;

// A user's machine has its Internet Settings, proxy off (a fresh simulated one has Windows' defaults too).
void user_proxy_off() {
    // ASSERT_TRUE returns from this helper only: on a failed write the calling test carries on
    // with the failure recorded.
    auto set = platform::registry_set_value(platform::RegistryHive::CurrentUser, system_proxy::kInternetSettingsKey,
                                            "ProxyEnable", platform::RegistryValue::of_dword(0));
    ASSERT_TRUE(set) << set.error();
}

// One fake clock serves as both time arguments, so waits move it without real delay and expected
// times can be worked out from it afterwards. The kernel state is new for each call, as in a
// process that has launched nothing yet.
StartupRecoveryReport enter(testing::FakeTime& time) {
    kernel_process::KernelProcessState kernel;
    return enter_startup_recovery(kernel, std::nullopt, StartupRecoveryServices::real(time, time));
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += t + "\n";
    return out;
}

// Reads the ledger back from disk, not from the run's memory. If it cannot be parsed, the failure
// is recorded and a default ledger returned, so the caller's checks go on without touching a
// missing value.
startup_recovery::StartupRecoveryLedger stored_ledger() {
    auto ledger = startup_recovery::parse_startup_recovery_ledger();
    EXPECT_TRUE(ledger) << ledger.error();
    return ledger ? *ledger : startup_recovery::StartupRecoveryLedger{};
}

std::string ledger_path() { return startup_recovery::startup_recovery_ledger_path().value().string(); }
std::string report_path() { return recovery_records::startup_recovery_report_path().value().string(); }

TEST(StartupRecoveryOnAMachine, AFreshMachineComesOutCleanAndAllowsRequests) {
    testing::TempMachine machine;
    user_proxy_off();
    testing::FakeTime time;
    auto report = enter(time);

    EXPECT_EQ(report.status, StartupRecoveryStatus::Clean) << joined(report.errors);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_TRUE(report.allow_auto_recovery);
    EXPECT_TRUE(report.network_requests_allowed);
    EXPECT_FALSE(report.final_verification);
    // With no ledger on disk the revision counts from 0, so the first run is 1. The attempt count
    // is raised at the start and put back to 0 by the clean end, so 0 does not mean that nothing
    // ran.
    EXPECT_EQ(report.recovery_revision, 1u);
    EXPECT_EQ(report.recovery_attempt, 0u);

    auto ledger = stored_ledger();
    EXPECT_EQ(ledger.recovery_revision, 1u);
    EXPECT_EQ(ledger.attempt_count, 0u);
    EXPECT_TRUE(ledger.baseline_verified);
    EXPECT_EQ(ledger.last_status, StartupRecoveryStatus::Clean);
    // The file must match the report's own file text byte for byte, and the loader must get an
    // equal report back from it. Together they tie the writer and the reader to one format.
    EXPECT_EQ(testing::read_file(report_path()), report.file_text());
    EXPECT_EQ(load_startup_recovery_report().serialize(), report.serialize());
}

// The client's own managed proxy without a lease points at a port nothing
// serves: recovery turns it off and comes out clean. Only one it cannot turn
// off is the ownerless residue, kept.
TEST(StartupRecoveryOnAMachine, ManagedProxyValuesWithoutALeaseAreTurnedOffOrElseResidue) {
    for (bool turn_off_fails : {false, true}) {
        SCOPED_TRACE(turn_off_fails ? "the turn-off fails" : "turned off");
        testing::TempMachine machine;
        user_proxy_off();
        // Put in place as the client does, which also turns automatic detection off.
        ASSERT_TRUE(system_proxy::apply_managed_proxy_values(22109));
        if (turn_off_fails) {
            // The fault names a single value, so other registry writes still succeed. It is added
            // after the managed values are applied, since applying them writes ProxyEnable too and
            // would fail on it.
            platform::sim::FaultSpec spec;
            spec.call = "RegSetValueExW";
            spec.status = 5;
            spec.key = std::string("HKCU\\") + system_proxy::kInternetSettingsKey + "\\ProxyEnable";
            ASSERT_TRUE(platform::sim::add_fault(spec));
        }
        testing::FakeTime time;
        auto report = enter(time);
        auto proxy = system_proxy::read_system_proxy_settings();
        ASSERT_TRUE(proxy);
        if (!turn_off_fails) {
            EXPECT_EQ(report.status, StartupRecoveryStatus::Clean) << joined(report.errors);
            EXPECT_FALSE(report.ownerless_system_proxy);
            EXPECT_FALSE(proxy->enabled);
            // Clearing the enable flag alone is not enough: the server entry has to be gone as
            // well.
            EXPECT_FALSE(proxy->server);
            continue;
        }
        EXPECT_EQ(report.status, StartupRecoveryStatus::Residue) << joined(report.errors);
        EXPECT_TRUE(report.ownerless_system_proxy);
        ASSERT_FALSE(report.errors.empty());
        // The ownerless text is looked for at the end, which leaves room for texts about the
        // failed turn-off before it.
        EXPECT_EQ(report.errors.back(), recovery_records::kOwnerlessSystemProxy);
        // Residue does not block requests. The verdict asks for another attempt, while the user
        // keeps the network.
        EXPECT_TRUE(report.network_requests_allowed);
        // The first unclean run in a row gets a delay of 1000 ms. The clock is read after the run,
        // which works because nothing has moved it since the ledger was finished.
        EXPECT_EQ(stored_ledger().next_retry_at_ms, startup_recovery::unix_millis(time.wall_now()) + 1000);
        EXPECT_TRUE(system_proxy::is_managed_proxy_active(*proxy));
    }
}

TEST(StartupRecoveryOnAMachine, TheKillSwitchGoesOffInTheSettingsAndTheIntent) {
    testing::TempMachine machine;
    user_proxy_off();
    // The two revisions start apart, 4 for the settings and 6 for the intent, so a mix-up would
    // show. Turning the switch off saves each once, giving 5 and 7, and the intent's
    // settings_revision has to follow from 4 to 5.
    settings::SettingsSnapshot settings;
    settings.revision = 4;
    settings.settings.kill_switch_enabled = true;
    // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
    // before the run reads it.
    std::ofstream(settings::settings_file_path().value(), std::ios::binary) << settings.to_file_text();
    runtime_state::RuntimeIntentV2 intent;
    intent.revision = 6;
    intent.kill_switch_enabled = true;
    intent.settings_revision = 4;
    intent.updated_at = "2025-01-01T00:00:00+00:00";
    auto paths = runtime_state_store::runtime_state_paths();
    ASSERT_TRUE(paths);
    ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths->intent, intent));
    testing::FakeTime time;
    auto report = enter(time);

    EXPECT_TRUE(report.errors.empty()) << joined(report.errors);
    auto saved = settings::load_app_settings();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->revision, 5u);
    EXPECT_FALSE(saved->settings.kill_switch_enabled);
    auto after = runtime_state_store::prepare_runtime_state_dir();
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->revision, 7u);
    EXPECT_FALSE(after->kill_switch_enabled);
    EXPECT_EQ(after->settings_revision, 5u);
    // The switch is turned off before the run first reads the intent. Both reads therefore see 7,
    // and the run's own write is not taken for a change made by somebody else.
    EXPECT_EQ(report.observed_intent_revision, 7u);
    EXPECT_FALSE(report.intent_changed_during_recovery);
}

TEST(StartupRecoveryOnAMachine, AnUnreadableLedgerIsReplacedAtTheEnd) {
    testing::TempMachine machine;
    user_proxy_off();
    // The object is never closed, so parsing fails although the revision in it is readable to the
    // eye.
    std::ofstream(ledger_path(), std::ios::binary) << "{\"recoveryRevision\": 4,";
    testing::FakeTime time;
    auto report = enter(time);

    ASSERT_FALSE(report.errors.empty());
    // rfind with position 0 tests for a prefix. The rest of the text comes from the parser and is
    // left open.
    EXPECT_EQ(report.errors[0].rfind("recovery-ledger-start: ", 0), 0u) << report.errors[0];
    EXPECT_EQ(report.status, StartupRecoveryStatus::Limited);
    auto ledger = stored_ledger();
    // Nothing is salvaged from the broken text: the 4 in it is dropped and the replacement starts
    // from defaults. The revision stays 0 because the start mark failed, while this run still
    // counts as attempt 1 and so gets the 1000 ms delay.
    EXPECT_EQ(ledger.recovery_revision, 0u);
    EXPECT_EQ(ledger.attempt_count, 1u);
    EXPECT_EQ(ledger.next_retry_at_ms, startup_recovery::unix_millis(time.wall_now()) + 1000);
    EXPECT_EQ(ledger.last_status, StartupRecoveryStatus::Limited);
}

// Copies events in the order they arrive and reports success for each, so the tests using it see
// the run's own outcome with no sink error mixed in.
struct MachineEventSink final : ApplicationEventSink {
    std::vector<std::pair<std::string, std::string>> events;
    Result<void> emit(std::string_view event, std::string_view payload) override {
        events.emplace_back(event, payload);
        return success();
    }
};

TEST(StartupRecoveryOnAMachine, ACoordinatorHeldElsewhereLeavesTheLedgerAndDeniesRequests) {
    testing::TempMachine machine;
    user_proxy_off();
    // A readable ledger with just two fields, compared as raw text afterwards. Even a rewrite that
    // kept the values would show, since it would be laid out differently or hold more fields.
    const std::string ledger_text = "{\"recoveryRevision\": 4, \"autoAttemptCount\": 1}\n";
    std::ofstream(ledger_path(), std::ios::binary) << ledger_text;
    const auto active = std::filesystem::path(ledger_path()).parent_path() / "startup-recovery-active.lock";
    // The lock is taken in the test's own process, yet it shuts out the run, which opens the file
    // for itself. It has to stay in scope until the run has given up.
    auto other = platform::lock_file_blocking(active);
    ASSERT_TRUE(other);
    testing::FakeTime time;
    MachineEventSink sink;
    kernel_process::KernelProcessState kernel;
    run_startup_recovery_and_notify(kernel, sink, StartupRecoveryServices::real(time, time));

    // The re-arm and the entry each waited their 30 s for the coordinator.
    EXPECT_EQ(time.elapsed(), 60s);
    EXPECT_EQ(testing::read_file(ledger_path()), ledger_text);
    auto report = load_startup_recovery_report();
    EXPECT_EQ(report.status, StartupRecoveryStatus::Limited);
    EXPECT_FALSE(report.network_requests_allowed);
    // Exactly one error: the run's steps were not entered, so none of them could add a text of its
    // own.
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0].rfind("startup recovery lock timeout: ", 0), 0u) << report.errors[0];
    EXPECT_EQ(report.baseline_failure_reason, report.errors[0]);
    EXPECT_EQ(testing::read_file(report_path()), report.file_text());
    ASSERT_EQ(sink.events.size(), 2u);
    // The report compared here was loaded from disk, so this also shows that the stored report and
    // the one sent to the window agree.
    EXPECT_EQ(sink.events[0], std::make_pair(std::string("startup-recovery-updated"), report.serialize()));
    EXPECT_EQ(sink.events[1], std::make_pair(std::string("baseline-recovery-limited"), report.serialize()));
}

// A link at the client's folder or at its sing-box folder, planted before the
// window starts or while it runs: the window's own recovery (the start-up
// run, which the start-up gate's "Recover network" and the offline window's
// "Retry" run again) sets it aside and names it, as the command line's repair
// does, and allows requests again. Without elevation nothing is moved.
TEST(StartupRecoveryOnAMachine, ALinkAtTheClientsFoldersIsSetAsideAndNamedByAnElevatedRun) {
    for (const bool inner : {false, true}) {
        for (const bool elevated : {true, false}) {
            SCOPED_TRACE(std::string(inner ? "sing-box" : "pyrrox-desktop") + (elevated ? ", elevated" : ""));
            testing::TempMachine machine;
            user_proxy_off();
            // Optional, so that elevation is set up in the elevated cases alone. It is declared
            // outside the if to last through the run and the checks, to the end of this iteration.
            std::optional<testing::ElevatedHere> here;
            if (elevated) here.emplace(machine);
            // The link's target lies outside the client's folders and holds one file. A write that
            // went through the link would leave a second entry there, which the count at the end
            // would catch.
            const std::filesystem::path outside = machine.root() / "outside";
            std::filesystem::create_directories(outside);
            std::ofstream(outside / "kept.json") << "{}";
            const std::filesystem::path client = machine.roaming_app_data() / "pyrrox-desktop";
            const std::filesystem::path at = inner ? client / "sing-box" : client;
            // For the sing-box case this makes the client's folder a real directory, so the link
            // sits one level further in. For the other case only the folder above the client's is
            // needed, and the link takes the client's own name.
            std::filesystem::create_directories(at.parent_path());
            std::filesystem::create_directory_symlink(outside, at);

            testing::FakeTime time;
            MachineEventSink sink;
            kernel_process::KernelProcessState kernel;
            run_startup_recovery_and_notify(kernel, sink, StartupRecoveryServices::real(time, time));
            auto report = load_startup_recovery_report();
            const std::string aside = at.string() + ".damaged";
            bool named = false;
            for (const auto& warning : report.warnings) {
                // Both the resolution and the wording have to match within one warning, and the
                // text must give the old and the new path. Unelevated, the same loop has to find
                // no such warning.
                named = named || (warning.resolution == "unusable-file-set-aside" &&
                                  warning.detail.find(at.string() + " set aside as " + aside) != std::string::npos);
            }
            EXPECT_EQ(named, elevated) << report.serialize();
            // is_symlink looks at the link itself, so this shows that the link was renamed, not
            // that its target was moved or copied.
            EXPECT_EQ(std::filesystem::is_symlink(aside), elevated);
            if (elevated) {
                EXPECT_EQ(std::filesystem::read_symlink(aside), outside);
                EXPECT_TRUE(report.network_requests_allowed) << report.serialize();
                // is_directory follows links and would accept one that is still in place. The
                // second check makes sure that a real directory now stands under the old name.
                EXPECT_TRUE(std::filesystem::is_directory(at) && !std::filesystem::is_symlink(at));
            }
            // Nothing is written through the link.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), std::filesystem::directory_iterator()),
                      1);
        }
    }
}

TEST(StartupRecoveryOnAMachine, TwoProcessesAtOnceRunOneAfterTheOtherAndBothLoadTheLaterReport) {
    testing::TempMachine machine;
    user_proxy_off();
    const auto probe = testing::helper_executable("startup_recovery_probe");
    // Both probes are started before either is read, so their runs can overlap and have to queue
    // for the coordinator.
    testing::PipedProcess first(probe, {}, machine.environment());
    testing::PipedProcess second(probe, {}, machine.environment());
    std::vector<std::string> revisions{first.read_line(), second.read_line()};
    // Which process gets the coordinator first is not fixed, so the pair is sorted. Revisions 1
    // and 2 show that the second run built on the ledger the first had finished; two runs reading
    // the same start would both give 1.
    std::sort(revisions.begin(), revisions.end());
    EXPECT_EQ(revisions, (std::vector<std::string>{"1", "2"}));
    // The empty line lets a probe go on to load the stored report. It is sent after both revisions
    // have been read, so both runs are over by then and neither probe can load the earlier report.
    first.write_line("");
    second.write_line("");
    EXPECT_EQ(first.read_line(), "2");
    EXPECT_EQ(second.read_line(), "2");
    EXPECT_EQ(first.finish(), 0);
    EXPECT_EQ(second.finish(), 0);
    EXPECT_EQ(stored_ledger().recovery_revision, 2u);
}

// Launches the kernel in a probe process and kills it there, as a crash would
// leave it; the probe runs elevated (a TUN launch asks for it).
void launch_and_kill(const testing::TempMachine& machine, std::uint16_t node_port, const std::string& type) {
    // The arguments are the build folder, the port of the node and the kind of launch. The
    // assertions below end just this helper, so callers check for themselves that the crash left
    // something behind before they run the recovery.
    auto result = testing::run_process(testing::helper_executable("kernel_crash_probe"),
                                       {testing::build_dir().string(), std::to_string(node_port), type},
                                       machine.elevated_environment());
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    ASSERT_EQ(result.out, "killed\n") << result.err;
}

TEST(StartupRecoveryOnAMachine, AKilledProxyKernelsSystemProxyIsGivenBackToTheUser) {
    testing::TempMachine machine;
    system_proxy::proxy_values::set_user_values();
    // Taken before the launch, since the launch overwrites these values. The same full set is
    // compared after the recovery.
    const auto user_values = system_proxy::read_internet_settings().value();
    launch_and_kill(machine, 1, "proxy");
    // These two check the starting point: managed values active and a lease on disk. Without them
    // the test could pass on a machine where there was nothing to give back.
    ASSERT_TRUE(system_proxy::is_managed_proxy_active(system_proxy::read_system_proxy_settings().value()));
    ASSERT_TRUE(system_proxy::read_system_proxy_lease().value());
    testing::FakeTime time;
    auto report = enter(time);

    EXPECT_EQ(report.status, StartupRecoveryStatus::Clean) << joined(report.errors);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(system_proxy::read_internet_settings().value(), user_values);
    auto lease = system_proxy::read_system_proxy_lease();
    ASSERT_TRUE(lease) << lease.error();
    // The lease has to be readable and absent. The outer result covers a read error, the inner
    // optional a lease that is still there.
    EXPECT_FALSE(lease->has_value());
}

// The own TUN adapter's addresses, DNS servers and routes as the simulated
// machine holds them.
struct TunLeftovers {
    // index has a meaning only when adapter is true; with no adapter found it keeps its 0.
    bool adapter = false;
    std::uint32_t index = 0;
    std::vector<std::string> addresses;
    std::size_t dns_servers = 0;
    std::size_t routes = 0;
};

TunLeftovers tun_leftovers() {
    auto network = platform::sim::read_network().value();
    TunLeftovers out;
    // The adapters are gone through first, because addresses and routes name their adapter by
    // index alone and that index is learned here.
    for (const auto& a : network["adapters"]) {
        // Each launch names its adapter "Pyrrox TUN-<pid>-<n>".
        if (a["alias"].get<std::string>().rfind("Pyrrox TUN", 0) != 0) continue;
        out.adapter = true;
        out.index = a["index"].get<std::uint32_t>();
        if (a.contains("dns")) {
            // The "dns" entry holds several lists of servers, so their sizes are added up. An
            // adapter without the entry adds nothing.
            for (const auto& servers : a["dns"]) out.dns_servers += servers.size();
        }
    }
    for (const auto& u : network["unicast"]) {
        // The adapter flag is needed beside the index. Without it, an entry lacking an index would
        // read as 0 and match the 0 that index holds when no adapter was found.
        if (out.adapter && u.value("index", 0u) == out.index) out.addresses.push_back(u["address"]);
    }
    // A machine description without "routes" counts as one with no routes, where plain indexing
    // would give no array to go through.
    for (const auto& r : network.value("routes", nlohmann::json::array())) {
        if (out.adapter && r.value("index", 0u) == out.index) ++out.routes;
    }
    return out;
}

// The driver keeps a killed kernel's adapter: the recovery removes it whole,
// with its addresses, DNS servers and routes.
TEST(StartupRecoveryOnAMachine, AKilledTunKernelOnAMachineKeepingItsAdapterLeavesNoAdapter) {
    testing::TempMachine machine;
    user_proxy_off();
    // This has to come before the launch, so that the simulated machine keeps the adapter when the
    // probe process dies. Otherwise there might be nothing left for the recovery to remove.
    testing::edit_network([](nlohmann::json& network) { network["tunAdapterLifetime"] = "persistent"; });
    testing::TempDir dir;
    // The TUN launch gets the port of a real peer, which lives in this scope for as long as the
    // kernel runs.
    testing::V2rayPeer peer(dir, testing::V2rayOptions{});
    launch_and_kill(machine, peer.port(), "tun");
    auto before = tun_leftovers();
    // All four kinds of leftovers must exist before the recovery, or the zeros checked afterwards
    // would prove nothing.
    ASSERT_TRUE(before.adapter);
    ASSERT_FALSE(before.addresses.empty());
    ASSERT_GT(before.dns_servers, 0u);
    ASSERT_GT(before.routes, 0u);
    testing::FakeTime time;
    auto report = enter(time);

    EXPECT_EQ(report.status, StartupRecoveryStatus::Clean) << joined(report.errors);
    auto after = tun_leftovers();
    EXPECT_FALSE(after.adapter);
    EXPECT_TRUE(after.addresses.empty()) << ::testing::PrintToString(after.addresses);
    EXPECT_EQ(after.dns_servers, 0u);
    EXPECT_EQ(after.routes, 0u);
    // Besides the simulated machine's own data, the program's detector is asked. It has to succeed
    // and to answer no, two separate checks.
    auto residue = windows_tun_recovery::detect_tun_adapter_residue();
    ASSERT_TRUE(residue) << residue.error();
    EXPECT_FALSE(*residue);
}

}  // namespace
}  // namespace pyrrox::startup_recovery_run
