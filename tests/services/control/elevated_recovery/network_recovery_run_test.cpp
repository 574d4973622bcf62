// The network recovery run against doubles of every machine service and the
// real runtime state files of a temporary machine, on the injected clock: one
// table of outcomes, then the waits that involve a runtime host.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>
#include <map>

#include "foundation/atomic_file.h"
#include "platform/child_process.h"
#include "platform/file_security.h"
#include "platform/process.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/control/elevated_recovery/installation_recovery.h"
#include "services/control/elevated_recovery/network_recovery_run.h"
#include "services/control/elevated_recovery/recovery_outcome_file.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/runtime/runtime_host/host_launch.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/recovery/startup_recovery_run/recovery_doubles.h"
#include "support/fake_time.h"
#include "support/running_copy.h"
#include "support/temp_machine.h"

namespace pyrrox::elevated_recovery {
namespace {

using kernel_launch::StartupCleanupError;
using kernel_launch::StartupCleanupStep;
using runtime_host_presence::RuntimeHostOwnerState;
using startup_recovery_run::test::complete_health;
using startup_recovery_run::test::complete_readback;
using startup_recovery_run::test::ready_routes;
using startup_recovery_run::test::sound_dns;

// The identity of the simulated runtime host. The marker gives the pid, and the process lookup
// knows this pid alone and answers with the creation time below.
constexpr std::uint32_t kHostPid = 4242;
constexpr std::uint64_t kHostCreated = 1234567;

// A sound machine with nothing left behind and no runtime host; the state files
// are the temporary machine's own. Every machine call is noted in order.
struct RecoveryDoubles {
    // Serves as both time arguments of the services, so waits take no real time and a test can
    // read how long they would have lasted.
    testing::FakeTime time;
    // The services that call note() add a word here when they are asked, which lets a test check
    // both the order of the steps and that a step was not reached.
    std::vector<std::string> calls;

    // Elevated unless a test says otherwise; without it the action layer takes the path through
    // the elevated copy.
    bool admin = true;
    // The runtime host: its marker names it while `host_marker` holds, its
    // process runs while `host_running` holds, the owner mutex is held while
    // either does.
    bool host_marker = false;
    // Apart from the marker on purpose of the waits: a host may have ended while its marker still
    // stands, and the owner mutex then still counts as held.
    bool host_running = false;

    // What the start-up clean-up reports. Empty means that every step went well, and then the run
    // needs no final read-back.
    std::vector<StartupCleanupError> cleanup;
    Result<void> proxy_retry = success();
    Result<system_route::RouteClearResult> routes = system_route::RouteClearResult{};
    bool journal = false;
    // Two answers for one probe: the first holds until a clear has succeeded, the second from then
    // on.
    Result<kill_switch_cleanup::WfpPolicyPresence> wfp_before = kill_switch_cleanup::WfpPolicyPresence{};
    Result<kill_switch_cleanup::WfpPolicyPresence> wfp_after = kill_switch_cleanup::WfpPolicyPresence{};
    bool wfp_cleared = false;
    Result<void> wfp_clear = success();
    Result<system_route::PhysicalRouteBaseline> baseline = ready_routes();
    Result<windows_tun_recovery::NativePhysicalDnsBaseline> dns = sound_dns();
    recovery_records::FinalReadback readback = complete_readback();
    // Unset until the read-back is asked for, so it also tells whether that happened.
    std::optional<recovery_records::ResidueCheckOptions> readback_options;
    json::Value health = complete_health();
    kernel_process::TcpListeners listeners;
    system_proxy::SystemProxyState proxy;
    // When set, the tombstone fails with this text before anything is written.
    std::optional<std::string> tombstone_fails;
    bool tun_residue = false;
    // What the clean-up set aside (or could not), as it keeps it for the answer.
    std::vector<kernel_launch::SetAsideNote> set_aside;

    // Starts from the real services and replaces those that would touch the machine. The
    // replacements hold a pointer to this object and read its fields when called, so a test may
    // change a field after this call or during a wait, but the object must stay in place and
    // outlive the services. A service not replaced here stays the real one, and tests that reach
    // such a service put in their own.
    NetworkRecoveryServices services() {
        NetworkRecoveryServices s = NetworkRecoveryServices::real(time, time);
        auto note = [this](const char* call) { calls.emplace_back(call); };
        // Not noted in calls, like the other replacements without note(), so the expected
        // sequences do not list it.
        s.is_running_as_admin = [this]() -> Result<bool> { return admin; };
        s.probe_runtime_host_marker = [this, note]() -> Result<std::optional<std::uint32_t>> {
            note("marker");
            if (host_marker) return std::optional<std::uint32_t>{kHostPid};
            return std::optional<std::uint32_t>{};
        };
        s.read_running_process_identity =
            [this](std::uint32_t pid) -> Result<std::optional<kernel_process::ProcessIdentity>> {
            // Any other pid, and the host's own once it has stopped, is answered with an empty
            // optional: no such process, which is not a failure.
            if (pid != kHostPid || !host_running) return std::optional<kernel_process::ProcessIdentity>{};
            return std::optional<kernel_process::ProcessIdentity>{
                kernel_process::ProcessIdentity{"C:\\Program Files\\Pyrrox\\pyrrox.exe", kHostCreated}};
        };
        s.probe_host_owner = [this]() -> Result<RuntimeHostOwnerState> {
            // Held while either sign of the host is left, so a wait on the owner ends after both
            // are gone.
            return host_marker || host_running ? RuntimeHostOwnerState::Held : RuntimeHostOwnerState::Available;
        };
        s.startup_cleanup = [this, note](kernel_process::KernelProcessState&, const std::optional<platform::Path>&) {
            note("cleanup");
            return cleanup;
        };
        s.clear_managed_system_proxy = [this, note] {
            note("proxy-retry");
            return proxy_retry;
        };
        s.clear_tun_routes_with_retry = [this, note] {
            note("routes");
            return routes;
        };
        s.route_state_file_exists = [this] { return journal; };
        s.probe_wfp_policy = [this, note] {
            note("wfp-probe");
            // The answer changes with a successful clear, so one double can show a sound machine
            // before it and filters left behind after it.
            return wfp_cleared ? wfp_after : wfp_before;
        };
        s.clear_wfp_policy_with_leases = [this, note] {
            note("wfp-clear");
            // A failed clear leaves this false, and later probes go on giving the answer from
            // before.
            wfp_cleared = wfp_clear.ok();
            return wfp_clear;
        };
        s.discover_physical_baseline = [this, note] {
            note("baseline");
            return baseline;
        };
        s.observe_dns_baseline = [this] { return dns; };
        s.detect_tun_adapter_residue = [this]() -> Result<bool> { return tun_residue; };
        // Hands the notes over once and leaves the list empty, so a second request in the same run
        // would not name them twice.
        s.take_set_aside_notes = [this] { return std::exchange(set_aside, {}); };
        s.verify_residue = [this, note](kernel_process::KernelProcessState&, const std::optional<platform::Path>&,
                                        std::uint64_t, const recovery_records::ResidueCheckOptions& options) {
            note("readback");
            // Kept so that a test can check what the run demanded of the read-back.
            readback_options = options;
            return readback;
        };
        s.check_kernel_health = [this, note](kernel_process::KernelProcessState&, const std::optional<platform::Path>&) {
            note("health");
            return health;
        };
        s.list_tcp_listeners = [this]() -> Result<kernel_process::TcpListeners> { return listeners; };
        s.read_system_proxy = [this]() -> Result<system_proxy::SystemProxyState> { return proxy; };
        s.observe_legacy_route_preservations = [] { return json::Value::parse(R"({"checked":true,"present":false})"); };
        // Copied out before the member is replaced. Calling the member from inside its own
        // replacement would call the replacement again without end.
        auto real_tombstone = s.persist_clear_tombstone;
        s.persist_clear_tombstone = [this, note, real_tombstone](std::uint64_t expected) -> Result<std::uint64_t> {
            note("tombstone");
            // Fails ahead of the real write, so the state files keep the stopped intent.
            if (tombstone_fails) return fail(*tombstone_fails);
            // The real write goes to the temporary machine's files, which is why revisions can be
            // read back after a run.
            return real_tombstone(expected);
        };
        // Reports success without clearing anything. What the starter then says depends on what
        // the other doubles let it see.
        s.launch_elevated_network_recovery = [note](const ElevatedRecoveryRequest&) -> Result<void> {
            note("elevated-child");
            return success();
        };
        return s;
    }
};

// Reads the revision from disk. A failed load marks the test as failed and gives 0, so the caller
// carries on instead of reading an absent state.
std::uint64_t stored_intent_revision() {
    auto state = runtime_state_store::load_runtime_state();
    EXPECT_TRUE(state) << state.error();
    return state ? state->intent_revision : 0;
}

// Writes the intent on disk again at the next revision, running: a connect.
void stage_connect() {
    // The files are read and written inside one locked update, so the new revision follows from
    // the one that is on disk at that moment.
    auto written = runtime_state_store::update_runtime_state(
        [](runtime_state_store::LockedRuntimeState& locked) -> Result<void> {
            auto intent = locked.files().intent;
            // Exactly one step: an intent at revision 1 becomes 2, and a run that expects 1 can
            // see that someone else has written.
            intent.revision += 1;
            intent.desired_running = true;
            return runtime_state_store::write_runtime_intent(locked.paths().intent, intent);
        });
    // An ASSERT in a helper leaves the helper alone; the test that called it goes on, marked as
    // failed.
    ASSERT_TRUE(written) << written.error();
}

// The host's side of a stop: the snapshot shows the intent's revision applied, off.
void acknowledge_stop() {
    auto written = runtime_state_store::update_runtime_state(
        [](runtime_state_store::LockedRuntimeState& locked) -> Result<void> {
            auto snapshot = locked.files().snapshot;
            // Takes over whatever revision the intent has now. Called before a run it acknowledges
            // the old revision, called during a wait the stop that the run has just written.
            snapshot.applied_intent_revision = locked.files().intent.revision;
            snapshot.session_active = false;
            snapshot.runtime_status = runtime_state::RuntimeStatus::Off;
            // A stopped session has no start times, so both are emptied together with the status.
            snapshot.started_at.reset();
            snapshot.connection_started_at.reset();
            return runtime_state_store::write_runtime_snapshot(locked.paths().snapshot, snapshot);
        });
    ASSERT_TRUE(written) << written.error();
}

// The message comes first in the error's fields, the step second, while the arguments here are the
// other way round.
StartupCleanupError cleanup_warning(StartupCleanupStep step, const char* message) { return {message, step}; }

// One row of the table: how the doubles are set up, then either the error the run must fail with
// or the result it must return. Rows with an error leave success, message and check without
// effect, because the test returns before it looks at them.
struct OutcomeCase {
    const char* name;
    // Applied to fresh doubles before the run, so a row states just what differs from a sound
    // machine.
    std::function<void(RecoveryDoubles&)> arrange;
    bool uninstall = false;
    // An error text (the run fails), or the result's success and message.
    std::optional<std::string> error;
    bool success = false;
    std::string message;
    // Gets the revision of the stopped intent. May be null, in which case success and message are
    // all that is checked.
    std::function<void(const RecoveryDoubles&, const NetworkRecoveryResult&, std::uint64_t recovery_revision)> check;
};

// GoogleTest finds this overload through the type's namespace and prints the row's name in a
// failure; without it the parameter would appear as raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

// The message of a full success, which several rows share.
const std::string kVerified = "managed processes exited; native route, DNS, TUN, port, proxy and WFP recovery verified";

std::vector<OutcomeCase> outcome_cases() {
    return {
        {"NoHostSkipsBothWaits", [](RecoveryDoubles&) {}, false, std::nullopt, true, kVerified,
         [](const RecoveryDoubles& d, const NetworkRecoveryResult& r, std::uint64_t revision) {
             // With no host on the machine neither wait pauses, not even once.
             EXPECT_TRUE(d.time.sleeps().empty());
             // The marker is asked for twice, once for the acknowledgement and once for the exit.
             // The rest is the order the run must keep: routes are cleared and the physical
             // baseline is found before the filters go, and the tombstone comes last, after
             // everything has been looked at. No "readback" appears because there was no warning
             // to settle.
             EXPECT_EQ(d.calls, (std::vector<std::string>{"marker", "marker", "cleanup", "routes", "baseline",
                                                          "wfp-clear", "wfp-probe", "health", "tombstone"}));
             EXPECT_TRUE(r.warnings.empty());
             ASSERT_TRUE(r.verification);
             EXPECT_TRUE((*r.verification)["finalReadback"].is_null());
             EXPECT_EQ((*r.verification)["physicalBaselineReady"], true);
             EXPECT_EQ((*r.verification)["offlineRetirement"], false);
             EXPECT_EQ((*r.verification)["runtimeResources"], complete_health());
             EXPECT_EQ((*r.verification)["legacyRouteCompatibility"]["checked"], true);
             EXPECT_TRUE(r.routes.clear_attempted);
             // Off at the tombstone's revision, one after the stopped intent.
             EXPECT_EQ(r.runtime.intent_revision, revision + 1);
             EXPECT_EQ(r.runtime.applied_intent_revision, revision + 1);
             EXPECT_EQ(r.runtime.runtime_status, runtime_state::RuntimeStatus::Off);
             // Read from disk, so the result and the stored state are shown to agree.
             EXPECT_EQ(stored_intent_revision(), revision + 1);
         }},
        {"JournalLeftKeepsTheFilters",
         [](RecoveryDoubles& d) {
             // One route left together with its failure. The message is built from the failure:
             // its target, a colon and its text.
             system_route::RouteClearResult partial;
             partial.remaining = {"0.0.0.0/1 via 10.0.0.1"};
             partial.failures = {{"0.0.0.0/1", "element not found"}};
             d.routes = partial;
             // The journal still on disk marks the route clear as unfinished, which stops the run
             // ahead of the filters.
             d.journal = true;
         },
         false, std::nullopt, false, "route recovery incomplete; WFP remains enabled: 0.0.0.0/1: element not found",
         [](const RecoveryDoubles& d, const NetworkRecoveryResult& r, std::uint64_t revision) {
             // The filters must stay in force while routes are left over, so the clear may not
             // even be tried, and without it there is no Off to publish.
             EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "wfp-clear"), 0);
             EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "tombstone"), 0);
             ASSERT_TRUE(r.routes.result);
             // The partial result still reaches the caller, who can see which route is left.
             EXPECT_EQ(r.routes.result->remaining.size(), 1u);
             EXPECT_FALSE(r.verification);
             EXPECT_EQ(stored_intent_revision(), revision);  // the stopped intent stays
         }},
        {"WfpClearFailing", [](RecoveryDoubles& d) { d.wfp_clear = fail("FwpmEngineOpen0 failed status=0x00000005"); },
         false, std::nullopt, false, "route recovery completed but WFP clear failed: FwpmEngineOpen0 failed status=0x00000005",
         [](const RecoveryDoubles& d, const NetworkRecoveryResult& r, std::uint64_t) {
             // Off is not published while the filters may still be in force, though the routes are
             // already gone by then.
             EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "tombstone"), 0);
             EXPECT_TRUE(r.routes.result);
         }},
        {"FiltersStillSeen",
         [](RecoveryDoubles& d) {
             // Shown by the probe after the clear alone. The clear itself reports success here, so
             // its word is not enough and the probe decides.
             kill_switch_cleanup::WfpPolicyPresence left;
             left.managed_filter_count = 2;
             d.wfp_after = left;
         },
         false, std::nullopt, false, "WFP verification still reports managed filters after clear",
         [](const RecoveryDoubles&, const NetworkRecoveryResult& r, std::uint64_t) {
             EXPECT_EQ(r.wfp.managed_filter_count, 2u);
         }},
        {"HealthAndPortWarningsSettledByACompleteProof",
         [](RecoveryDoubles& d) {
             // Two warnings that a later look at the machine can disprove. The run answers them
             // with a full read-back instead of failing.
             d.cleanup = {cleanup_warning(StartupCleanupStep::HealthObservation, "health-observation: timed out"),
                          cleanup_warning(StartupCleanupStep::PortsRelease, "ports-release: 22109 still bound")};
         },
         false, std::nullopt, true, kVerified,
         [](const RecoveryDoubles& d, const NetworkRecoveryResult& r, std::uint64_t) {
             // Settled warnings are kept in the answer, in the clean-up's order, each with a
             // resolution that says how it was settled.
             ASSERT_EQ(r.warnings.size(), 2u);
             EXPECT_EQ(r.warnings[0].stage, StartupCleanupStep::HealthObservation);
             EXPECT_EQ(r.warnings[0].detail, "health-observation: timed out");
             EXPECT_EQ(r.warnings[1].resolution, "same-transaction-final-readback-verified");
             ASSERT_TRUE(d.readback_options);
             // An ordinary clear insists on a usable physical network; an offline baseline would
             // not do as proof.
             EXPECT_FALSE(d.readback_options->allow_offline_baseline);
             EXPECT_FALSE(d.readback_options->host_may_be_self);
             EXPECT_TRUE(d.readback_options->proxy_cleanup_verified);
             EXPECT_FALSE(d.readback_options->full_route_check);
             // The read-back's own observations replace the run's.
             EXPECT_EQ((*r.verification)["physicalRoutes"]["ipv4Gateway"], "10.9.9.9");
             EXPECT_EQ((*r.verification)["runtimeResources"]["fromReadback"], true);
             EXPECT_TRUE((*r.verification)["finalReadback"].is_object());
             // The read-back already brought the kernel's health, so the separate probe is not
             // asked.
             EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "health"), 0);
         }},
        {"IncompleteProofKeepsTheWarnings",
         [](RecoveryDoubles& d) {
             d.cleanup = {cleanup_warning(StartupCleanupStep::PortsRelease, "ports-release: 22109 still bound")};
             // A single part of the proof turned false is enough: the port warning stands and the
             // run fails. The expected text stops after "failed: " because the comparison looks at
             // the beginning alone.
             d.readback.proof.all_ports_clear = false;
         },
         false, "ports-release: 22109 still bound; complete final recovery verification failed: ", false, "",
         nullptr},
        {"CoreExitWarningIsFatal",
         [](RecoveryDoubles& d) {
             // The first warning could be settled by a read-back, the second could not, and one of
             // that kind ends the run. The error still names both, in the clean-up's order, joined
             // by a semicolon.
             d.cleanup = {cleanup_warning(StartupCleanupStep::HealthObservation, "health-observation: timed out"),
                          cleanup_warning(StartupCleanupStep::OrphanProcessCleanup,
                                          "orphan-process-cleanup: sing-box.exe did not stop")};
         },
         false, "health-observation: timed out; orphan-process-cleanup: sing-box.exe did not stop", false, "",
         nullptr},
        {"ProxyWarningRetryFailing",
         [](RecoveryDoubles& d) {
             // A proxy warning is answered by a second try at the proxy. When that fails too, the
             // error holds the first reason and the retry's own.
             d.cleanup = {cleanup_warning(StartupCleanupStep::SystemProxyCleanup, "system-proxy-cleanup: denied")};
             d.proxy_retry = fail("RegSetValueExW failed (os error 5)");
         },
         false, "system-proxy-cleanup: denied; system-proxy-retry: RegSetValueExW failed (os error 5)", false, "",
         nullptr},
        {"ManagedProxyLeft",
         [](RecoveryDoubles& d) {
             d.proxy.enabled = true;
             d.proxy.server = system_proxy::kManagedProxyServer;
             d.proxy.proxy_override = system_proxy::kManagedProxyBypass;
             d.proxy.proxy_override = "localhost;127.*;<local>";
             d.proxy.auto_detect = false;
         },
         false, "managed system proxy remains after recovery", false, "", nullptr},
        {"PortStillListening",
         [](RecoveryDoubles& d) { d.listeners.rows = {{"127.0.0.1", 999, 22110}}; },
         false, std::nullopt, false, kFreshReadbackResidue,
         [](const RecoveryDoubles& d, const NetworkRecoveryResult& r, std::uint64_t revision) {
             // The clean-up reported nothing here, so this warning comes from the run's own look
             // at the listeners. The row of address, pid 999 and port 22110 turns into the text
             // below.
             ASSERT_EQ(r.warnings.size(), 1u);
             EXPECT_EQ(r.warnings[0].stage, StartupCleanupStep::PortsRelease);
             EXPECT_EQ(r.warnings[0].detail, "kernel port 22110 still listened on by pid 999");
             EXPECT_EQ(r.warnings[0].resolution, kResidueSeen);
             EXPECT_TRUE(r.routes.result) << "the route clear's result is in the answer";
             EXPECT_FALSE(r.verification);
             // A port still in use means the machine is not clear, and so no Off may be published.
             EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "tombstone"), 0);
             EXPECT_EQ(stored_intent_revision(), revision);  // Off was not published
         }},
        // Under a race at the kernel configuration's name: what was set aside,
        // and every residue the read-back saw, each named once.
        {"EveryResidueSeenIsNamedWithWhatWasSetAside",
         [](RecoveryDoubles& d) {
             d.health = complete_health();
             // Each sign of a leftover is set at once: a running kernel process, a health check
             // that could not be made, listening ports and a TUN adapter. None may hide another.
             d.health["processRunning"] = true;
             d.health["managedCoreProcesses"] = json::Value::array(
                 {{{"pid", 77}, {"executablePath", "C:\\Program Files\\Pyrrox\\sing-box.exe"}}});
             d.health["health"]["checked"] = false;
             d.health["health"]["tunConfigurationError"] = "read sing-box-config.json: a link; refused";
             // Two of the three rows become warnings. Port 8080 is not one of the kernel's, so its
             // listener goes unmentioned.
             d.listeners.rows = {{"127.0.0.1", 77, 22108}, {"127.0.0.1", 78, 22109}, {"127.0.0.1", 79, 8080}};
             d.tun_residue = true;
             // The second note carries false and is reported as unusable-file-not-set-aside; the
             // first leaves that field at its default and is reported as set aside.
             d.set_aside = {{StartupCleanupStep::OrphanProcessCleanup,
                             "kernel configuration C:\\sing-box-config.json set aside as "
                             "C:\\sing-box-config.json.damaged-3 (a link)"},
                            {StartupCleanupStep::RouteCleanup, "route journal C:\\route-state.json: denied", false}};
         },
         false, std::nullopt, false, kFreshReadbackResidue,
         [](const RecoveryDoubles&, const NetworkRecoveryResult& r, std::uint64_t) {
             // Each warning is flattened to stage, detail and resolution, so one comparison covers
             // the content, the order and the absence of duplicates. Leftovers come first, the
             // set-aside notes after them.
             std::vector<std::string> named;
             for (const auto& w : r.warnings) {
                 named.push_back(std::string(json::enum_name(w.stage)) + " | " + w.detail + " | " + w.resolution);
             }
             EXPECT_EQ(named,
                       (std::vector<std::string>{
                           "coreExit | kernel process still running: pid 77 (C:\\Program Files\\Pyrrox\\sing-box.exe) | "
                           "fresh-readback-residue-seen",
                           "coreExit | kernel health not read: tunConfigurationError: read sing-box-config.json: a "
                           "link; refused | fresh-readback-residue-seen",
                           "portsRelease | kernel port 22108 still listened on by pid 77 | fresh-readback-residue-seen",
                           "portsRelease | kernel port 22109 still listened on by pid 78 | fresh-readback-residue-seen",
                           "tunCleanup | TUN adapter residue remains | fresh-readback-residue-seen",
                           "coreExit | kernel configuration C:\\sing-box-config.json set aside as "
                           "C:\\sing-box-config.json.damaged-3 (a link) | unusable-file-set-aside",
                           "routeCleanup | route journal C:\\route-state.json: denied | unusable-file-not-set-aside",
                       }));
             // The compact line a caller reads holds them with the route result.
             auto line = r.serialize();
             ASSERT_TRUE(line) << line.error();
             // Looks for the start of the routes object as text, which shows that the result is an
             // object there and not null.
             EXPECT_NE(line->find(R"("routes":{"journalPresent":false,"clearAttempted":true,"result":{)"),
                       std::string::npos)
                 << *line;
             EXPECT_NE(line->find("sing-box-config.json.damaged-3"), std::string::npos) << *line;
         }},
        {"BaselineIncomplete",
         [](RecoveryDoubles& d) {
             // A sound baseline with one error added, so the error alone is what makes it
             // incomplete. The quotes inside it must come out escaped in the message, and the
             // empty DNS list is printed as well.
             auto broken = ready_routes();
             broken.errors = {"no \"default\" route"};
             d.baseline = broken;
         },
         false, R"(physical baseline remains incomplete routes=["no \"default\" route"] dns=[])", false, "", nullptr},
        {"OfflineUninstall",
         [](RecoveryDoubles& d) {
             // No network at all: the checks were made and the journal is valid, but there is no
             // route to report. Together with the uninstall flag, which this row sets to true,
             // that is accepted as a success.
             system_route::PhysicalRouteBaseline offline;
             offline.checked = true;
             offline.route_journal_valid = true;
             offline.offline_retirement_safe = true;
             d.baseline = offline;
             // Checked and without adapters, which is a finding, in contrast to a check that was
             // not made.
             windows_tun_recovery::NativePhysicalDnsBaseline no_adapters;
             no_adapters.checked = true;
             d.dns = no_adapters;
         },
         true, std::nullopt, true,
         "managed network resources cleared for offline installation maintenance; physical network is unavailable, "
         "not verified usable",
         [](const RecoveryDoubles&, const NetworkRecoveryResult& r, std::uint64_t) {
             // The success is marked as an offline one, and the baseline is still reported as not
             // ready, so a caller cannot take it for a working network.
             EXPECT_EQ((*r.verification)["offlineRetirement"], true);
             EXPECT_EQ((*r.verification)["physicalBaselineReady"], false);
         }},
        {"TombstoneWriteFailing", [](RecoveryDoubles& d) { d.tombstone_fails = "write runtime intent failed"; },
         false, "write runtime intent failed", false, "",
         nullptr},
    };
}

// Carries the table's row as the test parameter; each row becomes a test of its own.
class RecoveryOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

// Runs one row from start to end: set up, run, then compare either the error or the result. The
// state files are real, so the revision on disk is evidence of how far the run came.
TEST_P(RecoveryOutcomes, EndAsTheRunDecides) {
    const OutcomeCase& c = GetParam();
    testing::TempMachine machine;
    RecoveryDoubles doubles;
    c.arrange(doubles);
    // Read before the run, because the run's first write already moves it on.
    const std::uint64_t before = stored_intent_revision();
    auto result = run_network_recovery(NetworkRecoveryAction::Clear, std::nullopt, c.uninstall, nullptr,
                                       doubles.services());
    // The run begins by writing a stopped intent, which takes the next revision. From before = 0
    // that is 1, and a committed clear then stands at 2.
    const std::uint64_t recovery_revision = before + 1;
    if (c.error) {
        ASSERT_FALSE(result) << "succeeded: " << (result ? result->message : "");
        // The beginning is compared, so a row may leave out a tail that depends on details of the
        // proof.
        EXPECT_TRUE(result.error().starts_with(*c.error)) << result.error();
        // Nothing published: the stopped intent stays.
        EXPECT_EQ(stored_intent_revision(), recovery_revision);
        return;
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->success, c.success);
    EXPECT_EQ(result->message, c.message);
    EXPECT_EQ(result->action, NetworkRecoveryAction::Clear);
    if (c.check) c.check(doubles, *result, recovery_revision);
}

// The row's name becomes part of the test's name, so GoogleTest requires it to be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, RecoveryOutcomes, ::testing::ValuesIn(outcome_cases()),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// A run that ends in a failure's line of text names what it set aside there.
TEST(RecoveryOutcomesNamed, AFailureNamesWhatTheCleanUpSetAside) {
    testing::TempMachine machine;
    RecoveryDoubles doubles;
    doubles.cleanup = {cleanup_warning(StartupCleanupStep::OrphanProcessCleanup,
                                       "orphan-process-cleanup: sing-box.exe did not stop")};
    // Handed over by the clean-up separately from its errors; the run has to collect it although
    // it ends in a failure.
    doubles.set_aside = {{StartupCleanupStep::OrphanProcessCleanup,
                          "selected node file C:\\node.json set aside as C:\\node.json.damaged (a folder)"}};
    auto result = run_network_recovery(NetworkRecoveryAction::Repair, std::nullopt, false, nullptr, doubles.services());
    ASSERT_FALSE(result);
    // Compared in full: the fatal warning first, then the note, joined by a semicolon. A plain
    // error has no list of warnings, so its text is the one place where the note can appear.
    EXPECT_EQ(result.error(), "orphan-process-cleanup: sing-box.exe did not stop; selected node file C:\\node.json "
                              "set aside as C:\\node.json.damaged (a folder)");
}

TEST(RecoveryHostWaits, AConnectDuringTheAcknowledgementStopsTheRun) {
    testing::TempMachine machine;
    RecoveryDoubles doubles;
    // Both signs of a host are present and the snapshot has not applied the new stop, so the run
    // has to pause, and the hook below gets its turn.
    doubles.host_marker = doubles.host_running = true;
    // The revision the run will write for its stop and then expect to find unchanged.
    const std::uint64_t revision = stored_intent_revision() + 1;
    bool staged = false;
    doubles.time.on_sleep = [&](std::chrono::nanoseconds) {
        // Once is enough: a second connect would move the intent to revision + 2 and the message
        // would no longer fit. The flag keeps later pauses quiet.
        if (!staged) stage_connect();
        staged = true;
    };
    auto result = run_network_recovery(NetworkRecoveryAction::Clear, std::nullopt, false, nullptr, doubles.services());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "runtime intent changed during network recovery: expected=" + std::to_string(revision) +
                                  " actual=" + std::to_string(revision + 1));
    // The run gives way to the newer intent before it touches the machine; cleaning up now would
    // tear down what the user has just asked for.
    EXPECT_EQ(std::count(doubles.calls.begin(), doubles.calls.end(), "cleanup"), 0);
}

TEST(RecoveryHostWaits, AHostThatNeverAcknowledgesTimesOutAtFortyFiveSeconds) {
    testing::TempMachine machine;
    RecoveryDoubles doubles;
    doubles.host_marker = doubles.host_running = true;
    const std::uint64_t revision = stored_intent_revision() + 1;
    auto result = run_network_recovery(NetworkRecoveryAction::Clear, std::nullopt, false, nullptr, doubles.services());
    ASSERT_FALSE(result);
    // The fresh snapshot was never written by a host, hence applied=0, and its status is already
    // Off. The status alone is therefore no acknowledgement; the revision has to match.
    EXPECT_EQ(result.error(), "timed out waiting for runtime host acknowledgement revision=" +
                                  std::to_string(revision) + " applied=0 status=Off");
    // Exact on the fake clock: 180 pauses of 250 ms make 45 s.
    EXPECT_EQ(doubles.time.elapsed(), std::chrono::seconds{45});
    for (auto pause : doubles.time.sleeps()) EXPECT_EQ(pause, std::chrono::milliseconds{250});
}

TEST(RecoveryHostWaits, AnAcknowledgingHostIsWaitedOutThenTheClearCommits) {
    testing::TempMachine machine;
    RecoveryDoubles doubles;
    doubles.host_marker = doubles.host_running = true;
    int pauses = 0;
    // The host applies the stop after 1 s and has exited 2 s later.
    doubles.time.on_sleep = [&](std::chrono::nanoseconds) {
        ++pauses;
        // Four pauses of 250 ms make 1 s. This ends the first wait, and the one for the host's
        // exit begins.
        if (pauses == 4) acknowledge_stop();
        // Twelve pauses make 3 s. The process is gone but its marker still stands, so the run must
        // not go on yet.
        if (pauses == 12) doubles.host_running = false;
        // One pause later the marker is gone too, and with it the owner mutex.
        if (pauses == 13) doubles.host_marker = false;
    };
    auto result = run_network_recovery(NetworkRecoveryAction::Clear, std::nullopt, false, nullptr, doubles.services());
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->success);
    // The run goes on at the first look after the marker has gone: 13 pauses, 3.25 s in all, with
    // none added.
    EXPECT_EQ(pauses, 13);
}

TEST(RecoveryHostWaits, AHostThatAcknowledgesButNeverExitsTimesOut) {
    testing::TempMachine machine;
    RecoveryDoubles doubles;
    doubles.host_marker = doubles.host_running = true;
    // Done before the run, so it acknowledges the current revision. The run then writes the next
    // one, and this older acknowledgement must not count for it.
    acknowledge_stop();  // the applied revision is behind the stopped intent
    bool acknowledged = false;
    doubles.time.on_sleep = [&](std::chrono::nanoseconds) {
        // The first pause brings the right acknowledgement. The host's marker and process stay as
        // they are, so the second wait runs to its limit.
        if (!acknowledged) acknowledge_stop();
        acknowledged = true;
    };
    auto result = run_network_recovery(NetworkRecoveryAction::Clear, std::nullopt, false, nullptr, doubles.services());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Timed out waiting for runtime host to finish cache recovery");
    // One pause of 250 ms until the acknowledgement, then the full 30 s for the exit. The second
    // limit starts afresh and is not shortened by the first wait.
    EXPECT_EQ(doubles.time.elapsed(), std::chrono::milliseconds{250} + std::chrono::seconds{30});
}

// The action layer: the checks before anything runs, the status, the repair of
// a wanted runtime and the elevated copy's outcome read back here.
TEST(RecoveryAction, ChecksAndChoicesBeforeTheRun) {
    testing::TempMachine machine;
    {
        RecoveryDoubles doubles;
        // The request's fields are the action, the uninstall flag and the parent identity,
        // followed by one left at its default. Here the uninstall flag goes with an action that
        // does not allow it.
        auto result = run_network_recovery_action({NetworkRecoveryAction::Status, true, {}, {}}, doubles.services());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "--uninstall is only valid with network recovery clear");
    }
    {
        RecoveryDoubles doubles;
        doubles.admin = false;
        auto result = run_network_recovery_action(
            {NetworkRecoveryAction::Clear, false, ParentIdentity{1, 2}, {}}, doubles.services());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "elevated recovery parent identity requires elevation");
    }
    {
        RecoveryDoubles doubles;
        doubles.admin = false;  // "status" never asks
        auto result = run_network_recovery_action({NetworkRecoveryAction::Status, false, {}, {}}, doubles.services());
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->success);
        EXPECT_EQ(result->message, "network recovery status collected");
        EXPECT_FALSE(result->routes.clear_attempted);
        EXPECT_FALSE(result->verification);
        // A status looks and changes nothing: of the noted services just the filter probe is
        // asked.
        EXPECT_TRUE(doubles.calls == std::vector<std::string>{"wfp-probe"});
    }
    {
        // Not elevated: the child runs, then what it left is read here.
        RecoveryDoubles doubles;
        doubles.admin = false;
        auto result = run_network_recovery_action({NetworkRecoveryAction::Clear, false, {}, {}}, doubles.services());
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->success);
        EXPECT_EQ(result->message, "elevated network recovery completed");
        // The copy first, the look at the filters after it. The absence of "cleanup" and "routes"
        // shows that the starter clears nothing itself.
        EXPECT_EQ(doubles.calls, (std::vector<std::string>{"elevated-child", "wfp-probe"}));
    }
    {
        RecoveryDoubles doubles;
        doubles.admin = false;
        kill_switch_cleanup::WfpPolicyPresence left;
        // A sublayer without a single filter already counts as residue.
        left.sublayer_present = true;
        doubles.wfp_before = left;
        auto result = run_network_recovery_action({NetworkRecoveryAction::Clear, false, {}, {}}, doubles.services());
        ASSERT_TRUE(result) << result.error();
        // The copy reported success, yet what is seen afterwards decides. It is a result with
        // success false and not an error, so the caller still receives the observations.
        EXPECT_FALSE(result->success);
        EXPECT_EQ(result->message, "elevated network recovery returned but residue remains");
    }
    {
        // A wanted runtime: repair makes sure its host runs and changes nothing else.
        stage_connect();
        RecoveryDoubles doubles;
        std::optional<ParentIdentity> launched_for;
        NetworkRecoveryServices services = doubles.services();
        // The doubles leave this service real, so it is replaced here; the repair would otherwise
        // launch a host.
        services.launch_elevated_runtime_host = [&](const ParentIdentity& parent) -> Result<void> {
            launched_for = parent;
            return success();
        };
        auto result = run_network_recovery_action({NetworkRecoveryAction::Repair, false, {}, {}}, services);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->success);
        EXPECT_EQ(result->message, "runtime is desired; runtime host was ensured");
        ASSERT_TRUE(launched_for);
        // The host is launched for this very process, whose identity it is given as its parent.
        EXPECT_EQ(launched_for->pid, platform::current_process_id());
        // A wanted runtime may be in use, so the repair must not begin the clean-up.
        EXPECT_EQ(std::count(doubles.calls.begin(), doubles.calls.end(), "cleanup"), 0);
    }
}

// An elevated copy that fails after it began: the answer is no bare exit code
// but the copy's own reason, as it left it for this process, and what is
// cleared and what is not, observed here afterwards.
TEST(RecoveryAction, AFailedElevatedCopyNamesItsReasonAndWhatIsCleared) {
    testing::TempMachine machine;
    // This process as the starter. The outcome file is addressed by this identity, pid and
    // creation time together.
    const ParentIdentity own = runtime_host::current_runtime_host_parent_identity().value();
    const platform::Path outcome = recovery_outcome_path().value();
    struct Case {
        const char* name;
        std::function<void(RecoveryDoubles&)> arrange;
        // Empty when the copy leaves no outcome at all.
        std::optional<ParentIdentity> left_for;  // the copy leaves its reason for this starter
        std::string message;
    };
    // The launcher's own error text comes first in each message, and the reason or its absence is
    // added after the colon.
    const std::string failed = "elevated network recovery failed exit_code=1: ";
    const std::string reason = "runtime host exit is unconfirmed; network configuration preserved";
    const Case cases[] = {
        {"its reason left, everything cleared but the system proxy",
         [](RecoveryDoubles& d) {
             // All three values are those of the client's own proxy, so the setting is recognised
             // as managed and listed as not cleared.
             d.proxy.enabled = true;
             d.proxy.server = system_proxy::kManagedProxyServer;
             d.proxy.proxy_override = system_proxy::kManagedProxyBypass;
         },
         own,
         failed + reason + "; cleared: runtime stopped, journaled routes, filter policy, TUN adapter configuration, "
                           "kernel ports; not cleared: system proxy"},
        {"no reason left, the journal and the filters still there",
         [](RecoveryDoubles& d) {
             // Two leftovers at once, both moved to the second list. The order of the names within
             // each list stays the same as in the other cases.
             d.journal = true;
             kill_switch_cleanup::WfpPolicyPresence left;
             // The provider alone is enough for the filter policy to count as not cleared.
             left.provider_present = true;
             d.wfp_before = left;
         },
         std::nullopt,
         failed + "the elevated recovery left no outcome; cleared: runtime stopped, TUN adapter configuration, kernel "
                  "ports, system proxy; not cleared: journaled routes, filter policy"},
        {"a reason left for another process is not this one's", [](RecoveryDoubles&) {},
         ParentIdentity{own.pid + 1, own.creation_time},
         failed + "the elevated recovery left no outcome; cleared: runtime stopped, journaled routes, filter policy, "
                  "TUN adapter configuration, kernel ports, system proxy; not cleared: nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)platform::remove_entry_itself(outcome);
        RecoveryDoubles doubles;
        doubles.admin = false;
        c.arrange(doubles);
        NetworkRecoveryServices services = doubles.services();
        // Plays the copy: it leaves its reason in the file, if the case has one, and then ends
        // with the exit code's error. The order matters, since the starter reads the file after
        // this call returns.
        services.launch_elevated_network_recovery = [&](const ElevatedRecoveryRequest& request) -> Result<void> {
            // The copy is told who started it, which is what lets it address its outcome.
            EXPECT_EQ(request.runtime_host_parent, own);
            if (c.left_for) {
                EXPECT_TRUE(write_recovery_outcome(outcome, *c.left_for, false, reason));
            }
            return fail("elevated network recovery failed exit_code=1");
        };
        auto result = run_network_recovery_action({NetworkRecoveryAction::Clear, false, {}, {}}, services);
        // The failed copy yields a result with success false; a plain error could not carry the
        // lists of what is cleared.
        ASSERT_TRUE(result) << result.error();
        EXPECT_FALSE(result->success);
        EXPECT_EQ(result->message, c.message);
        // The starter observed and did not clear, whatever the copy may have done.
        EXPECT_FALSE(result->routes.clear_attempted);
    }
    // An outcome an earlier copy left for this starter is no answer to a new one.
    {
        // Carries the right identity, so identity alone cannot rule it out: the same process may
        // ask for a recovery twice. It must no longer count by the time the new copy has failed.
        ASSERT_TRUE(write_recovery_outcome(outcome, own, false, "an earlier copy's reason"));
        RecoveryDoubles doubles;
        doubles.admin = false;
        NetworkRecoveryServices services = doubles.services();
        services.launch_elevated_network_recovery = [](const ElevatedRecoveryRequest&) -> Result<void> {
            return fail("elevated network recovery failed exit_code=1");
        };
        auto result = run_network_recovery_action({NetworkRecoveryAction::Clear, false, {}, {}}, services);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->message.find("earlier"), std::string::npos) << result->message;
    }
    // A launch that never ran the copy says only that.
    RecoveryDoubles doubles;
    doubles.admin = false;
    NetworkRecoveryServices services = doubles.services();
    // The same service fails, but with a text about the launch. This comes back unchanged as an
    // error, without an outcome and without lists, since no copy ran that could have changed
    // anything.
    services.launch_elevated_network_recovery = [](const ElevatedRecoveryRequest&) -> Result<void> {
        return fail("failed to launch elevated network recovery: The operation was canceled by the user.");
    };
    auto declined = run_network_recovery_action({NetworkRecoveryAction::Clear, false, {}, {}}, services);
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error(), "failed to launch elevated network recovery: The operation was canceled by the user.");
}

// The outcome file: only a strict record naming this very starter is taken,
// and taking it removes it.
TEST(RecoveryOutcomeFile, TakenOnlyWhenItNamesTheStarterAndReadsStrictly) {
    testing::TempMachine machine;
    const platform::Path path = recovery_outcome_path().value();
    // Pid and creation time; in the file they stand as one string, 4321:133000000000000000.
    const ParentIdentity own{4321, 133'000'000'000'000'000};
    // 5000 characters are more than the limit, so this also shows that the writer shortens a long
    // message instead of refusing it.
    ASSERT_TRUE(write_recovery_outcome(path, own, false, std::string(5000, 'x')));
    auto taken = take_recovery_outcome(path, own);
    ASSERT_TRUE(taken);
    // Cut to the limit exactly, which the reader still accepts.
    EXPECT_EQ(taken->message.size(), kRecoveryOutcomeMessageLimit);
    EXPECT_FALSE(platform::link_metadata(path)) << "a taken outcome stays on disk";
    // A second request finds nothing, so one outcome cannot answer two recoveries.
    EXPECT_FALSE(take_recovery_outcome(path, own)) << "no file, no outcome";

    // Each text departs from an acceptable record in one respect, so the refusal can be put down
    // to that alone. The first differs in the pid by one. The message that is too long exceeds the
    // limit by one character and the last file the size cap by one byte.
    const std::pair<const char*, std::string> refused[] = {
        {"another starter", R"({"schemaVersion":1,"parent":"4322:133000000000000000","success":false,"message":"m"})"},
        {"an unknown key", R"({"schemaVersion":1,"parent":"4321:133000000000000000","success":false,"message":"m","x":1})"},
        {"a missing key", R"({"schemaVersion":1,"parent":"4321:133000000000000000","message":"m"})"},
        {"another schema", R"({"schemaVersion":2,"parent":"4321:133000000000000000","success":false,"message":"m"})"},
        {"too long a message", R"({"schemaVersion":1,"parent":"4321:133000000000000000","success":false,"message":")" +
                                   std::string(kRecoveryOutcomeMessageLimit + 1, 'y') + R"("})"},
        {"past the size cap", std::string(kRecoveryOutcomeMaxBytes + 1, ' ')},
    };
    for (const auto& [name, text] : refused) {
        SCOPED_TRACE(name);
        // Replaces what the previous refusal left behind, so each text is tested by itself.
        ASSERT_TRUE(write_file_atomically(path, text));
        EXPECT_FALSE(take_recovery_outcome(path, own));
        // Reading removes a file just when it is taken; a refused one must survive the attempt.
        EXPECT_TRUE(platform::link_metadata(path)) << "a file not taken is left as it is";
    }
}

// The uninstall waits over real processes: copies of one program stand for
// this program, found through EnumProcesses by their image path.
TEST(RecoveryInstances, ASecondCopyKeepsTheFirstWaitToItsLimitAndTheParentNeverCounts) {
    testing::TempMachine machine;
    testing::TempDir dir;
    const platform::Path program = dir.path() / "pyrrox.exe";
    // A real process started from that file. It plays the program that asked for the uninstall.
    testing::RunningCopy parent(program);
    // The lookup compares image paths, so the program's path is first brought into the canonical
    // form.
    auto image = kernel_process::canonical_windows_path(program);
    ASSERT_TRUE(image) << image.error();

    auto found = find_processes_by_image_path(*image);
    ASSERT_TRUE(found) << found.error();
    // Exactly the one copy: the test process runs another image and is not found.
    EXPECT_EQ(*found, std::vector<std::uint32_t>{parent.pid()});

    RecoveryDoubles doubles;
    NetworkRecoveryServices services = doubles.services();
    // This process plays the recovery child of that program.
    services.list_current_executable_processes = [&]() -> Result<ExecutableProcesses> {
        auto pids = find_processes_by_image_path(*image);
        if (!pids) return pids.failure();
        pids->push_back(platform::current_process_id());
        return ExecutableProcesses{*image, *pids};
    };
    // The identity is that of the running copy, so the uninstall knows which process of the same
    // image it need not wait for.
    const NetworkRecoveryRequest uninstall{NetworkRecoveryAction::Clear, true,
                                           ParentIdentity{parent.pid(), parent.creation_time()}, {}};
    {
        // The parent alone: no wait at all, and the clear runs.
        auto result = run_network_recovery_action(uninstall, services);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->success);
        // The confirmation is added to the end of the clear's usual message, so the ending alone
        // is compared.
        EXPECT_TRUE(result->message.ends_with("; runtime host shutdown confirmed")) << result->message;
        EXPECT_TRUE(doubles.time.sleeps().empty());
    }
    // A second process of the same file, running until it is stopped: however
    // slowly the polls go, it outlives the whole wait.
    testing::RunningCopy second(program, program);
    {
        RecoveryDoubles waiting;
        NetworkRecoveryServices waiting_services = waiting.services();
        // The same list again, now with three pids: this process and the parent are left out, and
        // the second copy is what keeps the wait going.
        waiting_services.list_current_executable_processes = services.list_current_executable_processes;
        auto result = run_network_recovery_action(uninstall, waiting_services);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Pyrrox process exit is unconfirmed; close Pyrrox and retry maintenance");
        // Counted on the fake clock; the processes are real, the pauses are not.
        EXPECT_EQ(waiting.time.elapsed(), std::chrono::seconds{30});
        // 30 s in pauses of 250 ms are 120, and with the look before the first pause the marker is
        // asked for 121 times. No other word appears, so the clean-up was not reached.
        EXPECT_TRUE(waiting.calls == std::vector<std::string>(120 + 1, "marker"));
    }
    second.stop();
    {
        // A parent named with another creation time is refused at once.
        RecoveryDoubles refused;
        NetworkRecoveryServices refused_services = refused.services();
        refused_services.list_current_executable_processes = services.list_current_executable_processes;
        NetworkRecoveryRequest changed = uninstall;
        // Same pid, other creation time: this is how a pid that the system has given to a new
        // process would look. Such a process must not be passed over as the parent.
        changed.recovery_parent->creation_time += 1;
        auto result = run_network_recovery_action(changed, refused_services);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "elevated recovery parent identity changed");
    }
}

TEST(RecoveryInstances, OtherInstancePidsLeaveOutOwnHostAndParent) {
    // 5 is this process, 7 the host and 1 the parent. Of the rest 9, 3 and 3 the result is sorted
    // and holds each pid once: 3, 9.
    EXPECT_EQ(other_instance_pids({9, 3, 7, 3, 5, 1}, 5, 7, 1), (std::vector<std::uint32_t>{3, 9}));
    // Without a host or a parent this process is still left out, and an empty result means there
    // is nothing to wait for.
    EXPECT_EQ(other_instance_pids({5}, 5, std::nullopt, std::nullopt), std::vector<std::uint32_t>{});
}

// Installation recovery: the root checked before anything waits, the GUI exit
// confirmation over a double of the process lookup, and the whole run.
struct InstallationFixture {
    testing::TempMachine machine;
    platform::Path apps = machine.root() / "drive_c" / "Apps";

    InstallationFixture() { std::filesystem::create_directories(apps); }
    // A folder holding these entries: a name ending in "/" is a folder, "->x" a link to x.
    std::string folder_with(const std::string& name, const std::vector<std::string>& entries) {
        const platform::Path folder = apps / name;
        std::filesystem::create_directories(folder);
        for (const std::string& entry : entries) {
            if (entry.ends_with("/")) {
                // The slash is a mark for this helper and is cut off before the folder is made.
                std::filesystem::create_directories(folder / entry.substr(0, entry.size() - 1));
            } else if (auto arrow = entry.find("->"); arrow != std::string::npos) {
                // The name before the arrow becomes the link, the one after it the target. With
                // "pyrrox.exe->real.exe" the link pyrrox.exe points to real.exe in the same
                // folder.
                std::filesystem::create_symlink(folder / entry.substr(arrow + 2), folder / entry.substr(0, arrow));
            } else {
                std::ofstream(folder / entry) << "MZ";
            }
        }
        // Returns the path as Windows text, such as C:\Apps\Only, since that is the form the
        // functions under test take.
        return platform::windows_path_text(folder);
    }
};

TEST(InstallationRoot, OnlyAnAbsoluteExistingFolderWithAKnownExecutable) {
    InstallationFixture fixture;
    const std::string only = fixture.folder_with("Only", {"pyrrox.exe"});
    const std::string desktop = fixture.folder_with("Desktop", {"pyrrox-desktop.exe", "zarodeduv_desktop.exe"});
    // Neither name is a known one; the second merely begins like one, so the whole name has to
    // match.
    const std::string none = fixture.folder_with("None", {"other.exe", "pyrrox-desktop.exe.bak"});
    // The right name on a folder and, below, on a link: neither is accepted as an executable.
    const std::string folder_named = fixture.folder_with("FolderNamed", {"pyrrox-desktop.exe/"});
    const std::string linked_exe = fixture.folder_with("LinkedExe", {"real.exe", "pyrrox.exe->real.exe"});
    std::filesystem::create_directory_symlink(fixture.apps / "Only", fixture.apps / "LinkToOnly");
    const std::string link = platform::windows_path_text(fixture.apps / "LinkToOnly");
    // The cases below write this path out by hand, so a different mapping should fail here and not
    // in the middle of the table.
    ASSERT_EQ(only, "C:\\Apps\\Only");

    struct RootCase {
        std::string root;
        std::string outcome;  // the canonical folder, or the failure
    };
    // Accepted roots come back in canonical form, with the spelling on disk: c:/apps/only/ becomes
    // \\?\C:\Apps\Only. The refusals follow in three groups: text that is not an absolute path
    // below a drive's root, a folder that cannot be reached, and something that exists but is no
    // real folder with a known executable.
    const RootCase cases[] = {
        {only, "\\\\?\\C:\\Apps\\Only"},
        {"c:/apps/only/", "\\\\?\\C:\\Apps\\Only"},
        {"\\\\?\\C:\\Apps\\Only", "\\\\?\\C:\\Apps\\Only"},
        {desktop, "\\\\?\\C:\\Apps\\Desktop"},
        {"Apps\\Only", kInstallationRootNotAbsolute},
        {"C:Apps\\Only", kInstallationRootNotAbsolute},
        {"\\Apps\\Only", kInstallationRootNotAbsolute},
        {"C:\\", kInstallationRootNotAbsolute},
        {"C:\\.", kInstallationRootNotAbsolute},
        {only + "\\..", kInstallationRootNotAbsolute},
        {"", kInstallationRootNotAbsolute},
        {"C:\\Apps\\Missing", kInstallationDirectoryUnavailable},
        {"\\\\server\\share\\Pyrrox", kInstallationDirectoryUnavailable},
        {only + "\\pyrrox.exe", kInstallationDirectoryUnknown},
        {link, kInstallationDirectoryUnknown},
        {none, kInstallationDirectoryUnknown},
        {folder_named, kInstallationDirectoryUnknown},
        {linked_exe, kInstallationDirectoryUnknown},
    };
    for (const RootCase& c : cases) {
        auto checked = validate_installation_root(c.root);
        // The canonical folder and the failure's text are both strings, so one comparison covers
        // both outcomes.
        EXPECT_EQ(checked ? *checked : checked.error(), c.outcome) << c.root;
    }

    // A refused root ends the run before anything is waited for or cleaned.
    RecoveryDoubles doubles;
    // One bad form, one folder without a known executable and one link. The doubles are elevated
    // at this point, so the refusal is due to the root.
    for (const std::string& refused : {std::string("Apps\\Only"), none, link}) {
        auto run = run_installation_recovery(refused, nullptr, doubles.services());
        EXPECT_FALSE(run) << refused;
    }
    // Now the other way round: a good root without elevation.
    doubles.admin = false;
    auto unelevated = run_installation_recovery(only, nullptr, doubles.services());
    ASSERT_FALSE(unelevated);
    EXPECT_EQ(unelevated.error(), kInstallationRecoveryNeedsElevation);
    // The same doubles served all four runs, so an empty list speaks for each of them.
    EXPECT_TRUE(doubles.calls.empty());
    EXPECT_EQ(doubles.time.elapsed(), std::chrono::nanoseconds{0});
}

// The process lookup: the ids that run each image, asked for in order.
struct GuiProcessTable {
    std::map<std::string, std::vector<std::uint32_t>> running;
    std::vector<std::string> asked;
    std::optional<std::string> fails;

    void install(NetworkRecoveryServices& s) {
        // Reads the table when called, so a test can let a process appear during a run. The table
        // must outlive the services it was installed in.
        s.find_processes_by_image_path = [this](const std::string& image) -> Result<std::vector<std::uint32_t>> {
            // Noted before the failure is returned, so a failed question is listed too.
            asked.push_back(image);
            if (fails) return fail(*fails);
            auto found = running.find(image);
            return found == running.end() ? std::vector<std::uint32_t>{} : found->second;
        };
    }
};

TEST(GuiExitConfirmation, WaitsForEveryGuiCopyAndTheHostButNeverForItself) {
    const std::string dir = "\\\\?\\C:\\Apps\\Pyrrox";
    const std::uint32_t own = platform::current_process_id();
    {
        // This process runs as "pyrrox.exe" of the folder: nothing to wait for.
        RecoveryDoubles doubles;
        GuiProcessTable table;
        table.running[dir + "\\pyrrox.exe"] = {own};
        auto services = doubles.services();
        table.install(services);
        EXPECT_TRUE(confirm_gui_processes_exited(dir, nullptr, services));
        // All three names are asked for in this order when none of them ends the poll early. The
        // last one yields just this process, which does not count.
        EXPECT_EQ(table.asked, (std::vector<std::string>{dir + "\\pyrrox-desktop.exe", dir + "\\zarodeduv_desktop.exe",
                                                         dir + "\\pyrrox.exe"}));
        EXPECT_TRUE(doubles.time.sleeps().empty());
    }
    {
        // Another copy that never goes: the first name found ends each poll; 30 s.
        RecoveryDoubles doubles;
        GuiProcessTable table;
        // A pid that is not this process's own. It need not exist, because the table is the one
        // source asked.
        table.running[dir + "\\zarodeduv_desktop.exe"] = {own + 1};
        auto services = doubles.services();
        table.install(services);
        auto waited = confirm_gui_processes_exited(dir, nullptr, services);
        ASSERT_FALSE(waited);
        EXPECT_EQ(waited.error(), kGuiExitUnconfirmed);
        EXPECT_EQ(doubles.time.elapsed(), std::chrono::seconds{30});
        for (auto pause : doubles.time.sleeps()) EXPECT_EQ(pause, std::chrono::milliseconds{250});
        // The second name already has a process, so the third is not asked for in any poll.
        EXPECT_EQ(std::count(table.asked.begin(), table.asked.end(), dir + "\\pyrrox.exe"), 0);
    }
    {
        // No GUI copy, but a runtime host holds its owner mutex for 2 s.
        RecoveryDoubles doubles;
        // The marker is left out, yet the owner mutex counts as held, and that is what this wait
        // looks at.
        doubles.host_running = true;
        GuiProcessTable table;
        auto services = doubles.services();
        table.install(services);
        doubles.time.on_sleep = [&](std::chrono::nanoseconds) {
            // The hook sees the clock with the current pause already counted, so the host is gone
            // after exactly eight pauses of 250 ms.
            if (doubles.time.elapsed() >= std::chrono::seconds{2}) doubles.host_running = false;
        };
        EXPECT_TRUE(confirm_gui_processes_exited(dir, nullptr, services));
        EXPECT_EQ(doubles.time.elapsed(), std::chrono::seconds{2});
    }
    {
        // A failing lookup is the answer at once.
        RecoveryDoubles doubles;
        GuiProcessTable table;
        table.fails = "EnumProcesses failed: Access is denied. (os error 5)";
        auto services = doubles.services();
        table.install(services);
        auto waited = confirm_gui_processes_exited(dir, nullptr, services);
        ASSERT_FALSE(waited);
        EXPECT_EQ(waited.error(), *table.fails);
        // A lookup that fails says nothing about who is running, so it is neither taken for an
        // empty list nor tried again until the limit.
        EXPECT_TRUE(doubles.time.sleeps().empty());
    }
}

TEST(InstallationRecoveryRun, ClearsForTheInstallationThenLooksForGuiCopiesAgain) {
    InstallationFixture fixture;
    const std::string root = fixture.folder_with("Pyrrox", {"pyrrox.exe"});
    const std::string canonical = "\\\\?\\C:\\Apps\\Pyrrox";
    // Both passes share the fixture's state files but have their own doubles and table, so the
    // second starts with no GUI copy running.
    for (bool gui_returns : {false, true}) {
        SCOPED_TRACE(gui_returns ? "a GUI copy returns" : "nothing returns");
        RecoveryDoubles doubles;
        GuiProcessTable table;
        auto services = doubles.services();
        table.install(services);
        // The folder the clean-up is given, which must be the installation's own and not that of
        // the running test program.
        std::optional<platform::Path> cleaned_for;
        // Replaces the double so as to see its second argument, and therefore has to note the call
        // itself.
        services.startup_cleanup = [&](kernel_process::KernelProcessState&, const std::optional<platform::Path>& dir) {
            doubles.calls.emplace_back("cleanup");
            cleaned_for = dir;
            return std::vector<StartupCleanupError>{};
        };
        auto real_tombstone = services.persist_clear_tombstone;
        // The commit is the last noted step of a clear, which puts the GUI's return after the
        // first confirmation and before the closing one.
        services.persist_clear_tombstone = [&](std::uint64_t expected) {
            // The GUI is started again while the clear commits.
            if (gui_returns) table.running[canonical + "\\pyrrox.exe"] = {platform::current_process_id() + 1};
            return real_tombstone(expected);
        };
        auto run = run_installation_recovery(root, nullptr, services);
        ASSERT_TRUE(run) << run.error();
        // The recovery itself succeeds in both passes. The closing confirmation is a separate
        // result, so a returning copy does not turn a finished clear into a failed one.
        EXPECT_TRUE(run->recovery.success) << run->recovery.message;
        // The canonical Windows root is turned back into the matching folder of the temporary
        // machine.
        EXPECT_EQ(cleaned_for, std::optional<platform::Path>(fixture.apps / "Pyrrox"));
        if (gui_returns) {
            ASSERT_FALSE(run->closing_confirmation);
            EXPECT_EQ(run->closing_confirmation.error(), kGuiExitUnconfirmed);
            // The closing look waits its full limit before it gives up.
            EXPECT_GE(doubles.time.elapsed(), std::chrono::seconds{30});
        } else {
            EXPECT_TRUE(run->closing_confirmation);
        }
    }
}

}  // namespace
}  // namespace pyrrox::elevated_recovery
