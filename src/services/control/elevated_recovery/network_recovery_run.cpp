/*
 * Takes the machine's network back from the client: it writes an intent that asks for no
 * connection, waits until a live runtime host has applied it and exited, then clears kernel,
 * proxy, routes and filters under the recovery coordinator and commits the result. The intent
 * revision written at the start ties the steps together; a different revision found later ends the
 * run without a commit. Routes go before filters, so traffic stays blocked while a journaled route
 * remains. A process that is not elevated hands the work to an elevated copy and reads the
 * machine's state afterwards. System access goes through NetworkRecoveryServices, which real()
 * fills in.
 */
#include "services/control/elevated_recovery/network_recovery_run.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "foundation/timestamp.h"
#include "platform/process.h"
#include "platform/process_calls.h"
#include "runtime_state/enumerations.h"
#include "services/recording/redaction/proxy_url_redaction.h"
#include "services/recovery/kernel_launch/kernel_health.h"
#include "services/recovery/kernel_launch/route_clear_retry.h"
#include "services/network/kill_switch_cleanup/wfp_clear.h"
#include "services/recovery/recovery_records/residue_facts.h"
#include "services/runtime/runtime_host/host_launch.h"
#include "services/state/runtime_host_presence/host_identity.h"
#include "services/state/runtime_host_presence/host_marker.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/startup_recovery/process_identity.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/system_route_legacy/legacy_observations.h"
#include "vocabulary/text.h"

namespace pyrrox::elevated_recovery {
namespace {

using kernel_launch::StartupCleanupError;
using kernel_launch::StartupCleanupStep;
using runtime_host_presence::RuntimeHostOwnerState;
using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeStatus;

// Returned by load_unchanged_state, both when the clean-up begins and again just before the
// filters are cleared.
constexpr const char* kIntentChangedNoStaleResult =
    "Runtime intent changed during network recovery; no stale result may be committed";
// Used under the coordinator for two separate findings, an owner that is not Available and a host
// marker that is still there. Both come before the first clean-up step, so nothing has been
// cleared yet.
constexpr const char* kHostExitUnconfirmed = "runtime host exit is unconfirmed; network configuration preserved";
constexpr const char* kElevatedResidueRemains = "elevated network recovery returned but residue remains";
// Matched with starts_with against the launcher's error text to tell a child that ran and failed
// from one that never started. The launcher's wording and this prefix have to stay identical, or a
// failed child's outcome is no longer read.
constexpr std::string_view kElevatedChildFailed = "elevated network recovery failed exit_code=";
constexpr const char* kElevatedOutcomeMissing = "the elevated recovery left no outcome";

// Error counts as stopped too: a host that ended its session with an error has still let go of it,
// and insisting on Off would leave the acknowledgement wait running to its limit.
bool off_or_error(RuntimeStatus status) { return status == RuntimeStatus::Off || status == RuntimeStatus::Error; }

bool has_filter_residue(const kill_switch_cleanup::WfpPolicyPresence& wfp) {
    return recovery_records::has_own_filter_policy(wfp);
}

// The other copies of this program, without this process, the parent and,
// unless it counts, the runtime host: before the action (first form) the
// host may stay, after a clear (second form) it must be gone too.
Result<void> wait_for_other_instances(const NetworkRecoveryRequest& request, bool host_counts,
                                      const NetworkRecoveryServices& services) {
    // Kept outside the poll so that the timeout text below can name the host and the processes the
    // last complete round saw.
    const std::uint32_t own = services.current_process_id();
    std::optional<std::uint32_t> last_host;
    std::vector<std::uint32_t> last_remaining;
    // The limit follows the form: the wait after a clear has its own, because there the host's
    // shutdown is being confirmed as well.
    auto done = poll_recovery_wait(services, host_counts ? kShutdownConfirmationLimit : kOtherInstancesLimit,
                                   [&]() -> Result<bool> {
                                       auto host = services.probe_runtime_host_marker();
                                       if (!host) return host.failure();
                                       auto processes = services.list_current_executable_processes();
                                       if (!processes) return processes.failure();
                                       // The parent is validated anew in each round against the
                                       // list just read, so a parent that ends or whose pid
                                       // changes hands during the wait turns into a failure and is
                                       // not silently excused.
                                       auto parent = validate_recovery_parent(request.recovery_parent,
                                                                              processes->executable_path,
                                                                              processes->pids, services);
                                       if (!parent) return parent.failure();
                                       last_host = *host;
                                       // When the host counts, no host pid is passed on, so its
                                       // process stays among the others. With pids 7, 12 and 40,
                                       // own 7, host 12 and no parent, the first form is left with
                                       // 40 and the second with 12 and 40.
                                       last_remaining = other_instance_pids(
                                           processes->pids, own, host_counts ? std::nullopt : *host, *parent);
                                       // The second form also wants the marker gone, since an
                                       // empty process list alone does not show that: the marker
                                       // may belong to a host running from another copy of the
                                       // program.
                                       return last_remaining.empty() && (!host_counts || !*host);
                                   });
    if (!done) return done.failure();
    // A value of false means the limit ran out without the condition being met; only the texts
    // differ from here on.
    if (*done) return success();
    if (!host_counts) return fail("Pyrrox process exit is unconfirmed; close Pyrrox and retry maintenance");
    std::string remaining;
    for (std::uint32_t pid : last_remaining) {
        if (!remaining.empty()) remaining += ",";
        remaining += std::to_string(pid);
    }
    const std::string host = last_host ? "Some(" + std::to_string(*last_host) + ")" : "None";
    return fail(fmt::format("timed out waiting for runtime host shutdown host_pid={} remaining_pids={}", host,
                            remaining));
}

// The elevated copy has run: what it left is read here, not taken on its word.
Result<NetworkRecoveryResult> read_elevated_outcome(NetworkRecoveryAction action,
                                                    const NetworkRecoveryServices& services) {
    auto state = services.load_runtime_state();
    if (!state) return state.failure();
    auto wfp = services.probe_wfp_policy();
    if (!wfp) return wfp.failure();
    bool success = false;
    std::string message;
    // A repair with a wanted connection is judged by the intent alone. Its host was started again
    // and may hold routes and filters of its own, so their presence is not residue.
    if (action == NetworkRecoveryAction::Repair && state->desired_running) {
        // Anything left counts, down to a provider or sublayer without filters and references that
        // could not be attributed. A state that still wants or has a session counts too, even with
        // the network itself clear.
        success = true;
        message = "elevated network recovery completed; runtime host was ensured";
    } else if (services.route_state_file_exists() || wfp->enabled || wfp->provider_present ||
               wfp->sublayer_present || wfp->managed_filter_count != 0 || wfp->referenced_filter_count != 0 ||
               wfp->unknown_reference_count != 0 || state->desired_running || state->session_active) {
        message = kElevatedResidueRemains;
    } else {
        success = true;
        message = "elevated network recovery completed";
    }
    // The filter observation is moved out only here, after the tests above have read it; the state
    // is passed on unchanged.
    return recovery_records::build_network_recovery_result(action, success, std::nullopt, std::move(*wfp), *state,
                                                           std::move(message));
}

// The outcome an elevated copy left for `own`, taken; none without a reader.
std::optional<RecoveryOutcome> take_outcome(const NetworkRecoveryServices& services, const ParentIdentity& own) {
    // The reader is optional in the services, and calling an empty std::function would throw, so
    // its absence reads as no outcome.
    return services.take_elevated_outcome ? services.take_elevated_outcome(own) : std::nullopt;
}

// The elevated copy ran and failed: why, as it left it for this process (or
// that it left nothing), and what this process finds cleared and not cleared
// now. The copy may have gone far (the connection ended) before it stopped.
Result<NetworkRecoveryResult> read_failed_elevated_outcome(NetworkRecoveryAction action, const std::string& failure,
                                                           const ParentIdentity& own,
                                                           const NetworkRecoveryServices& services) {
    // Taken before the probes, because their failure paths below also need the reason.
    const std::optional<RecoveryOutcome> left = take_outcome(services, own);
    const std::string reason = left ? left->message : std::string(kElevatedOutcomeMissing);
    auto state = services.load_runtime_state();
    // When the state or the filters cannot be read there is no result to build, so the answer
    // falls back to one line of text. It keeps the launch failure and the child's reason and drops
    // the read error, which matters less to the reader.
    if (!state) return fail(failure + ": " + reason);
    auto wfp = services.probe_wfp_policy();
    if (!wfp) return fail(failure + ": " + reason);

    std::vector<std::string> cleared;
    std::vector<std::string> kept;
    // True files the item under cleared, false under not cleared. Each item is added exactly once,
    // in the order of the calls below, which is also the order in the message.
    auto sort = [&](bool clear, std::string_view what) { (clear ? cleared : kept).emplace_back(what); };
    sort(!state->desired_running && !state->session_active && off_or_error(state->runtime_status), "runtime stopped");
    sort(!services.route_state_file_exists(), "journaled routes");
    sort(!has_filter_residue(*wfp), "filter policy");
    auto tun = services.detect_tun_adapter_residue();
    // From here on a failed observation does not end the answer. The item is listed as not cleared
    // together with the read error, so that something unobserved is never reported as gone.
    if (tun) sort(!*tun, "TUN adapter configuration");
    else kept.emplace_back("TUN adapter configuration (not observed: " + tun.error() + ")");
    auto ports = managed_ports_clear(services);
    if (ports) sort(*ports, "kernel ports");
    else kept.emplace_back("kernel ports (not observed: " + ports.error() + ")");
    auto proxy = services.read_system_proxy();
    if (proxy) sort(!system_proxy::is_managed_proxy_active(*proxy), "system proxy");
    else kept.emplace_back("system proxy (not observed: " + proxy.error() + ")");

    auto listed = [](const std::vector<std::string>& items) {
        if (items.empty()) return std::string("nothing");
        std::string joined;
        for (const std::string& item : items) joined += (joined.empty() ? "" : ", ") + item;
        return joined;
    };
    // Example: exit code 1, no outcome left, only the filters remaining gives "elevated network
    // recovery failed exit_code=1: the elevated recovery left no outcome; cleared: runtime
    // stopped, journaled routes, TUN adapter configuration, kernel ports, system proxy; not
    // cleared: filter policy".
    std::string message = failure + ": " + reason + "; cleared: " + listed(cleared) + "; not cleared: " + listed(kept);
    // Success is false even when every item was found cleared, because the elevated copy itself
    // reported a failure.
    return recovery_records::build_network_recovery_result(action, false, std::nullopt, std::move(*wfp), *state,
                                                           std::move(message));
}

// The intent is still the run's own and asks for nothing.
Result<PersistedRuntimeState> load_unchanged_state(std::uint64_t recovery_revision,
                                                   const NetworkRecoveryServices& services) {
    auto state = services.load_runtime_state();
    if (!state) return state.failure();
    // The comparison is for equality, not order. If this run wrote revision 8 and the user then
    // connects, the intent reads 9 and the run stops, even if a later change has set
    // desired_running back to false.
    if (state->intent_revision != recovery_revision || state->desired_running) return fail(kIntentChangedNoStaleResult);
    return state;
}

// Steps 3 to 5: a live host acknowledges the stopped intent, then exits.
Result<void> wait_for_runtime_host_exit(std::uint64_t recovery_revision, const NetworkRecoveryServices& services) {
    // Without a marker there is no host to wait for. The clean-up probes the marker and the owner
    // again under the coordinator, so a host that appears after this point is still noticed.
    auto marker = services.probe_runtime_host_marker();
    if (!marker) return marker.failure();
    if (!*marker) return success();
    const std::uint32_t host_pid = **marker;
    auto host = services.read_running_process_identity(host_pid);
    if (!host) return host.failure();
    if (!*host) return success();  // gone already: no host
    // Windows reuses process ids, so the creation time is kept with the pid. The exit wait below
    // compares both to recognise this host and not a later process that received its number.
    const std::uint64_t host_created = (*host)->creation_time;

    PersistedRuntimeState last;
    // The first of two waits: the host has to apply the stopped intent and end its session before
    // its exit is waited for. Splitting them lets a timeout say which half was not reached.
    auto acknowledged = poll_recovery_wait(services, kHostAcknowledgementLimit, [&]() -> Result<bool> {
        auto state = services.load_runtime_state();
        if (!state) return state.failure();
        // A foreign revision ends the wait at once. The host would go on to apply the newer
        // intent, so an acknowledgement of this one may never come.
        if (state->intent_revision != recovery_revision) {
            return fail(fmt::format("runtime intent changed during network recovery: expected={} actual={}",
                                    recovery_revision, state->intent_revision));
        }
        // Copied before the test so that the timeout text can show the last applied revision and
        // status.
        last = *state;
        // The applied revision alone is not enough: the session must also be down and the status
        // settled, which keeps a host that has read the intent but is still stopping from passing.
        return state->applied_intent_revision == recovery_revision && !state->desired_running &&
               !state->session_active && off_or_error(state->runtime_status);
    });
    if (!acknowledged) return acknowledged.failure();
    if (!*acknowledged) {
        return fail(fmt::format("timed out waiting for runtime host acknowledgement revision={} applied={} status={}",
                                recovery_revision, last.applied_intent_revision,
                                runtime_state::message_text(last.runtime_status)));
    }

    // The second wait needs all of these in one round: the process gone, no marker and a free
    // owner. The intent is checked first each time, so a new connect request is reported at once
    // and not after the limit.
    auto exited = poll_recovery_wait(services, kHostExitLimit, [&]() -> Result<bool> {
        auto state = services.load_runtime_state();
        if (!state) return state.failure();
        if (state->intent_revision != recovery_revision || state->desired_running) {
            return fail("Runtime intent changed during cache recovery; retry after the current operation finishes");
        }
        auto running = services.read_running_process_identity(host_pid);
        if (!running) return running.failure();
        // Still the same host. The same pid with another creation time is a different process and
        // lets the test go on.
        if (*running && (*running)->creation_time == host_created) return false;
        auto live = services.probe_runtime_host_marker();
        if (!live) return live.failure();
        if (*live) return false;
        auto owner = services.probe_host_owner();
        if (!owner) return owner.failure();
        // Tested last because the process and its marker can be gone while the ownership is held,
        // for example by a host that has just started.
        return *owner == RuntimeHostOwnerState::Available;
    });
    if (!exited) return exited.failure();
    if (!*exited) return fail("Timed out waiting for runtime host to finish cache recovery");

    // Read once more after the exit, because the host may have written its state while shutting
    // down. This test is stricter than the acknowledgement: both start times must be empty as
    // well.
    auto state = services.load_runtime_state();
    if (!state) return state.failure();
    if (state->intent_revision != recovery_revision || state->applied_intent_revision != recovery_revision ||
        state->desired_running || state->session_active || state->started_at || state->connection_started_at ||
        !off_or_error(state->runtime_status)) {
        return fail("Runtime host did not acknowledge stopped intent; network recovery remains incomplete");
    }
    return success();
}

Result<std::unique_ptr<startup_recovery::CoordinatorGuard>> take_recovery_coordinator(
    InstallerMaintenanceSupervision* supervision, const NetworkRecoveryServices& services) {
    // Runs outside installer maintenance have no budget or report, so the coordinator is taken
    // with its ordinary wait.
    if (!supervision) return services.take_coordinator();
    if (auto entered = enter_installer_maintenance_phase(*supervision, InstallerMaintenancePhase::ResourceAcquisition);
        !entered) {
        return entered.failure();
    }
    // The lambda bounds the deadline scope to the acquisition: the scope object is destroyed when
    // the lambda returns, so the supervised deadline does not narrow locks taken later in the
    // clean-up.
    auto guard = [&] {
        startup_recovery::ResourceLockDeadlineScope narrowed(supervision->deadline());
        return services.take_coordinator();
    }();
    if (!guard) {
        // Asked before the lock's own error is returned. Waiting for the lock may have used up the
        // budget or outlived the installer, and then that is the cause to report and record.
        if (auto checked = check_installer_maintenance_supervision(*supervision); !checked) return checked.failure();
        return guard.failure();
    }
    // The second entry into this phase; the first was made before the stopped intent was written.
    // If it fails, returning destroys the guard, so the coordinator is not kept by an aborted run.
    if (auto entered = enter_installer_maintenance_phase(*supervision, InstallerMaintenancePhase::NetworkRecovery);
        !entered) {
        return entered.failure();
    }
    return guard;
}

// A failure in one of these three steps ends the clean-up before the route and filter clearing
// starts. A proxy failure is retried once, and the other warnings are left for the final read-back
// to settle.
bool is_fatal_cleanup_step(StartupCleanupStep step) {
    return step == StartupCleanupStep::OrphanProcessCleanup || step == StartupCleanupStep::RouteCleanup ||
           step == StartupCleanupStep::StaleTunCleanup;
}

// Requires proof that DNS works, not just the absence of errors: one physical adapter with no
// server configured is not ready, and neither is a machine with a server left on the tunnel
// adapter.
bool dns_baseline_ready(const windows_tun_recovery::NativePhysicalDnsBaseline& dns) {
    return dns.checked && dns.physical_adapter_count != 0 && dns.physical_dns_server_count != 0 &&
           dns.pyrrox_tun_dns_server_count == 0 && dns.errors.empty();
}

// Missing members come back as null, which is no boolean, so an incomplete health value counts as
// not proven. A processRunning of false is accepted only when health.checked is true, which tells
// a real look from a default.
bool health_shows_no_kernel(const json::Value& health) {
    const json::Value running = json::member_or_null(health, "processRunning");
    const json::Value checked = json::member_or_null(json::member_or_null(health, "health"), "checked");
    return running.is_boolean() && !running.get<bool>() && checked.is_boolean() && checked.get<bool>();
}

std::string join_texts(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& t : texts) {
        if (!joined.empty()) joined += "; ";
        joined += t;
    }
    return joined;
}

// What a kernel health value shows that keeps the read-back from passing:
// each kernel of the installation still running, each source it could not read.
std::vector<std::string> kernel_residue(const json::Value& health) {
    // Called when health_shows_no_kernel has said no. It collects the reasons for the answer and
    // does not decide the verdict again.
    std::vector<std::string> seen;
    const json::Value processes = json::member_or_null(health, "managedCoreProcesses");
    if (processes.is_array()) {
        for (const auto& process : processes) {
            const json::Value pid = json::member_or_null(process, "pid");
            const json::Value path = json::member_or_null(process, "executablePath");
            // A field that is missing or of the wrong type becomes "?", so an entry without a
            // readable path is still named: "kernel process still running: pid 412 (?)".
            seen.push_back(fmt::format("kernel process still running: pid {} ({})", pid.is_number() ? pid.dump() : "?",
                                       path.is_string() ? path.get<std::string>() : "?"));
        }
    }
    const json::Value inner = json::member_or_null(health, "health");
    for (const char* key : {"error", "coreInventoryError", "tunConfigurationError", "tunAliasObservationError"}) {
        const json::Value text = json::member_or_null(inner, key);
        if (text.is_string()) seen.push_back(fmt::format("kernel health not read: {}: {}", key, text.get<std::string>()));
    }
    // Keeps the list from being empty. The caller detects residue by its list being non-empty, so
    // a health value that fails the test but names no cause would otherwise pass as clear.
    if (seen.empty()) seen.emplace_back("kernel health does not show the kernel stopped");
    return seen;
}

// Every name of the client's own the clean-up set aside, or could not,
// named in the answer beside its verdict.
NetworkRecoveryResult naming_set_aside(NetworkRecoveryResult result, const NetworkRecoveryServices& services) {
    // The hook is optional. It hands over the notes it has, so one answer should call it once:
    // here for a result, or in failure_naming_set_aside for a failure.
    if (!services.take_set_aside_notes) return result;
    for (auto& note : services.take_set_aside_notes()) {
        result.warnings.push_back(recovery_records::set_aside_warning(std::move(note)));
    }
    return result;
}

// A failure after the clean-up names what it set aside too: a line of text
// is all such an answer carries.
Error failure_naming_set_aside(Error failure, const NetworkRecoveryServices& services) {
    if (!services.take_set_aside_notes) return failure;
    for (const auto& note : services.take_set_aside_notes()) failure.message += "; " + note.text;
    return failure;
}

// Wraps to_value in a Result whether it returns a plain value or a Result already, so the
// verification code can handle both baseline records alike.
template <class Record>
Result<json::Value> record_value(const Record& record) {
    return record.to_value();
}

// Steps 7 to 15 under the coordinator.
Result<NetworkRecoveryResult> clean_up_under_coordinator(NetworkRecoveryAction action,
                                                         const std::optional<platform::Path>& installation_root,
                                                         bool uninstall, std::uint64_t recovery_revision,
                                                         const NetworkRecoveryServices& services) {
    // Time passed between the host's exit and the taking of the coordinator, so the intent is
    // checked again now that it is held, and so are the owner and the marker below.
    auto state = load_unchanged_state(recovery_revision, services);
    if (!state) return state.failure();
    auto owner = services.probe_host_owner();
    if (!owner) return owner.failure();
    if (*owner != RuntimeHostOwnerState::Available) return fail(kHostExitUnconfirmed);
    auto marker = services.probe_runtime_host_marker();
    if (!marker) return marker.failure();
    if (*marker) return fail(kHostExitUnconfirmed);

    // The kernel: nothing known of a child here, so every managed kernel of
    // the installation counts.
    kernel_process::KernelProcessState kernel;
    // Returns what went wrong and does not stop at the first failure, so the list is sorted here
    // into fatal, retried and merely noted.
    const std::vector<StartupCleanupError> warnings = services.startup_cleanup(kernel, installation_root);
    const bool fatal = std::any_of(warnings.begin(), warnings.end(),
                                   [](const StartupCleanupError& w) { return is_fatal_cleanup_step(w.step); });
    // Returning here leaves the filters in place: with a kernel, a route or a tunnel adapter in
    // doubt, opening the network could let traffic out by the wrong path.
    if (fatal) return fail(kernel_launch::join_error_list(warnings).value_or(""));
    const bool proxy_warning = std::any_of(warnings.begin(), warnings.end(), [](const StartupCleanupError& w) {
        return w.step == StartupCleanupStep::SystemProxyCleanup;
    });
    if (proxy_warning) {
        // A retry that succeeds does not remove the warning from the list. The list therefore
        // stays non-empty and leads to the full read-back below, which is told that the proxy has
        // been verified.
        if (auto retried = services.clear_managed_system_proxy(); !retried) {
            return fail(kernel_launch::join_error_list(warnings).value_or("") + "; system-proxy-retry: " +
                        retried.error());
        }
    }

    // Routes: the filters stay while any journaled route remains.
    auto routes = services.clear_tun_routes_with_retry();
    if (!routes) return routes.failure();
    // The journal file is tested as well as the two lists, since a journal still on disk means
    // routes are on record even when the clearing itself reported nothing left.
    if (!routes->remaining.empty() || !routes->failures.empty() || services.route_state_file_exists()) {
        // The filters are only looked at here, to describe them in the failed result. Leaving them
        // enabled is deliberate, as the message says.
        auto wfp = services.probe_wfp_policy();
        if (!wfp) return wfp.failure();
        return recovery_records::build_failed_network_recovery_result(
            action, *routes, std::move(*wfp), *state,
            "route recovery incomplete; WFP remains enabled: " + kernel_launch::join_labelled_errors(routes->failures));
    }

    // Both baselines are read while the filters still stand. If the physical network is judged
    // unfit the run fails here with the filters untouched; the uninstall flag goes into that
    // judgement because an offline machine may still be retired.
    auto route_baseline = services.discover_physical_baseline();
    if (!route_baseline) return route_baseline.failure();
    auto dns_baseline = services.observe_dns_baseline();
    if (!dns_baseline) return dns_baseline.failure();
    if (!system_route::physical_network_allows_recovery(uninstall, *route_baseline, *dns_baseline)) {
        return fail(fmt::format("physical baseline remains incomplete routes={} dns={}",
                                text::debug_quoted_list(route_baseline->errors),
                                text::debug_quoted_list(dns_baseline->errors)));
    }

    // Checked right before the filters fall. Someone may have asked for a connection while the
    // routes and baselines were handled, and a run whose intent was replaced must not open the
    // network. The fresh state also goes into the results below.
    state = load_unchanged_state(recovery_revision, services);
    if (!state) return state.failure();

    // A failure here comes after the routes were cleared, so the answer is a result that carries
    // the route outcome and the filters as they are now, not bare text.
    if (auto cleared = services.clear_wfp_policy_with_leases(); !cleared) {
        auto wfp = services.probe_wfp_policy();
        if (!wfp) return wfp.failure();
        return recovery_records::build_failed_network_recovery_result(
            action, *routes, std::move(*wfp), *state, "route recovery completed but WFP clear failed: " + cleared.error());
    }
    // The clearing's own success is not relied on; the policy is read again, and this observation
    // goes into the final result.
    auto wfp = services.probe_wfp_policy();
    if (!wfp) return wfp.failure();
    if (has_filter_residue(*wfp)) {
        return recovery_records::build_failed_network_recovery_result(
            action, *routes, std::move(*wfp), *state, "WFP verification still reports managed filters after clear");
    }

    // The final read-back: a full one when the clean-up left warnings it may
    // settle, else the kernel's health alone.
    std::optional<recovery_records::FinalRecoveryProof> proof;
    json::Value health;
    // Without warnings the proof stays empty, and the commit below is then asked to accept an
    // empty warning list without one.
    if (!warnings.empty()) {
        recovery_records::ResidueCheckOptions options;
        // An uninstall may finish on a machine with no working physical network; a clear or repair
        // may not, so the flag is passed straight through.
        options.allow_offline_baseline = uninstall;
        options.host_may_be_self = false;
        // Holds at this point: either the proxy step gave no warning, or its retry succeeded,
        // since a failed retry has returned above.
        options.proxy_cleanup_verified = true;
        options.full_route_check = false;
        recovery_records::FinalReadback readback =
            services.verify_residue(kernel, installation_root, recovery_revision, options);
        if (!readback.proof.is_complete()) {
            // No proof is passed because the one just obtained is incomplete and may not settle a
            // warning. The text then gives the remaining warnings first and the state of the proof
            // last.
            std::vector<std::string> messages = recovery_records::split_verified_recovery_errors(warnings, std::nullopt).remaining;
            messages.push_back("complete final recovery verification failed: " + readback.proof.debug());
            return fail(join_texts(messages));
        }
        proof = readback.proof;
        if (!readback.route_baseline) return fail("final route facts missing");
        // The read-back's newer baselines replace those read before the filters were cleared, so
        // the verification and the readiness below describe the network as it was left.
        route_baseline = std::move(*readback.route_baseline);
        if (!readback.dns_baseline) return fail("final DNS facts missing");
        dns_baseline = std::move(*readback.dns_baseline);
        health = std::move(readback.health);
    } else {
        health = services.check_kernel_health(kernel, installation_root);
    }

    // Every check is made, so that the answer names all the residue it saw.
    std::vector<recovery_records::RecoveryWarning> residue;
    auto saw = [&](StartupCleanupStep stage, std::string detail) {
        recovery_records::RecoveryWarning warning;
        warning.stage = stage;
        // Details can contain paths and error texts from outside, so proxy URLs, which may carry
        // credentials, are redacted before the warning enters the result.
        warning.detail = diagnostic_redaction::redact_proxy_urls(detail);
        warning.resolution = std::string(kResidueSeen);
        residue.push_back(std::move(warning));
    };
    if (!health_shows_no_kernel(health)) {
        for (auto& detail : kernel_residue(health)) saw(StartupCleanupStep::OrphanProcessCleanup, std::move(detail));
    }
    // A probe that cannot be made ends the run with its error, unlike residue that was seen, which
    // is collected. An unread listener table must not pass as free ports.
    auto listeners = services.list_tcp_listeners();
    if (!listeners) return listeners.failure();
    // Each matching row adds a warning of its own. If pid 412 listens on 22108 and 22109 the
    // answer has two entries, which lets the user see every port and its holder.
    for (const auto& row : listeners->rows) {
        if (row.port == 22108 || row.port == 22109 || row.port == 22110) {
            saw(StartupCleanupStep::PortsRelease,
                fmt::format("kernel port {} still listened on by pid {}", row.port, row.pid));
        }
    }
    auto tun = services.detect_tun_adapter_residue();
    if (!tun) return tun.failure();
    if (*tun) saw(StartupCleanupStep::StaleTunCleanup, "TUN adapter residue remains");
    // Probed a second time: the owner was free when the clean-up began, but a host may have
    // started while it ran.
    owner = services.probe_host_owner();
    if (!owner) return owner.failure();
    if (*owner != RuntimeHostOwnerState::Available) {
        saw(StartupCleanupStep::OrphanProcessCleanup, "runtime host owner mutex is held");
    }
    if (services.route_state_file_exists()) saw(StartupCleanupStep::RouteCleanup, "route journal is present");
    // Residue makes a failed result before the commit, so no tombstone is written. The result's
    // warnings are replaced by the residue found.
    if (!residue.empty()) {
        NetworkRecoveryResult result = recovery_records::build_failed_network_recovery_result(
            action, *routes, std::move(*wfp), *state, kFreshReadbackResidue);
        result.warnings = std::move(residue);
        return result;
    }
    auto proxy = services.read_system_proxy();
    if (!proxy) return proxy.failure();
    if (system_proxy::is_managed_proxy_active(*proxy)) return fail("managed system proxy remains after recovery");

    // The last step that changes state, made only after the checks above have passed. Committing
    // earlier would record a clear that a later check could disprove.
    auto commit = commit_network_recovery_clear(warnings, proof, recovery_revision, services);
    if (!commit) return commit.failure();

    // Readiness affects the message and the verification, not the verdict. An offline uninstall
    // that got past the physical-network test succeeds with physicalBaselineReady false and the
    // second message.
    const bool ready = route_baseline->is_ready() && dns_baseline_ready(*dns_baseline);
    auto routes_value = record_value(*route_baseline);
    if (!routes_value) return routes_value.failure();
    auto dns_value = record_value(*dns_baseline);
    if (!dns_value) return dns_value.failure();
    auto readback_value = recovery_records::FinalRecoveryProof::to_value(proof);  // null without a proof
    if (!readback_value) return readback_value.failure();
    json::Value verification = json::Value::object();
    verification.emplace("physicalBaselineReady", json::Value(ready));
    // True only for an uninstall whose route baseline permits it; an ordinary clear shows false
    // whatever the baseline says.
    verification.emplace("offlineRetirement", json::Value(uninstall && route_baseline->offline_retirement_safe));
    verification.emplace("physicalRoutes", std::move(*routes_value));
    verification.emplace("dns", std::move(*dns_value));
    verification.emplace("runtimeResources", std::move(health));
    verification.emplace("finalReadback", std::move(*readback_value));
    verification.emplace("legacyRouteCompatibility", services.observe_legacy_route_preservations());

    NetworkRecoveryResult result = recovery_records::build_network_recovery_result(
        action, true, *routes, std::move(*wfp), commit->state,
        ready ? "managed processes exited; native route, DNS, TUN, port, proxy and WFP recovery verified"
              : "managed network resources cleared for offline installation maintenance; physical network is "
                "unavailable, not verified usable");
    result.warnings = std::move(commit->warnings);
    result.verification = std::move(verification);
    return result;
}

}  // namespace

Result<std::uint64_t> write_network_recovery_stopped_intent(Clock& clock, Sleeper& sleeper) {
    // Held while the intent is written and released on return. Callers rely on that release,
    // because the host has to take the coordinator itself in order to stop. It is taken before the
    // state's own lock.
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(clock, sleeper);
    if (!coordinator) return coordinator.failure();
    return runtime_state_store::update_runtime_state(
        [&](runtime_state_store::LockedRuntimeState& locked) -> Result<std::uint64_t> {
            // A copy of the stored intent, so fields that are not set below keep their values.
            runtime_state::RuntimeIntentV2 intent = locked.files().intent;
            // The next revision is worked out from the intent read under the lock, so two writers
            // cannot both derive theirs from the same stored value. A failure to get one leaves
            // the file unwritten.
            auto next = runtime_state_store::next_intent_revision(intent.revision);
            if (!next) return next.failure();
            intent.revision = *next;
            intent.desired_running = false;
            intent.schema_version = 2;
            intent.updated_at = timestamp::format_rfc3339_utc(clock.wall_now());
            if (auto written = runtime_state_store::write_runtime_intent(locked.paths().intent, intent); !written) {
                return written.failure();
            }
            // This number is what the rest of the run compares against, so it must be the one
            // written and not a value read back later, when another writer may have replaced it.
            return intent.revision;
        },
        clock, sleeper);
}

// Observes and changes nothing. The success it reports means the state and filters could be read;
// remaining residue shows in the fields of the result and does not turn it into a failure.
Result<NetworkRecoveryResult> collect_network_recovery_status(NetworkRecoveryAction action, std::string message,
                                                              const NetworkRecoveryServices& services) {
    auto state = services.load_runtime_state();
    if (!state) return state.failure();
    auto wfp = services.probe_wfp_policy();
    if (!wfp) return wfp.failure();
    return recovery_records::build_network_recovery_result(action, true, std::nullopt, std::move(*wfp), *state,
                                                           std::move(message));
}

Result<std::vector<std::uint32_t>> find_processes_by_image_path(const std::string& image_path) {
    auto canonical = [](const std::string& path) {
        auto resolved = kernel_process::canonical_windows_path(std::string_view(path));
        // A path that cannot be resolved is compared as given, which lets the search go on when,
        // for instance, the image file has been moved or deleted.
        return resolved ? *resolved : path;
    };
    const std::string wanted = canonical(image_path);
    std::vector<std::uint32_t> ids;
    for (std::uint32_t room = kProcessIdRoomFirst;; room *= 2) {
        ids.assign(room, 0);
        // The size goes in and comes back in bytes. With room for 1000 ids, 4000 bytes are
        // offered; 1200 bytes used means 300 ids.
        auto used = platform::winproc::enum_processes(ids.data(), room * sizeof(std::uint32_t));
        if (!used) return fail("EnumProcesses failed: " + used.error());
        const std::uint32_t count = *used / sizeof(std::uint32_t);
        // EnumProcesses does not say when the buffer was too small, so a completely filled one is
        // taken as possibly cut off and the call is repeated with twice the room. Only a count
        // below the room proves the list complete.
        if (count < room) {
            ids.resize(count);
            break;
        }
        // Bounds the doubling, so a list that keeps filling the buffer ends in an error and not in
        // endless growth.
        if (room >= kProcessIdRoomLast) return fail("EnumProcesses returned too many process ids");
    }
    std::vector<std::uint32_t> matching;
    for (std::uint32_t pid : ids) {
        // Pid 0 is the system idle process, which has no image to compare.
        if (pid == 0) continue;
        auto identity = startup_recovery::query_process_identity(pid);
        // Processes can end between the listing and this query, so one that cannot be queried is
        // passed over and does not fail the whole search.
        if (!identity) continue;
        if (kernel_process::paths_equal_ignore_case(canonical(identity->image_path), wanted)) matching.push_back(pid);
    }
    return matching;
}

Result<ExecutableProcesses> list_current_executable_processes() {
    auto path = runtime_host_presence::current_executable_image_path();
    if (!path) return path.failure();
    auto pids = find_processes_by_image_path(*path);
    const std::uint32_t own = platform::current_process_id();
    // The running process must find itself by its own image path. If it does not, the search is
    // not working, and an empty list of other copies would wrongly read as nobody else running.
    if (!pids || std::find(pids->begin(), pids->end(), own) == pids->end()) {
        return fail("failed to enumerate the current Pyrrox recovery process");
    }
    return ExecutableProcesses{std::move(*path), std::move(*pids)};
}

Result<std::optional<std::uint32_t>> validate_recovery_parent(const std::optional<ParentIdentity>& parent,
                                                              const std::string& executable_path,
                                                              const std::vector<std::uint32_t>& pids,
                                                              const NetworkRecoveryServices& services) {
    // No parent was named, which is valid: the empty value means that no further process is left
    // out of the wait.
    if (!parent) return std::optional<std::uint32_t>{};
    // Naming oneself as parent is refused, and so is a pid outside the list of processes running
    // this program's image. Otherwise a caller could have any process left out of the wait.
    if (parent->pid == services.current_process_id() ||
        std::find(pids.begin(), pids.end(), parent->pid) == pids.end()) {
        return fail("elevated recovery parent is not an active Pyrrox process");
    }
    // Being in the list shows the pid but not that it is still the process that made the request.
    // The creation time and the image are compared, since a pid may have been given to a new
    // process meanwhile.
    auto identity = services.query_process_identity(parent->pid);
    if (!identity) return identity.failure();
    const bool same_image = runtime_host_presence::normalize_path_for_compare(identity->image_path) ==
                            runtime_host_presence::normalize_path_for_compare(executable_path);
    if (identity->creation_time != parent->creation_time || !same_image) {
        return fail("elevated recovery parent identity changed");
    }
    return std::optional<std::uint32_t>{parent->pid};
}

std::vector<std::uint32_t> other_instance_pids(const std::vector<std::uint32_t>& pids, std::uint32_t own_pid,
                                               std::optional<std::uint32_t> host_pid,
                                               std::optional<std::uint32_t> parent_pid) {
    std::vector<std::uint32_t> others;
    for (std::uint32_t pid : pids) {
        // An absent host or parent excludes nobody, as the optional is tested before it is
        // compared.
        if (pid == own_pid || (host_pid && pid == *host_pid) || (parent_pid && pid == *parent_pid)) continue;
        others.push_back(pid);
    }
    // std::unique removes only neighbouring duplicates, so the sort has to come first. It also
    // puts the pids in ascending order for the timeout message: 40, 12, 40 becomes 12, 40.
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    return others;
}

Result<void> ensure_runtime_host_for_recovery(const std::optional<ParentIdentity>& parent,
                                              const NetworkRecoveryServices& services) {
    // A parent given by the caller is used as it is; without one this process becomes the parent
    // the host is started for.
    if (parent) return services.launch_elevated_runtime_host(*parent);
    auto own = services.current_runtime_host_parent_identity();
    if (!own) return own.failure();
    return services.launch_elevated_runtime_host(*own);
}

// True when none of the three ports has a listener, on any address and by any process. It serves
// the report on a failed elevated copy; the clean-up goes through the rows itself because it needs
// their pids.
Result<bool> managed_ports_clear(const NetworkRecoveryServices& services) {
    auto listeners = services.list_tcp_listeners();
    if (!listeners) return listeners.failure();
    return std::none_of(listeners->rows.begin(), listeners->rows.end(), [](const kernel_process::TcpListenerRow& row) {
        return row.port == 22108 || row.port == 22109 || row.port == 22110;
    });
}

Result<NetworkRecoveryCommit> commit_network_recovery_clear(
    const std::vector<StartupCleanupError>& warnings, const std::optional<recovery_records::FinalRecoveryProof>& proof,
    std::uint64_t recovery_revision, const NetworkRecoveryServices& services) {
    // Splits the clean-up's warnings into those the proof settles, which go into the answer, and
    // those that still stand. One that still stands prevents the tombstone from being written.
    recovery_records::SplitRecoveryErrors split = recovery_records::split_verified_recovery_errors(warnings, proof);
    if (!split.remaining.empty()) return fail(join_texts(split.remaining));
    // Gets the revision this run expects, and gives back the one the tombstone carries. The checks
    // below use the returned one, because the intent no longer has to bear the run's first
    // revision.
    auto tombstone = services.persist_clear_tombstone(recovery_revision);
    if (!tombstone) return tombstone.failure();
    auto state = services.load_runtime_state();
    if (!state) return state.failure();
    // The write is confirmed by reading it back. The intent and the applied revision must both be
    // the tombstone's, with no session, start time, failure reason or enforcement left; a host or
    // window that wrote in between shows up here.
    const bool shows_tombstone =
        state->intent_revision == *tombstone && state->applied_intent_revision == *tombstone &&
        state->runtime_status == RuntimeStatus::Off && !state->desired_running && !state->session_active &&
        !state->started_at && !state->connection_started_at && !state->failure_reason &&
        !state->enforcement_state.failure_reason && !state->enforcement_state.routes_applied &&
        !state->enforcement_state.wfp_enabled;
    if (!shows_tombstone) return fail("runtime changed after clear commit; recovery success not confirmed");
    return NetworkRecoveryCommit{std::move(*state), std::move(split.warnings)};
}

// The run itself; `run_network_recovery` names in its answer what it set aside.
static Result<NetworkRecoveryResult> run_network_recovery_steps(
    NetworkRecoveryAction action, const std::optional<platform::Path>& installation_root, bool uninstall,
    InstallerMaintenanceSupervision* supervision, const NetworkRecoveryServices& services) {
    // Entered before the intent is written, so a run whose budget is spent or whose installer is
    // gone stops while the user's intent is still untouched.
    if (supervision) {
        if (auto entered = enter_installer_maintenance_phase(*supervision, InstallerMaintenancePhase::NetworkRecovery);
            !entered) {
            return entered.failure();
        }
    }
    // No lock is held while the host is waited for: it takes the coordinator itself.
    auto recovery_revision = services.write_stopped_intent();
    if (!recovery_revision) return recovery_revision.failure();
    if (auto exited = wait_for_runtime_host_exit(*recovery_revision, services); !exited) return exited.failure();

    // Lives until this function returns, so the coordinator is held over the whole clean-up,
    // including the commit and its read-back.
    auto coordinator = take_recovery_coordinator(supervision, services);
    if (!coordinator) return coordinator.failure();
    return clean_up_under_coordinator(action, installation_root, uninstall, *recovery_revision, services);
}

Result<NetworkRecoveryResult> run_network_recovery(NetworkRecoveryAction action,
                                                   const std::optional<platform::Path>& installation_root,
                                                   bool uninstall, InstallerMaintenanceSupervision* supervision,
                                                   const NetworkRecoveryServices& services) {
    // The notes are collected here, outside the steps, so that every way out of them, early
    // failures included, passes through one of the two naming functions exactly once.
    auto result = run_network_recovery_steps(action, installation_root, uninstall, supervision, services);
    if (!result) return failure_naming_set_aside(result.failure(), services);
    return naming_set_aside(std::move(result).value(), services);
}

Result<NetworkRecoveryResult> run_network_recovery_action(const NetworkRecoveryRequest& request,
                                                          const NetworkRecoveryServices& services) {
    // Checked before anything is probed. It also means that a status or repair request never
    // reaches the uninstall waits below.
    if (request.uninstall && request.action != NetworkRecoveryAction::Clear) {
        return fail("--uninstall is only valid with network recovery clear");
    }
    bool elevated = true;  // "status" checks nothing
    if (request.action != NetworkRecoveryAction::Status) {
        auto admin = services.is_running_as_admin();
        if (!admin) return admin.failure();
        elevated = *admin;
        // A recovery parent is named for an elevated copy, so one that arrives without elevation
        // is refused and not ignored.
        if (!elevated && request.recovery_parent) return fail("elevated recovery parent identity requires elevation");
    }
    if (request.uninstall) {
        // The runtime host may still run at this point, since the clear is what stops it; other
        // copies of the program must be gone before the network is touched.
        if (auto waited = wait_for_other_instances(request, false, services); !waited) return waited.failure();
    }
    if (request.action == NetworkRecoveryAction::Status) {
        return collect_network_recovery_status(NetworkRecoveryAction::Status, "network recovery status collected",
                                               services);
    }

    auto parent = services.check_recovery_parent_identity(request.runtime_host_parent);
    if (!parent) return parent.failure();
    // Done only when elevated, and before any recovery work starts. The hook may be absent, hence
    // the test.
    if (elevated && services.set_aside_linked_client_folders) services.set_aside_linked_client_folders();
    Result<NetworkRecoveryResult> result = fail("network recovery produced no result");
    if (!elevated) {
        ElevatedRecoveryRequest child;
        child.action = request.action;
        child.uninstall = request.uninstall;
        // The child gets the identity that was just checked, not the raw one from the request, so
        // the host it may start belongs to the same parent.
        child.runtime_host_parent = *parent;
        // An outcome an earlier copy left for this very process is no answer now.
        (void)take_outcome(services, *parent);
        if (auto launched = services.launch_elevated_network_recovery(child); !launched) {
            // Started and ended with a failure: it may have done much before.
            if (!launched.error().starts_with(kElevatedChildFailed)) return launched.failure();
            return read_failed_elevated_outcome(request.action, launched.error(), *parent, services);
        }
        (void)take_outcome(services, *parent);
        // The outcome left by a successful child is discarded above, and the verdict comes from
        // what this process can read of the state, the filters and the route journal.
        result = read_elevated_outcome(request.action, services);
    } else if (request.action == NetworkRecoveryAction::Clear) {
        result = run_network_recovery(NetworkRecoveryAction::Clear, std::nullopt, request.uninstall, nullptr, services);
    } else {
        auto state = services.load_runtime_state();
        if (!state) return state.failure();
        // Repair has two meanings: with a wanted connection it makes sure a host runs and leaves
        // the network to it, and without one it performs the same clean-up as a clear.
        if (state->desired_running) {
            if (auto ensured = ensure_runtime_host_for_recovery(*parent, services); !ensured) return ensured.failure();
            result = collect_network_recovery_status(NetworkRecoveryAction::Repair,
                                                     "runtime is desired; runtime host was ensured", services);
        } else {
            result = run_network_recovery(NetworkRecoveryAction::Repair, std::nullopt, false, nullptr, services);
        }
    }
    if (!result) return result;
    // Two kinds of failure are told apart: a failed Result has returned above, while a result with
    // success false skips the wait and goes back to the caller with its warnings.
    if (request.uninstall && result->success) {
        // The second wait includes the host, because files cannot be removed safely while any copy
        // runs. If it runs out, the whole action fails although the network has been cleared.
        if (auto waited = wait_for_other_instances(request, true, services); !waited) return waited.failure();
        result->message += "; runtime host shutdown confirmed";
    }
    return result;
}

Result<NetworkRecoveryResult> run_network_recovery_action(const NetworkRecoveryRequest& request) {
    return run_network_recovery_action(request, NetworkRecoveryServices::real());
}

// The functions capture the clock and the sleeper by reference and the struct keeps their
// addresses, so both must outlive the returned services and every copy of them.
NetworkRecoveryServices NetworkRecoveryServices::real(Clock& clock, Sleeper& sleeper) {
    NetworkRecoveryServices s;
    s.clock = &clock;
    s.sleeper = &sleeper;
    s.is_running_as_admin = [] { return runtime_host_presence::is_running_as_admin(); };
    s.load_runtime_state = [&clock, &sleeper] { return runtime_state_store::load_runtime_state(clock, sleeper); };
    s.take_coordinator = [&clock, &sleeper]() -> Result<std::unique_ptr<startup_recovery::CoordinatorGuard>> {
        auto guard = startup_recovery::acquire_startup_recovery_active_lock(clock, sleeper);
        if (!guard) return guard.failure();
        // The lock comes by value and is moved to the heap, so that its holder can pass it through
        // take_recovery_coordinator as a pointer; destroying the pointer destroys the guard.
        return std::make_unique<startup_recovery::CoordinatorGuard>(std::move(guard).value());
    };
    s.write_stopped_intent = [&clock, &sleeper] { return write_network_recovery_stopped_intent(clock, sleeper); };
    s.persist_clear_tombstone = [&clock, &sleeper](std::uint64_t expected) {
        return runtime_publication::persist_runtime_clear_tombstone(expected, clock, sleeper);
    };
    // A host of another copy of the program holds the user's owner mutex too,
    // and ends on the stopped intent as well: it is waited for like our own.
    s.probe_runtime_host_marker = [] { return runtime_host_presence::probe_any_runtime_host_marker(); };
    s.take_elevated_outcome = [](const ParentIdentity& own) -> std::optional<RecoveryOutcome> {
        auto path = recovery_outcome_path();
        // An unavailable outcome path is reported as no outcome, which the failure report then
        // puts into words.
        if (!path) return std::nullopt;
        return take_recovery_outcome(*path, own);
    };
    s.read_running_process_identity = [](std::uint32_t pid) {
        return kernel_process::read_running_process_identity(pid);
    };
    s.probe_host_owner = [] { return runtime_host_presence::probe_current_user_host_owner(); };
    s.current_runtime_host_parent_identity = [] { return runtime_host::current_runtime_host_parent_identity(); };
    s.launch_elevated_runtime_host = [](const ParentIdentity& parent) {
        return runtime_host::launch_elevated_runtime_host(parent);
    };
    s.launch_elevated_network_recovery = [](const ElevatedRecoveryRequest& request) {
        return elevated_recovery::launch_elevated_network_recovery(request);
    };
    s.check_recovery_parent_identity = [](const std::optional<ParentIdentity>& given) {
        return elevated_recovery::check_recovery_parent_identity(given);
    };
    s.list_current_executable_processes = [] { return elevated_recovery::list_current_executable_processes(); };
    s.find_processes_by_image_path = [](const std::string& image_path) {
        return elevated_recovery::find_processes_by_image_path(image_path);
    };
    s.query_process_identity = [](std::uint32_t pid) { return startup_recovery::query_process_identity(pid); };
    s.current_process_id = [] { return platform::current_process_id(); };
    // What the clean-up's route clearing set aside is named in the result of
    // the clearing that follows it (which no longer meets it).
    auto set_aside = std::make_shared<std::vector<system_route::RouteClearFailure>>();
    s.startup_cleanup = [&clock, &sleeper, set_aside](kernel_process::KernelProcessState& kernel,
                                                      const std::optional<platform::Path>& installation_dir) {
        kernel_launch::StartupCleanupContext context;
        context.clock = &clock;
        context.sleeper = &sleeper;
        // A borrowed pointer, valid during the call because this function holds a share of the
        // vector.
        context.set_aside = set_aside.get();
        return kernel_launch::startup_cleanup(kernel, installation_dir, context);
    };
    s.set_aside_linked_client_folders = [] { (void)kernel_launch::set_aside_linked_client_folders(); };
    s.take_set_aside_notes = kernel_launch::take_set_aside_notes;
    s.clear_managed_system_proxy = [] { return kernel_launch::clear_managed_system_proxy(); };
    s.clear_tun_routes_with_retry = [&clock, &sleeper, set_aside] {
        auto routes = kernel_launch::clear_tun_routes_with_retry({}, clock, sleeper);
        if (routes) {
            // Emptied as it is read, so each entry is named once. When the clearing itself failed
            // the vector is left alone, and a later call that succeeds can still deliver it.
            auto earlier = std::exchange(*set_aside, {});
            // Put in front, so the list keeps the order in which things were set aside: the
            // start-up clean-up first, this clearing after it.
            routes->set_aside.insert(routes->set_aside.begin(), earlier.begin(), earlier.end());
        }
        return routes;
    };
    s.route_state_file_exists = [] { return system_route::route_state_file_exists(); };
    s.probe_wfp_policy = [] { return kill_switch_cleanup::probe_wfp_policy_residue(); };
    s.clear_wfp_policy_with_leases = [&clock] { return kill_switch_cleanup::clear_wfp_policy_with_leases(clock); };
    s.discover_physical_baseline = [] { return system_route::discover_physical_baseline(); };
    // The DNS baseline comes from the full tunnel-adapter observation, while the entry below
    // answers only whether residue exists.
    s.observe_dns_baseline = [] { return windows_tun_recovery::observe_tun_adapter_residue(); };
    s.detect_tun_adapter_residue = [] { return windows_tun_recovery::detect_tun_adapter_residue(); };
    s.verify_residue = [](kernel_process::KernelProcessState& kernel,
                          const std::optional<platform::Path>& installation_dir, std::uint64_t expected_revision,
                          const recovery_records::ResidueCheckOptions& options) {
        return recovery_records::verify_recovery_residue(kernel, installation_dir, expected_revision, options);
    };
    s.check_kernel_health = [&clock, &sleeper](kernel_process::KernelProcessState& kernel,
                                               const std::optional<platform::Path>& installation_dir) {
        return kernel_launch::check_kernel_health(kernel, installation_dir, clock, sleeper);
    };
    s.list_tcp_listeners = [] { return kernel_process::list_tcp_listeners(); };
    s.read_system_proxy = [] { return system_proxy::read_system_proxy_settings(); };
    s.observe_legacy_route_preservations = [] { return system_route_legacy::observe_legacy_route_preservations(); };
    return s;
}

}  // namespace pyrrox::elevated_recovery
