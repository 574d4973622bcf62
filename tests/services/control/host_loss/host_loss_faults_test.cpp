// A runtime host that ends from outside while it holds a runtime. The GUI
// stand-in runs the GUI's runtime-state emitter ("watch") and quits as the GUI
// does ("quit"); the built host runs the stand-in kernel against Debian's
// v2ray. Each row: the host signalled while connected, in the kernel's stop
// window (the disconnect waiting for a kernel that does not end when asked)
// or during a connect (a later step of the connect held); then what the
// state files and the runtime attempt trace tell the window, a quit, and the
// machine checked back where it was, with no connection file and a state that
// is not in motion. More rows: the GUI's clean-up held at its stop of the
// kernel while the page is looked at; a request the ended host never applied,
// which a new host makes (also one of the page's settings commit, whose
// outbox records the loss first); the end heard from the host's handle alone;
// the ended kernel's adapter kept by the driver until the quit removes it;
// the tray's Quit on a shell that refuses the exit, also after a GUI that is
// not elevated had its consent prompt declined (the user's proxy back); the
// host, and the GUI's clean-up, ended inside the write-back of the user's
// proxy after each single value (the next clean-up gives all six back).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/app_paths.h"
#include "foundation/timestamp.h"
#include "platform/sim/machine_store.h"
#include "platform/win32_error.h"
#include "services/control/host_loss/host_loss.h"
#include "services/control/host_loss/loss_trace.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/program_routing/rules/store.h"
#include "services/runtime/runtime_host/end_to_end_fixture.h"
#include "services/network/system_proxy/lease_file.h"
#include "support/pinned_process.h"
#include "support/sim_network.h"

namespace pyrrox::runtime_host::end_to_end {
namespace {

enum class Signal { Term, Kill, StopThenCont };
enum class Moment { Connected, StopWindow, Connecting };
// The stand-in's quit, or the tray's Quit on a shell that refuses the exit.
enum class Quit { Command, TrayWithoutLoop };

struct HostFault {
    Signal signal;
    bool tun;
    Moment moment;
    // The window's emitter runs; without it, the quit is the first to look.
    bool watched = true;
    // The GUI's clean-up held at its stop of the kernel: the page must hear
    // that the machine is being given back while it lasts.
    bool cleanup_held = false;
    // The intent's revision raised as a settings commit does and never
    // applied (raised once the host has ended, before the window's emitter
    // looks: to the GUI the same files as a commit just before the end): the
    // connection still wanted is made again.
    bool newer_intent = false;
    Quit quit = Quit::Command;
    // The emitter's passes look for an ended host too; without, only the
    // GUI's wait on the host's end hears it.
    bool passes_look = true;
    // The newer intent is the page's settings commit itself, whose outbox
    // starts the host for it; the emitter never looks: the ended host's last
    // attempt is told of the loss by the commit alone.
    bool committed = false;
    // A driver that keeps adapters past their maker's end and refuses the
    // ended kernel's removal through the clean-up: the network comes back
    // with the empty adapter left, and the quit removes it.
    bool adapter_kept = false;
};

bool ended_by_the_fault(const HostFault& fault) { return fault.signal != Signal::StopThenCont; }

// The events the attempt trace's history holds for one attempt, in order:
// "<stage> <status>".
std::vector<std::string> history_of(const std::string& attempt_id) {
    std::vector<std::string> events;
    auto dir = runtime_state_store::runtime_attempt_trace_dir();
    if (!dir) return events;
    std::ifstream history(*dir / runtime_state_store::kAttemptHistoryFile);
    for (std::string line; std::getline(history, line);) {
        auto entry = json::parse(line, nullptr, false);
        if (entry.is_discarded() || !entry.contains("attemptId") || entry["attemptId"] != attempt_id) continue;
        events.push_back(entry["event"].value("stage", "") + " " + entry["event"].value("status", ""));
    }
    return events;
}

// The host that runs now, from the machine's process journal.
std::optional<platform::ProcessIdentity> running_host() {
    for (const auto& record : host_records()) {
        if (!record.contains("exitCode")) return identity_of(record);
    }
    return std::nullopt;
}

void signal_host(const platform::ProcessIdentity& host, int number) {
    auto pinned = testing::PinnedProcess::pin(static_cast<int>(host.pid),
                                              [&](int) { return platform::process_still_running(host); });
    ASSERT_TRUE(pinned) << "the host " << host.pid << " is gone before its signal";
    pinned->signal(number);
}

// A figure, not a check: how long after the host's end was seen here the
// GUI recorded the loss.
void print_loss_found_after(timestamp::Instant ended_at) {
    auto dir = runtime_state_store::runtime_attempt_trace_dir();
    if (!dir) return;
    auto summary = runtime_state_store::read_attempt_summary(*dir / runtime_state_store::kAttemptSummaryFile);
    if (!summary || !*summary) return;
    for (const auto& event : (*summary)->events) {
        if (event.stage != host_loss::kLossStage) continue;
        if (auto at = timestamp::parse_rfc3339(event.at)) {
            std::cerr << "[ figure ] loss recorded " << timestamp::milliseconds_between(ended_at, *at)
                      << " ms after the host's end was seen\n";
        }
    }
}

class HostLossFaults : public EndToEnd, public ::testing::WithParamInterface<HostFault> {
protected:
    // A held call of the flow under way: a minute for a host that is ended in
    // it, a moment for one that is only stopped and goes on.
    platform::sim::FaultSpec held(const std::string& call, const std::string& key) const {
        auto spec = held_for_a_minute(call, key);
        if (!ended_by_the_fault(GetParam())) spec.ms = 3000;
        return spec;
    }

    // Off, nothing applied and no failure; a connection the user still wanted
    // ends with the transition that gives the page its sentence, a disconnect
    // under way with one of its own.
    void expect_told_what_happened(const RuntimeSnapshotV2& s, bool disconnecting, bool adapter_kept = false) {
        EXPECT_EQ(s.runtime_status, RuntimeStatus::Off) << snapshot_text();
        EXPECT_FALSE(s.failure_reason) << snapshot_text();
        EXPECT_FALSE(s.session_active);
        EXPECT_FALSE(s.enforcement_state.routes_applied);
        EXPECT_EQ(s.applied_intent_revision, intent_revision());
        if (disconnecting) {
            EXPECT_NE(s.last_transition_reason.value_or(""), host_loss::kRuntimeHostEndedNetworkRestored);
        } else {
            EXPECT_EQ(s.last_transition_reason.value_or(""), host_loss::kRuntimeHostEndedNetworkRestored);
        }
        expect_loss_in_the_trace(adapter_kept);
    }

    // The ended host's last attempt tells a later report that the host died
    // and that the machine came back, whatever transition comes next.
    void expect_loss_in_the_trace(bool adapter_kept = false) {
        auto dir = runtime_state_store::runtime_attempt_trace_dir();
        ASSERT_TRUE(dir);
        auto summary = runtime_state_store::read_attempt_summary(*dir / runtime_state_store::kAttemptSummaryFile);
        ASSERT_TRUE(summary && *summary) << (summary ? "no summary" : summary.error());
        const auto& trace = **summary;
        EXPECT_EQ(trace.final_status.value_or(""), "error");
        EXPECT_EQ(trace.final_error.value_or(""), host_loss::kRuntimeHostEnded);
        std::vector<std::string> tail;
        for (const auto& event : trace.events) {
            if (event.stage == host_loss::kLossStage || event.stage == host_loss::kLossRecoveryStage ||
                !tail.empty()) {
                tail.push_back(event.stage + " " + event.status);
            }
        }
        std::vector<std::string> told{std::string(host_loss::kLossStage) + " error"};
        if (adapter_kept) told.push_back("stale-tun-cleanup limited");
        told.push_back(std::string(host_loss::kLossRecoveryStage) + " ok");
        told.push_back("attempt error");
        EXPECT_EQ(tail, told);
    }


    bool snapshot_held_by_host() {
        auto s = snapshot();
        return s && host_loss::status_held_by_host(s->runtime_status);
    }
};

TEST_P(HostLossFaults, TheMachineComesBackAndTheStateSaysWhatHappened) {
    const HostFault fault = GetParam();
    start(/*persistent_adapters=*/fault.adapter_kept);
    if (fault.watched && !fault.newer_intent) {
        ASSERT_EQ(command(fault.passes_look ? "watch" : "watch-end"), "ok");
    }
    const std::string connect = std::string("connect ") + (fault.tun ? "tun" : "proxy") + " global " + link_;

    std::string held_call;
    if (fault.moment == Moment::Connecting) {
        // The connect's write after the kernel runs: the lease of the system
        // proxy, the kernel's launch evidence for a TUN.
        const fs::path file = fault.tun ? program_routing::resolve_program_routing_dir().value() / "launch.json"
                                        : system_proxy::system_proxy_lease_path().value();
        held_call = "MoveFileExW";
        testing::inject_fault(held(held_call, file.string()));
        ASSERT_EQ(command(connect), "ok");
        ASSERT_TRUE(testing::wait_until(
            [&] { return testing::calls_seen(held_call) > 0 && !kernels().empty() && snapshot_held_by_host(); },
            kFlowLimit))
            << snapshot_text();
        EXPECT_NE(snapshot()->runtime_status, RuntimeStatus::Connected);
    } else {
        ASSERT_EQ(command(connect), "ok");
        ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_revision())) << snapshot_text();
    }
    if (fault.moment == Moment::StopWindow) {
        const auto running = kernels();
        ASSERT_EQ(running.size(), 1u);
        // The kernel asked to end by itself and not ending: the host waits.
        held_call = "GenerateConsoleCtrlEvent";
        testing::inject_fault(held(held_call, std::to_string(running[0].pid)));
        ASSERT_EQ(command("disconnect"), "ok");
        ASSERT_TRUE(testing::wait_until(
            [&] {
                auto s = snapshot();
                return testing::calls_seen(held_call) > 0 && s && s->runtime_status == RuntimeStatus::Disconnecting;
            },
            kFlowLimit))
            << snapshot_text();
    }

    const auto host = running_host();
    ASSERT_TRUE(host);
    if (fault.cleanup_held) {
        const auto running = kernels();
        ASSERT_EQ(running.size(), 1u);
        testing::inject_fault(held_for_a_minute("TerminateProcess", std::to_string(running[0].pid)));
    }
    if (fault.adapter_kept) {
        testing::inject_fault(
            testing::fault("WintunDeleteAdapter", platform::sim::FaultKind::Fail, platform::kErrorAccessDenied));
    }
    switch (fault.signal) {
        case Signal::Term:
            signal_host(*host, SIGTERM);
            break;
        case Signal::Kill:
            signal_host(*host, SIGKILL);
            break;
        case Signal::StopThenCont: {
            auto pinned = testing::PinnedProcess::pin(static_cast<int>(host->pid),
                                                      [&](int) { return platform::process_still_running(*host); });
            ASSERT_TRUE(pinned) << "the host " << host->pid << " is gone before its signal";
            pinned->signal(SIGSTOP);
            // The host goes on after 4 s whatever the look below meets: stopped,
            // it may hold a lock of the state files or of the machine that the
            // look's reads (and the window's) wait for until it goes on.
            std::thread resume([&] {
                std::this_thread::sleep_for(4s);
                pinned->signal(SIGCONT);
            });
            // Stopped, the host still owns its runtime: nobody takes it away.
            const auto left_alone = testing::wait_until([&] { return !snapshot_held_by_host(); }, 3500ms);
            resume.join();
            EXPECT_FALSE(left_alone) << snapshot_text();
            break;
        }
    }
    std::optional<timestamp::Instant> ended_at;
    if (ended_by_the_fault(fault)) {
        auto handle = platform::ProcessHandle::open(*host);
        if (handle) {
            auto ended = handle->wait_for(10s);
            ASSERT_TRUE(ended && *ended);
        }
        ended_at = timestamp::Instant::from(std::chrono::system_clock::now());
        if (!fault.cleanup_held && !fault.adapter_kept) {
            ASSERT_TRUE(platform::sim::clear_faults());
        }
    }
    // The attempt the ended host last began, which the loss belongs to.
    std::optional<std::string> ended_attempt;
    if (auto dir = runtime_state_store::runtime_attempt_trace_dir()) {
        auto summary = runtime_state_store::read_attempt_summary(*dir / runtime_state_store::kAttemptSummaryFile);
        if (summary && *summary) ended_attempt = (*summary)->attempt_id;
    }
    if (fault.newer_intent && fault.committed) {
        ASSERT_EQ(command("commit-mode rule"), "ok");
    } else if (fault.newer_intent) {
        ASSERT_EQ(command("raise-intent"), "ok");
        ASSERT_EQ(command("watch"), "ok");
    }
    if (fault.cleanup_held) {
        // The page hears of the loss while the clean-up is still held, not
        // once it is over.
        std::string page;
        EXPECT_TRUE(testing::wait_until(
            [&] { return (page = command("page")).find("disconnecting") != std::string::npos; }, 30s))
            << page << "; " << snapshot_text();
        EXPECT_EQ(kernels().size(), 1u) << "the clean-up was not held";
        ASSERT_TRUE(platform::sim::clear_faults());
    }

    // What the window is told: an ended host noticed and the network given
    // back; a host that went on finishes what it was doing.
    const bool disconnecting = fault.moment == Moment::StopWindow;
    if (fault.newer_intent) {
        // Given back, then made again at the revision nobody had applied.
        EXPECT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_revision())) << snapshot_text();
        const auto again = running_host();
        ASSERT_TRUE(again) << "no host was started for the connection still wanted";
        EXPECT_NE(again->pid, host->pid);
        if (fault.committed) {
            ASSERT_TRUE(ended_attempt);
            const auto told = history_of(*ended_attempt);
            EXPECT_EQ(std::count(told.begin(), told.end(), std::string(host_loss::kLossStage) + " error"), 1)
                << ::testing::PrintToString(told);
            ASSERT_FALSE(told.empty());
            EXPECT_EQ(told.back(), "attempt error") << ::testing::PrintToString(told);
        }
    } else if (ended_by_the_fault(fault) && fault.watched) {
        ASSERT_TRUE(testing::wait_until([&] { return !snapshot_held_by_host(); }, 30s)) << snapshot_text();
        auto s = snapshot();
        ASSERT_TRUE(s);
        expect_told_what_happened(*s, disconnecting, fault.adapter_kept);
        if (ended_at) print_loss_found_after(*ended_at);
        EXPECT_TRUE(kernels().empty());
        auto left = residues();
        if (fault.adapter_kept) {
            // The adapter alone, carrying nothing; the driver lets go before the quit.
            EXPECT_FALSE(left.empty());
            EXPECT_TRUE(std::all_of(left.begin(), left.end(),
                                    [](const std::string& residue) { return residue.starts_with("own TUN adapter"); }))
                << testing::describe_residues(left);
            ASSERT_TRUE(platform::sim::clear_faults());
        } else {
            EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
        }
    } else if (!ended_by_the_fault(fault)) {
        const RuntimeStatus goes_on_to = disconnecting ? RuntimeStatus::Off : RuntimeStatus::Connected;
        EXPECT_TRUE(wait_for_status(goes_on_to, intent_revision())) << snapshot_text();
        EXPECT_TRUE(platform::process_still_running(*host));
    }

    // The quit: nothing of the connection outlives the window.
    if (fault.quit == Quit::TrayWithoutLoop) {
        gui_->write_line("tray-quit");
    } else {
        ASSERT_EQ(command("quit"), "ok");
    }
    EXPECT_EQ(gui_->finish(), 0);
    gui_.reset();
    // Nobody collects a host whose GUI is gone: its end is read from the machine.
    ASSERT_TRUE(testing::wait_until(
        [&] {
            auto owner = runtime_host_presence::probe_current_user_host_owner();
            return !platform::process_still_running(*host) && owner &&
                   *owner == runtime_host_presence::RuntimeHostOwnerState::Available;
        },
        kFlowLimit));
    if (ended_by_the_fault(fault) && !fault.watched) {
        auto s = snapshot();
        ASSERT_TRUE(s);
        expect_told_what_happened(*s, disconnecting);
    }
    // What the next start reads: nothing in motion.
    EXPECT_FALSE(snapshot_held_by_host()) << snapshot_text();
    EXPECT_TRUE(kernels().empty());
    auto left = residues();
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
}

std::vector<HostFault> host_faults() {
    std::vector<HostFault> rows;
    for (Signal signal : {Signal::Term, Signal::Kill, Signal::StopThenCont}) {
        for (bool tun : {false, true}) {
            for (Moment moment : {Moment::Connected, Moment::StopWindow, Moment::Connecting}) {
                rows.push_back({signal, tun, moment});
            }
        }
    }
    // Killed, and the quit comes before any emitter pass.
    rows.push_back({Signal::Kill, false, Moment::Connected, false});
    rows.push_back({Signal::Kill, true, Moment::Connected, false});
    // The same through the tray's Quit whose shell cannot take the exit.
    rows.push_back({Signal::Kill, true, Moment::Connected, false, false, false, Quit::TrayWithoutLoop});
    // The clean-up held while the page is looked at.
    rows.push_back({Signal::Kill, true, Moment::Connected, true, true});
    rows.push_back({Signal::Kill, false, Moment::Connected, true, true});
    // A request the ended host never applied.
    rows.push_back({Signal::Kill, false, Moment::Connected, true, false, true});
    // The ended kernel's adapter kept by the driver through the clean-up.
    rows.push_back({Signal::Kill, true, Moment::Connected, true, false, false, Quit::Command, true, false, true});
    // The same made by the page's settings commit, the emitter not looking.
    rows.push_back({Signal::Kill, true, Moment::Connected, true, false, true, Quit::Command, true, true});
    // Heard from the host's end alone, the passes not looking.
    rows.push_back({Signal::Kill, false, Moment::Connected, true, false, false, Quit::Command, false});
    rows.push_back({Signal::Term, true, Moment::Connected, true, false, false, Quit::Command, false});
    return rows;
}

std::string host_fault_name(const ::testing::TestParamInfo<HostFault>& info) {
    const HostFault& f = info.param;
    std::string name;
    switch (f.signal) {
        case Signal::Term: name = "Term"; break;
        case Signal::Kill: name = "Kill"; break;
        case Signal::StopThenCont: name = "StopThenCont"; break;
    }
    name += f.tun ? "Tun" : "Proxy";
    switch (f.moment) {
        case Moment::Connected: name += "Connected"; break;
        case Moment::StopWindow: name += "InTheStopWindow"; break;
        case Moment::Connecting: name += "Connecting"; break;
    }
    name += f.watched ? "" : "QuitAtOnce";
    if (f.quit == Quit::TrayWithoutLoop) name += "FromTheTrayWithoutLoop";
    if (f.cleanup_held) name += "CleanUpHeld";
    if (f.newer_intent) name += f.committed ? "AfterASettingsCommit" : "AfterANewerIntent";
    if (!f.passes_look) name += "HeardFromItsEnd";
    if (f.adapter_kept) name += "ItsAdapterKept";
    return name;
}

INSTANTIATE_TEST_SUITE_P(HostFaults, HostLossFaults, ::testing::ValuesIn(host_faults()), host_fault_name);

// The GUI itself killed while it gives the machine back after its host
// ended, on a machine that keeps adapters past their maker's end: held at one
// step of its clean-up, it is killed there. Before the kernel's stop the
// kernel still runs behind what is left; from the stop on nothing is left
// that sends the user's traffic to it; and the next start finishes the rest,
// the adapter included.
enum class CutAt { RouteClearing, KernelStop, AdapterRemoval, ConnectionFiles, ProxyValue };

struct CleanupCut {
    bool tun;
    CutAt at;
    // What must be gone already when the GUI is killed there: residues whose
    // text starts with one of these.
    std::vector<std::string> gone_by_then;
    // Cut before the kernel's stop: the kernel still runs then.
    bool kernel_runs = false;
    // At ProxyValue: the Internet Settings value whose write-back is held,
    // the ones before it the user's again.
    std::string value = {};
};

// The write-back of the user's own value `value` (the fixture's user has a
// proxy and a PAC address, no bypass list: that one is deleted): the call
// and its key in the fault table.
std::pair<std::string, std::string> write_back_of(const std::string& value) {
    const bool blob = value == "DefaultConnectionSettings" || value == "SavedLegacySettings";
    const std::string key =
        std::string("HKCU\\") + (blob ? system_proxy::kConnectionsKey : system_proxy::kInternetSettingsKey) + "\\" +
        value;
    return {value == "ProxyOverride" ? "RegDeleteValueW" : "RegSetValueExW", key};
}

// Each value of the write-back the held one can be: the first one is held
// before anything was written back.
const std::vector<std::string> kWriteBackValues = {"ProxyServer", "ProxyOverride", "AutoConfigURL",
                                                   "DefaultConnectionSettings", "SavedLegacySettings"};

const std::vector<std::string> kProxyResidues = {"Internet Settings value", "system proxy lease"};
// Routes, DNS servers and addresses of the TUN; the adapter itself.
const std::vector<std::string> kTunConfiguration = {"route on own TUN interface", "route through the TUN gateway",
                                                    "own DNS server", "own address"};
const std::vector<std::string> kTunResidues = {"route on own TUN interface", "route through the TUN gateway",
                                               "own DNS server", "own address", "own TUN adapter"};

class HostLossEnds : public EndToEnd {
protected:
    bool snapshot_held_by_host() {
        auto s = snapshot();
        return s && host_loss::status_held_by_host(s->runtime_status);
    }
    // The host killed, and its end awaited.
    void kill_host(const platform::ProcessIdentity& host) {
        signal_host(host, SIGKILL);
        if (auto handle = platform::ProcessHandle::open(host)) {
            auto ended = handle->wait_for(10s);
            ASSERT_TRUE(ended && *ended);
        }
    }
    // The GUI's quit, and nothing of the connection left on the machine.
    void quit_leaving_nothing() {
        ASSERT_EQ(command("quit"), "ok");
        EXPECT_EQ(gui_->finish(), 0);
        gui_.reset();
        EXPECT_TRUE(kernels().empty());
        auto left = residues();
        EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
    }
};

class HostLossCutShort : public HostLossEnds, public ::testing::WithParamInterface<CleanupCut> {};

std::vector<std::string> starting_with(const std::vector<std::string>& residues,
                                       const std::vector<std::string>& prefixes) {
    std::vector<std::string> found;
    for (const auto& residue : residues) {
        for (const auto& prefix : prefixes) {
            if (residue.starts_with(prefix)) {
                found.push_back(residue);
                break;
            }
        }
    }
    return found;
}

TEST_P(HostLossCutShort, TheStepsDoneLeaveTheNetworkWorkingAndTheNextStartFinishes) {
    const CleanupCut cut = GetParam();
    start(/*persistent_adapters=*/true);
    ASSERT_EQ(command(std::string("connect ") + (cut.tun ? "tun" : "proxy") + " global " + link_), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_revision())) << snapshot_text();
    const auto host = running_host();
    ASSERT_TRUE(host);
    kill_host(*host);

    // Only the GUI acts on the machine now: the step's call is held there.
    std::string call;
    std::string key;
    switch (cut.at) {
        case CutAt::RouteClearing: call = "DeleteIpForwardEntry2"; break;
        case CutAt::KernelStop: call = "TerminateProcess"; break;
        case CutAt::AdapterRemoval: call = "WintunDeleteAdapter"; break;
        case CutAt::ConnectionFiles:
            call = "DeleteFileW";
            key = app_paths::kernel_config_file().value().string();
            break;
        case CutAt::ProxyValue: std::tie(call, key) = write_back_of(cut.value); break;
    }
    testing::inject_fault(held_for_a_minute(call, key));
    ASSERT_EQ(command("watch"), "ok");
    ASSERT_TRUE(testing::wait_until([&] { return testing::calls_seen(call) > 0; }, kFlowLimit)) << snapshot_text();
    gui_->signal(SIGKILL);
    EXPECT_NE(gui_->finish(), 0);
    gui_.reset();
    ASSERT_TRUE(platform::sim::clear_faults());
    EXPECT_EQ(kernels().empty(), !cut.kernel_runs);
    const auto at_the_cut = starting_with(residues(), cut.gone_by_then);
    EXPECT_TRUE(at_the_cut.empty()) << testing::describe_residues(at_the_cut);

    // The next start: its emitter finds the runtime no host holds and finishes.
    gui_ = std::make_unique<testing::PipedProcess>((build_dir() / "gui_standin").string(), std::vector<std::string>{},
                                                   machine_.elevated_environment());
    ASSERT_EQ(command("watch"), "ok");
    ASSERT_TRUE(testing::wait_until([&] { return !snapshot_held_by_host(); }, kFlowLimit)) << snapshot_text();
    EXPECT_EQ(snapshot()->runtime_status, RuntimeStatus::Off) << snapshot_text();
    quit_leaving_nothing();
}

std::vector<CleanupCut> cleanup_cuts() {
    std::vector<CleanupCut> cuts = {
        {true, CutAt::RouteClearing, {}, true},
        {true, CutAt::KernelStop, kTunConfiguration, true},
        {false, CutAt::KernelStop, kProxyResidues, true},
        {true, CutAt::AdapterRemoval, kTunConfiguration},
        {true, CutAt::ConnectionFiles, kTunResidues},
        {false, CutAt::ConnectionFiles, kProxyResidues},
    };
    // Ended inside the write-back of the user's proxy, after each single value.
    for (const auto& value : kWriteBackValues) cuts.push_back({false, CutAt::ProxyValue, {}, true, value});
    return cuts;
}

std::string cleanup_cut_name(const ::testing::TestParamInfo<CleanupCut>& info) {
    std::string name = info.param.tun ? "Tun" : "Proxy";
    switch (info.param.at) {
        case CutAt::RouteClearing: return name + "InTheRouteClearing";
        case CutAt::KernelStop: return name + "AtTheKernelsStop";
        case CutAt::AdapterRemoval: return name + "InTheAdapterRemoval";
        case CutAt::ConnectionFiles: return name + "InTheConnectionFiles";
        case CutAt::ProxyValue: return name + "AtTheWriteBackOf" + info.param.value;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(CleanupCuts, HostLossCutShort, ::testing::ValuesIn(cleanup_cuts()), cleanup_cut_name);

// The host killed inside its own disconnect, held at the write-back of one of
// the user's Internet Settings values (those before it the user's again, the
// rest still the client's): the GUI's clean-up after the ended host finishes
// the write-back from the lease, and after the quit the user's six values are
// exactly as before the connect.
class HostLossInItsWriteBack : public HostLossEnds, public ::testing::WithParamInterface<std::string> {};

TEST_P(HostLossInItsWriteBack, TheGuisCleanUpFinishesItAndTheUsersProxyIsBackWhole) {
    start();
    ASSERT_EQ(command("watch"), "ok");
    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_revision())) << snapshot_text();
    const auto host = running_host();
    ASSERT_TRUE(host);
    const auto [call, key] = write_back_of(GetParam());
    testing::inject_fault(held_for_a_minute(call, key));
    ASSERT_EQ(command("disconnect"), "ok");
    ASSERT_TRUE(testing::wait_until([&] { return testing::calls_seen(call) > 0; }, kFlowLimit)) << snapshot_text();
    kill_host(*host);
    ASSERT_TRUE(platform::sim::clear_faults());

    ASSERT_TRUE(testing::wait_until([&] { return !snapshot_held_by_host(); }, kFlowLimit)) << snapshot_text();
    EXPECT_EQ(snapshot()->runtime_status, RuntimeStatus::Off) << snapshot_text();
    EXPECT_FALSE(system_proxy::system_proxy_lease_exists().value());
    quit_leaving_nothing();
}

INSTANTIATE_TEST_SUITE_P(Values, HostLossInItsWriteBack, ::testing::ValuesIn(kWriteBackValues),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return "AtTheWriteBackOf" + info.param;
                         });

// The own TUN adapters on the machine: alias and interface index.
std::vector<std::pair<std::string, std::uint32_t>> own_adapters() {
    std::vector<std::pair<std::string, std::uint32_t>> own;
    const auto network = platform::sim::read_network().value();
    for (const auto& adapter : network["adapters"]) {
        const std::string alias = adapter.value("alias", "");
        if (alias.starts_with("Pyrrox TUN")) own.emplace_back(alias, adapter.value("index", 0u));
    }
    return own;
}

// What the adapter `index` still carries: its DNS servers, addresses and routes.
std::vector<std::string> carried_by(std::uint32_t index) {
    const auto network = platform::sim::read_network().value();
    std::vector<std::string> carried;
    for (const auto& adapter : network["adapters"]) {
        if (adapter.value("index", 0u) != index || !adapter.contains("dns")) continue;
        for (const auto& [family, servers] : adapter["dns"].items()) {
            for (const auto& server : servers) carried.push_back("DNS " + server.get<std::string>());
        }
    }
    for (const auto& row : network["unicast"]) {
        if (row.value("index", 0u) == index) carried.push_back("address " + row.value("address", ""));
    }
    for (const auto& row : network["routes"]) {
        if (row.value("index", 0u) == index) carried.push_back("route " + row.value("destination", ""));
    }
    return carried;
}

// A driver that keeps refusing to remove an ended kernel's adapter refuses
// no connect: the kernel killed, the host's next start goes on under a new
// adapter name beside the kept one, which carries nothing; once the driver
// lets go, a later start removes it, and nothing is left after the quit.
TEST_F(HostLossEnds, ADriverThatKeepsRefusingAnAdaptersRemovalRefusesNoConnect) {
    start(/*persistent_adapters=*/true);
    testing::inject_fault(
        testing::fault("WintunDeleteAdapter", platform::sim::FaultKind::Fail, platform::kErrorAccessDenied));
    ASSERT_EQ(command("connect tun global " + link_), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_revision())) << snapshot_text();
    const auto first = own_adapters();
    ASSERT_EQ(first.size(), 1u);
    const auto running = kernels();
    ASSERT_EQ(running.size(), 1u);
    kill_hard({running[0].pid, running[0].creation_time});

    // Connected again by a kernel other than `ended`, beside `adapters` own adapters in all.
    const auto connected_again = [&](std::uint32_t ended, std::size_t adapters) {
        return testing::wait_until(
            [&] {
                auto s = snapshot();
                auto now = kernels();
                return own_adapters().size() == adapters && s && s->runtime_status == RuntimeStatus::Connected &&
                       now.size() == 1 && now[0].pid != ended;
            },
            kFlowLimit);
    };
    // The host's next pass finds its kernel gone and connects again.
    ASSERT_TRUE(connected_again(running[0].pid, 2)) << snapshot_text();
    // Two adapters, names unique: the new kernel's under a new name beside the kept one.
    const auto both = own_adapters();
    EXPECT_TRUE(std::any_of(both.begin(), both.end(), [&](const auto& a) { return a.first == first[0].first; }));
    const auto kept = carried_by(first[0].second);
    EXPECT_TRUE(kept.empty()) << kept.front();

    // The driver lets go: the next start (the kernel killed again) removes
    // the kept adapter, and the one the killed kernel left.
    ASSERT_TRUE(platform::sim::clear_faults());
    const auto second = kernels();
    ASSERT_EQ(second.size(), 1u);
    kill_hard({second[0].pid, second[0].creation_time});
    ASSERT_TRUE(connected_again(second[0].pid, 1)) << snapshot_text();
    EXPECT_NE(own_adapters()[0].first, first[0].first);
    ASSERT_EQ(command("disconnect"), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, intent_revision())) << snapshot_text();
    ASSERT_TRUE(wait_hosts_gone());
    ASSERT_EQ(command("quit"), "ok");
    EXPECT_EQ(gui_->finish(), 0);
    gui_.reset();
    auto left = residues();
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
}

// A GUI that is not elevated hands the clean-up after its ended host to a
// host it starts, and the user declines the consent prompt: the state says
// the network was not given back. The tray's Quit then writes the user's own
// proxy values back (theirs to write, no elevation needed) and asks once
// more; declined again, only the kernel is left, which only an elevated
// process may stop, and the ended host's last attempt ends in error with the
// quit's recovery event.
TEST_F(HostLossEnds, TheTraysQuitAfterADeclinedPromptGivesTheUsersProxyBack) {
    start(/*persistent_adapters=*/false, {}, /*elevated=*/false);
    ASSERT_EQ(command("watch"), "ok");
    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_revision())) << snapshot_text();
    const auto host = running_host();
    ASSERT_TRUE(host);
    ASSERT_TRUE(platform::sim::update_store("machine", [](json& m) { m["elevationPrompt"] = "decline"; }));
    signal_host(*host, SIGKILL);
    const std::string not_restored = std::string(host_loss::kRuntimeHostEnded) +
                                     std::string(host_loss::kRecoveryIncomplete) + "failed to launch elevated runtime host";
    ASSERT_TRUE(testing::wait_until(
        [&] {
            auto s = snapshot();
            return s && s->runtime_status == RuntimeStatus::Error &&
                   s->failure_reason.value_or("").starts_with(not_restored);
        },
        kFlowLimit))
        << snapshot_text();
    const auto proxy_left = [&] {
        return starting_with(residues(), {"Internet Settings value", "system proxy lease"});
    };
    EXPECT_FALSE(proxy_left().empty()) << "the managed proxy was gone before the quit";

    gui_->write_line("tray-quit");
    gui_->finish();
    gui_.reset();
    auto left = proxy_left();
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
    EXPECT_EQ(kernels().size(), 1u) << "the kernel was stopped without elevation";
    auto dir = runtime_state_store::runtime_attempt_trace_dir();
    ASSERT_TRUE(dir);
    auto summary = runtime_state_store::read_attempt_summary(*dir / runtime_state_store::kAttemptSummaryFile);
    ASSERT_TRUE(summary && *summary);
    EXPECT_EQ((*summary)->final_status.value_or(""), "error");
    std::vector<std::string> recovery;
    for (const auto& event : (*summary)->events) {
        if (event.stage == host_loss::kLossRecoveryStage) recovery.push_back(event.status + " " + event.message);
    }
    ASSERT_EQ(recovery.size(), 2u) << ::testing::PrintToString(recovery);
    EXPECT_TRUE(recovery[1].starts_with("error failed to launch elevated runtime host")) << recovery[1];
    ASSERT_TRUE(platform::sim::update_store("machine", [](json& m) { m["elevationPrompt"] = "accept"; }));
}

// The snapshot cannot be written (its folder refuses every replacement) when
// the GUI gives the machine back after its host ended: the machine still
// comes back, the failed writes are in the attempt trace a report reads, and
// once the folder takes writes again the final state follows on its own.
TEST_F(HostLossEnds, ASnapshotThatCannotBeWrittenIsRecordedAndWrittenLater) {
    start();
    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_revision())) << snapshot_text();
    const auto host = running_host();
    ASSERT_TRUE(host);
    signal_host(*host, SIGKILL);
    if (auto handle = platform::ProcessHandle::open(*host)) {
        auto ended = handle->wait_for(10s);
        ASSERT_TRUE(ended && *ended);
    }
    const auto snapshot_path = runtime_state_store::runtime_state_paths().value().snapshot;
    testing::inject_fault(
        testing::fault("MoveFileExW", platform::sim::FaultKind::Fail, platform::kErrorAccessDenied, snapshot_path.string()));
    ASSERT_EQ(command("watch"), "ok");

    const fs::path history = runtime_state_store::runtime_attempt_trace_dir().value() /
                             std::string(runtime_state_store::kAttemptHistoryFile);
    auto recorded = [&](const std::string& text) { return read_text(history).find(text) != std::string::npos; };
    ASSERT_TRUE(testing::wait_until(
        [&] { return recorded("runtime state write failed (final)") && testing::calls_seen("MoveFileExW") >= 2; },
        kFlowLimit));
    EXPECT_TRUE(recorded("runtime state write failed (disconnecting)"));
    EXPECT_TRUE(kernels().empty());
    std::vector<std::string> left;
    for (const auto& residue : residues()) {
        if (!residue.starts_with("runtime snapshot status")) left.push_back(residue);
    }
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);

    ASSERT_TRUE(platform::sim::clear_faults());
    ASSERT_TRUE(testing::wait_until([&] { return !snapshot_held_by_host(); }, kFlowLimit)) << snapshot_text();
    EXPECT_EQ(snapshot()->runtime_status, RuntimeStatus::Off) << snapshot_text();
    EXPECT_EQ(snapshot()->last_transition_reason.value_or(""), host_loss::kRuntimeHostEndedNetworkRestored);
    ASSERT_EQ(command("quit"), "ok");
    EXPECT_EQ(gui_->finish(), 0);
    gui_.reset();
    auto after = residues();
    EXPECT_TRUE(after.empty()) << testing::describe_residues(after);
}

// The GUI and its host killed together, before either sees the other gone:
// nobody of the client is left to act, and the kernel runs on with the
// connection's settings, carrying the traffic. The next start gives it all
// back.
class TwoEndsAtOnce : public HostLossEnds, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoEndsAtOnce, TheKernelCarriesOnUntilTheNextStartGivesTheMachineBack) {
    const bool tun = GetParam();
    start(/*persistent_adapters=*/true);
    ASSERT_EQ(command(std::string("connect ") + (tun ? "tun" : "proxy") + " global " + link_), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_revision())) << snapshot_text();
    const auto host = running_host();
    ASSERT_TRUE(host);
    auto pinned = testing::PinnedProcess::pin(static_cast<int>(host->pid),
                                              [&](int) { return platform::process_still_running(*host); });
    ASSERT_TRUE(pinned) << "the host " << host->pid << " is gone before its signal";
    // Stopped first, the host cannot see its GUI gone in between.
    pinned->signal(SIGSTOP);
    gui_->signal(SIGKILL);
    pinned->signal(SIGKILL);
    EXPECT_NE(gui_->finish(), 0);
    gui_.reset();
    if (auto handle = platform::ProcessHandle::open(*host)) {
        auto ended = handle->wait_for(10s);
        ASSERT_TRUE(ended && *ended);
    }

    // What is left: the kernel, still serving the connection's settings.
    EXPECT_EQ(kernels().size(), 1u);
    const auto left_running = residues();
    EXPECT_FALSE(starting_with(left_running, tun ? kTunResidues : kProxyResidues).empty())
        << testing::describe_residues(left_running);

    gui_ = std::make_unique<testing::PipedProcess>((build_dir() / "gui_standin").string(), std::vector<std::string>{},
                                                   machine_.elevated_environment());
    ASSERT_EQ(command("watch"), "ok");
    ASSERT_TRUE(testing::wait_until([&] { return !snapshot_held_by_host(); }, kFlowLimit)) << snapshot_text();
    EXPECT_EQ(snapshot()->runtime_status, RuntimeStatus::Off) << snapshot_text();
    EXPECT_EQ(snapshot()->last_transition_reason.value_or(""), host_loss::kRuntimeHostEndedNetworkRestored);
    quit_leaving_nothing();
}

INSTANTIATE_TEST_SUITE_P(Modes, TwoEndsAtOnce, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Tun" : "Proxy");
                         });

}  // namespace
}  // namespace pyrrox::runtime_host::end_to_end
