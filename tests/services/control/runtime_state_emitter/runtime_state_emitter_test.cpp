// The runtime-state emitter's passes on a temporary machine whose state files
// the test writes, with the injected clock and sleeper and a recording host:
// what emits and what does not, the interval, the failures that skip a pass,
// the automatic retry, the thread's end and what the page may see of a node.
#include "services/control/runtime_state_emitter/runtime_state_emitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "services/common/settings/settings_shown.h"
#include "services/common/settings/settings_store.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/runtime_state_store/known_state.h"
#include "services/state/runtime_state_store/state_fixture.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "platform/sim/faults.h"
#include "platform/win32_error.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "services/state/sealed_store/sealed_record.h"
#include "services/state/startup_recovery/ledger.h"
#include "support/fake_time.h"
#include "support/processes.h"
#include "support/manual_diagnostics_double.h"
#include "support/temp_machine.h"

namespace pyrrox::runtime_state_emitter {
namespace {

using namespace std::chrono_literals;
using runtime_state::ProxyNode;
using runtime_state::ProxyType;
using runtime_state::RuntimeIntentV2;
using runtime_state::RuntimeSnapshotV2;
using runtime_state::RuntimeStatus;
using runtime_state::RuntimeView;
using runtime_state::SharedState;
using runtime_state_store::testing_support::write_text;

constexpr const char* kEmitterNodeUuid = "0b5e6a39-9d42-4e43-9e0f-6f4a3e8b1c2d";

// Breaks a state's mutex for good: a holder fails while holding it.
template <class Lockable>
void break_emitter_state_lock(Lockable& state) {
    try {
        auto held = state.lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
}

// The shell as the emitter sees it: the main window for as many passes as the
// test allows, the two managed states, and the events it was sent.
class RecordingEmitterHost final : public RuntimeStateEmitterHost, public startup_recovery_run::ApplicationEventSink {
public:
    bool main_window_exists() override {
        ++window_queries;
        if (windows_left < 0) return true;
        if (windows_left == 0) return false;
        --windows_left;
        return true;
    }
    SharedState* shared_state() override { return register_shared ? shared.get() : nullptr; }
    kernel_process::KernelProcessState* kernel_process_state() override {
        return register_kernel ? kernel.get() : nullptr;
    }
    startup_recovery_run::ApplicationEventSink& events() override { return *this; }
    Result<void> emit(std::string_view event, std::string_view payload) override {
        emitted.push_back({std::string(event), std::string(payload)});
        ++emissions;
        if (emit_error) return fail(*emit_error);
        return success();
    }

    std::vector<nlohmann::json> payloads() const {
        std::vector<nlohmann::json> out;
        for (const auto& [event, payload] : emitted) {
            EXPECT_EQ(event, "runtime-state-updated");
            out.push_back(nlohmann::json::parse(payload));
        }
        return out;
    }

    int windows_left = -1;  // negative: the window stays
    int window_queries = 0;
    bool register_shared = true;
    bool register_kernel = true;
    std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();
    std::shared_ptr<kernel_process::KernelProcessState> kernel =
        std::make_shared<kernel_process::KernelProcessState>();
    std::optional<std::string> emit_error;
    std::vector<std::pair<std::string, std::string>> emitted;
    // Read by a test while the emitter runs on its own thread.
    std::atomic<int> emissions{0};
};

ProxyNode emitter_node(const std::string& id, bool valid) {
    ProxyNode node;
    node.id = id;
    node.name = "Node " + id;
    node.url = std::string("vless://") + kEmitterNodeUuid + "@198.51.100.7:443?security=tls#" + id;
    node.server_host = "198.51.100.7";
    node.valid = valid;
    return node;
}

// One test's machine (created first, so everything below writes into it), its
// clock and sleeper, the recording host, the state files as the test last
// wrote them, and the host launch's operations as a double that counts the
// launches and answers as a host that starts and acknowledges.
struct EmitterScene {
    EmitterScene() {
        sealed_store::clear_active_node_context_cache();
        intent.revision = 7;
        intent.proxy_type = runtime_state::ProxyType::Proxy;
        intent.updated_at = "2025-03-04T05:06:07+00:00";
        snapshot.applied_intent_revision = 7;
        snapshot.updated_at = "2025-03-04T05:06:07+00:00";
        write_state();

        launch_ops.user_sid = [this] {
            ++launches;  // the first thing every launch asks
            return Result<std::string>("S-1-5-21-1-2-3-1001");
        };
        launch_ops.current_executable = [] { return Result<platform::Path>("C:\\Pyrrox\\pyrrox.exe"); };
        launch_ops.marker_path = [] { return Result<platform::Path>("C:\\Users\\u\\runtime-host.json"); };
        launch_ops.is_elevated = [] { return Result<bool>(true); };
        launch_ops.acquire_launch_mutex = [](std::chrono::seconds) -> Result<std::shared_ptr<void>> {
            return std::shared_ptr<void>(std::make_shared<int>(0));
        };
        launch_ops.owner_held = [this] { return Result<bool>(!starts.empty()); };
        launch_ops.read_marker = [this](const platform::Path&, const platform::Path&) {
            if (starts.empty()) return runtime_host::MarkerObservation{};
            return runtime_host::MarkerObservation{runtime_host::MarkerObservation::Kind::Live, "live(pid=77)"};
        };
        launch_ops.remove_legacy_services = [] { return success(); };
        launch_ops.manual_diagnostics_session = [] { return std::optional<platform::Path>(); };
        auto start = [this](const runtime_host::HostStartRequest& request)
            -> Result<std::unique_ptr<runtime_host::LaunchedHost>> {
            starts.push_back(request);
            return std::unique_ptr<runtime_host::LaunchedHost>();
        };
        launch_ops.start_direct = start;
        launch_ops.start_elevated = start;
    }
    EmitterScene(const EmitterScene&) = delete;
    EmitterScene& operator=(const EmitterScene&) = delete;

    void write_state() {
        auto paths = runtime_state_store::runtime_state_paths().value();
        write_text(paths.intent, intent.to_file_text());
        write_text(paths.snapshot, snapshot.to_file_text());
    }

    std::unique_ptr<RuntimeStateEmitter> make_emitter() {
        return std::make_unique<RuntimeStateEmitter>(host, time, time, launch_ops);
    }

    testing::TempMachine machine;
    testing::FakeTime time;
    RecordingEmitterHost host;
    RuntimeIntentV2 intent;
    RuntimeSnapshotV2 snapshot;
    runtime_host::RuntimeHostLaunchOps launch_ops;
    int launches = 0;
    std::vector<runtime_host::HostStartRequest> starts;
};

TEST(RuntimeStateEmitterPass, TheFirstPassEmitsEvenWhenOffAndTheSameStateIsNotSentAgain) {
    EmitterScene s;
    testing::ManualDiagnosticsDoubleScope diagnostics;
    auto emitter = s.make_emitter();
    EXPECT_EQ(emitter->interval(), 250ms);
    ASSERT_TRUE(emitter->run_pass());
    auto first = s.host.payloads();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["runtimeStatus"], "off");
    EXPECT_EQ(first[0]["intentRevision"], 7);
    EXPECT_EQ(first[0]["proxyType"], "proxy");
    EXPECT_EQ(first[0]["proxyHealth"]["portsReady"], false);
    EXPECT_EQ(first[0].size(), 36u);
    EXPECT_EQ(emitter->interval(), 2s);
    // The shared state holds what the pass merged.
    EXPECT_EQ((*s.host.shared->lock())->intent_revision, 7u);
    // A recording manual-diagnostics session got the same view, under the emitter's name.
    ASSERT_EQ(diagnostics->runtime_states.size(), 1u);
    EXPECT_EQ(diagnostics->runtime_states[0].label, "runtime-state-emitter");
    EXPECT_EQ(diagnostics->runtime_states[0].view.intent_revision, 7u);

    // Time passes (the health's check time moves): nothing the page shows changed.
    s.time.advance(2s);
    ASSERT_TRUE(emitter->run_pass());
    EXPECT_EQ(s.host.emitted.size(), 1u);
    EXPECT_EQ(diagnostics->runtime_states.size(), 1u);
}

// Which changes the front end hears of: one pass before and one after each.
TEST(RuntimeStateEmitterPass, OnlyChangesOfWhatThePageShowsEmit) {
    struct Case {
        const char* name;
        std::function<void(EmitterScene&)> change;
        bool emits;
    };
    const Case cases[] = {
        {"intent revision",
         [](EmitterScene& m) {
             ++m.intent.revision;
             ++m.snapshot.applied_intent_revision;
         },
         true},
        {"last transition time", [](EmitterScene& m) { m.snapshot.last_transition_at = "2025-03-04T05:07:00+00:00"; },
         true},
        {"node count", [](EmitterScene& m) { (*m.host.shared->lock())->nodes.push_back(emitter_node("extra", true)); },
         true},
        {"active node's valid flag",
         [](EmitterScene&) { ASSERT_TRUE(sealed_store::persist_active_node_context(emitter_node("node-a", true))); },
         true},
        {"dns state", [](EmitterScene& m) { m.snapshot.dns_state.failure_reason = "resolver timed out"; }, false},
        {"node connect state", [](EmitterScene& m) { m.snapshot.node_connect_state.node_name = "Tokyo"; }, false},
        {"probe result", [](EmitterScene& m) { m.snapshot.probe_result.global_reachable = true; }, false},
        {"only the check time", [](EmitterScene&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmitterScene s;
        s.intent.active_node_id = "node-a";
        s.snapshot.runtime_status = RuntimeStatus::Connected;
        s.snapshot.session_active = true;
        s.write_state();
        ASSERT_TRUE(sealed_store::persist_active_node_context(emitter_node("node-a", false)));
        auto emitter = s.make_emitter();
        ASSERT_TRUE(emitter->run_pass());
        ASSERT_EQ(s.host.emitted.size(), 1u);
        EXPECT_EQ(s.host.payloads()[0]["runtimeStatus"], "connected");

        c.change(s);
        s.write_state();
        s.time.advance(2s);
        ASSERT_TRUE(emitter->run_pass());
        EXPECT_EQ(s.host.emitted.size(), c.emits ? 2u : 1u);
    }
}

TEST(RuntimeStateSignature, HoldsTheListedFieldsInAFixedOrder) {
    RuntimeView view;
    view.intent_revision = 7;
    view.applied_intent_revision = 6;
    view.runtime_status = RuntimeStatus::Connecting;
    view.runtime_ui_phase = runtime_state::RuntimeUiPhase::Connecting;
    view.proxy_status = "on";
    view.active_node_id = "ghost";
    view.switch_state.message = "runtime.phase.connecting";
    view.proxy_health.last_check_at = "2025-03-04T05:06:07+00:00";
    view.nodes = {emitter_node("n1", true)};
    const std::string signature = runtime_state_change_signature(view);
    EXPECT_EQ(signature,
              R"({"intentRevision":7,"appliedIntentRevision":6,"proxyStatus":"on","runtimeStatus":"connecting",)"
              R"("runtimeUiPhase":"connecting","proxyType":"tun","proxyMode":"global","killSwitchEnabled":false,)"
              R"("sessionActive":false,"activeNodeId":"ghost","switchPhase":"idle","pendingNodeId":null,)"
              R"("switchMessage":"runtime.phase.connecting","switchLastError":null,"proxyHealth":{"socksPort":22108,)"
              R"("httpPort":22109,"processRunning":false,"portsReady":false},"failureReason":null,)"
              R"("lastTransitionAt":null,"lastTransitionReason":null,"networkChangeReason":null,"nodeCount":1,)"
              R"("activeNodeValid":null})");

    // Each listed field changes the text; the rest of the view does not.
    const std::vector<std::pair<const char*, std::function<void(RuntimeView&)>>> listed = {
        {"switch message", [](RuntimeView& v) { v.switch_state.message = "runtime.phase.reconnecting"; }},
        {"switch error", [](RuntimeView& v) { v.switch_state.last_error = "x"; }},
        {"pending node", [](RuntimeView& v) { v.switch_state.pending_node_id = "n1"; }},
        {"active node found", [](RuntimeView& v) { v.active_node_id = "n1"; }},
        {"ports ready", [](RuntimeView& v) { v.proxy_health.ports_ready = true; }},
        {"network change", [](RuntimeView& v) { v.network_change_reason = "gateway"; }},
    };
    for (const auto& [name, change] : listed) {
        SCOPED_TRACE(name);
        RuntimeView changed = view;
        change(changed);
        EXPECT_NE(runtime_state_change_signature(changed), signature);
    }
    RuntimeView unlisted = view;
    unlisted.proxy_health.last_check_at = "2025-03-04T05:09:00+00:00";
    unlisted.switch_state.updated_at = "later";
    unlisted.started_at = "2025-03-04T05:00:00+00:00";
    unlisted.nodes[0].name = "Renamed";
    EXPECT_EQ(runtime_state_change_signature(unlisted), signature);
    unlisted.active_node_id = "n1";
    EXPECT_NE(runtime_state_change_signature(unlisted).find(R"("activeNodeValid":true})"), std::string::npos);
}

// The interval after a pass, from a pass that left the other one.
TEST(RuntimeStateEmitterPass, TheIntervalFollowsTheStateAndFailedReads) {
    struct Case {
        const char* name;
        std::function<void(EmitterScene&)> prepare;
        std::chrono::nanoseconds expected;
        bool failed = false;  // the pass could not read: no view emitted, the shared view as it was
        bool unreadable = false;  // and the page told that the state cannot be read
    };
    auto status = [](std::uint64_t intent, std::uint64_t applied, RuntimeStatus s) {
        return [=](EmitterScene& m) {
            m.intent.revision = intent;
            m.snapshot.applied_intent_revision = applied;
            m.snapshot.runtime_status = s;
            m.snapshot.session_active = true;
            m.write_state();
        };
    };
    const Case cases[] = {
        {"intent 7 applied 6 while connected", status(7, 6, RuntimeStatus::Connected), 250ms},
        {"7 and 7 connected", status(7, 7, RuntimeStatus::Connected), 2s},
        {"degraded", status(7, 7, RuntimeStatus::Degraded), 2s},
        {"error", status(7, 7, RuntimeStatus::Error), 2s},
        {"stabilizing", status(7, 7, RuntimeStatus::Stabilizing), 250ms},
        {"disconnecting", status(7, 7, RuntimeStatus::Disconnecting), 250ms},
        {"a state that fails to load",
         [](EmitterScene&) {
             platform::sim::FaultSpec fault;
             fault.call = "ReadFile";
             fault.status = platform::kErrorAccessDenied;
             fault.key = runtime_state_store::runtime_state_paths().value().snapshot.string();
             ASSERT_TRUE(platform::sim::add_fault(fault));
         },
         2s, true, true},
        {"a broken shared state", [](EmitterScene& m) { break_emitter_state_lock(*m.host.shared); }, 2s, true},
        {"a broken kernel state", [](EmitterScene& m) { break_emitter_state_lock(*m.host.kernel); }, 2s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmitterScene s;
        auto emitter = s.make_emitter();
        // Start from the other interval, so that keeping it would show.
        const bool want_slow = c.expected == 2s;
        status(7, want_slow ? 6 : 7, RuntimeStatus::Off)(s);
        ASSERT_TRUE(emitter->run_pass());
        ASSERT_EQ(emitter->interval(), want_slow ? 250ms : 2s);
        ASSERT_EQ(s.host.emitted.size(), 1u);
        const RuntimeView shared_before = **s.host.shared->lock();

        c.prepare(s);
        ASSERT_TRUE(emitter->run_pass());
        EXPECT_EQ(emitter->interval(), c.expected);
        if (c.failed) {
            const std::vector<std::pair<std::string, std::string>> unreadable{
                {std::string(kRuntimeStateUnreadableEvent), "true"}};
            EXPECT_EQ(std::vector(s.host.emitted.begin() + 1, s.host.emitted.end()),
                      c.unreadable ? unreadable : decltype(unreadable){});
            if (auto held = s.host.shared->lock()) {
                EXPECT_EQ(**held, shared_before);
            }
        }
        ASSERT_TRUE(platform::sim::clear_faults());
    }
}

// A look whose state's lock is refused cannot be sure of anything: the first
// such look says so in the runtime attempt trace with its cause, the next
// ones for the same cause add nothing, and once a read works again a new
// refusal is told again.
TEST(RuntimeStateEmitterPass, ARefusedLookIsToldOncePerCause) {
    EmitterScene s;
    s.snapshot.runtime_status = RuntimeStatus::Connected;
    s.snapshot.session_active = true;
    s.write_state();
    runtime_state::RuntimeAttemptTrace last;
    last.attempt_id = "20250304050607.089-4242";
    last.owner = "runtime-host";
    last.final_status = "running";
    const auto summary = runtime_state_store::runtime_attempt_trace_dir().value() /
                         std::string(runtime_state_store::kAttemptSummaryFile);
    ASSERT_TRUE(runtime_state_store::write_runtime_attempt_trace(summary, last));
    auto looks_told = [&] {
        int told = 0;
        const auto traced = runtime_state_store::read_attempt_summary(summary);
        if (!traced || !*traced) return -1;
        for (const auto& event : (*traced)->events) {
            if (event.stage == "runtime-state-look" && event.status == "error") ++told;
        }
        return told;
    };
    auto refuse_the_lock = [] {
        platform::sim::FaultSpec fault;
        fault.call = "CreateFileW";
        fault.status = platform::kErrorAccessDenied;
        fault.key = runtime_state_store::runtime_state_paths().value().lock.string();
        fault.always();
        ASSERT_TRUE(platform::sim::add_fault(fault));
    };
    auto emitter = s.make_emitter();
    refuse_the_lock();
    for (int look = 0; look < 3; ++look) ASSERT_TRUE(emitter->run_pass());
    EXPECT_EQ(looks_told(), 1);
    ASSERT_TRUE(platform::sim::clear_faults());
    ASSERT_TRUE(emitter->run_pass());
    refuse_the_lock();
    ASSERT_TRUE(emitter->run_pass());
    EXPECT_EQ(looks_told(), 2);
    ASSERT_TRUE(platform::sim::clear_faults());
}

// A page that cannot be told the runtime's state is told that it cannot: at
// every pass whose look is refused (the state's lock, or a state file), so a
// page that began listening late still hears it, while nothing it could take
// for the runtime's state is sent; once a read works again, once that it can,
// and the view follows as before.
TEST(RuntimeStateEmitterPass, ThePageIsToldWhileTheStateCannotBeReadAndOnceItCanAgain) {
    for (const char* refused : {"lock", "snapshot"}) {
        SCOPED_TRACE(refused);
        EmitterScene s;
        s.snapshot.runtime_status = RuntimeStatus::Connected;
        s.snapshot.session_active = true;
        s.write_state();
        auto told = [&] {
            std::vector<std::string> out;
            for (const auto& [event, payload] : s.host.emitted) {
                if (event == kRuntimeStateUnreadableEvent) out.push_back(payload);
                else if (event == kRuntimeStateUpdatedEvent) out.push_back("view");
            }
            s.host.emitted.clear();
            return out;
        };
        auto emitter = s.make_emitter();
        ASSERT_TRUE(emitter->run_pass());
        EXPECT_EQ(told(), std::vector<std::string>{"view"}) << "a readable state says nothing of reading";

        const auto paths = runtime_state_store::runtime_state_paths().value();
        platform::sim::FaultSpec fault;
        fault.call = "CreateFileW";
        fault.status = platform::kErrorAccessDenied;
        fault.key = (std::string(refused) == "lock" ? paths.lock : paths.snapshot).string();
        fault.always();
        ASSERT_TRUE(platform::sim::add_fault(fault));
        s.snapshot.runtime_status = RuntimeStatus::Off;
        s.snapshot.session_active = false;
        s.write_state();
        for (int look = 0; look < 3; ++look) ASSERT_TRUE(emitter->run_pass());
        EXPECT_EQ(told(), (std::vector<std::string>{"true", "true", "true"}));
        EXPECT_EQ(emitter->interval(), 2s);

        ASSERT_TRUE(platform::sim::clear_faults());
        ASSERT_TRUE(emitter->run_pass());
        EXPECT_EQ(told(), (std::vector<std::string>{"false", "view"}));
        ASSERT_TRUE(emitter->run_pass());
        EXPECT_TRUE(told().empty()) << "a state read again and again is not told again";
    }
}

// While the clean-up after an ended host runs elsewhere (the watch says so),
// the passes look every 250 ms whatever the state reads, so the page hears
// each step of it soon: "connected" still, then "disconnecting", then off,
// when the watch is no longer asked. A watch that finds a live host changes
// nothing.
// Another program rewrites settings.json behind the page: the next pass
// tells the page to read it again, once for that version; nothing before the
// page was given any settings, nor once it read them again.
TEST(RuntimeStateEmitterPass, ASettingsFileChangedOutsideIsAnnouncedOnce) {
    EmitterScene s;
    settings::forget_settings_shown();
    auto emitter = s.make_emitter();
    auto announced = [&] {
        std::vector<std::string> told;
        for (const auto& [event, payload] : s.host.emitted) {
            if (event == settings::kSettingsChangedEvent) told.push_back(payload);
        }
        return told;
    };
    auto shown = settings::load_app_settings();
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_TRUE(emitter->run_pass());
    settings::note_settings_shown(*shown);
    ASSERT_TRUE(emitter->run_pass());
    EXPECT_TRUE(announced().empty()) << "settings the page shows were announced";

    const auto path = settings::settings_file_path().value();
    settings::SettingsSnapshot rewritten = *shown;
    rewritten.settings.proxy_type =
        shown->settings.proxy_type == ProxyType::Tun ? ProxyType::Proxy : ProxyType::Tun;
    write_text(path, rewritten.to_file_text());
    ASSERT_TRUE(emitter->run_pass());
    ASSERT_TRUE(emitter->run_pass());
    EXPECT_EQ(announced(), std::vector<std::string>{std::to_string(shown->revision)});

    // The page read them again: nothing more to tell.
    settings::note_settings_shown(rewritten);
    ASSERT_TRUE(emitter->run_pass());
    EXPECT_EQ(announced().size(), 1u);
}

TEST(RuntimeStateEmitterPass, AHostLossCleanUpUnderWayKeepsTheShortInterval) {
    EmitterScene s;
    int looks = 0;
    bool cleaning_up = true;
    RuntimeStateEmitter emitter(s.host, s.time, s.time, s.launch_ops, [&] {
        ++looks;
        return cleaning_up;
    });
    auto step = [&](RuntimeStatus status) {
        s.snapshot.runtime_status = status;
        s.snapshot.session_active = status == RuntimeStatus::Connected;
        s.write_state();
        EXPECT_TRUE(emitter.run_pass());
    };
    step(RuntimeStatus::Connected);
    EXPECT_EQ(emitter.interval(), 250ms);
    step(RuntimeStatus::Disconnecting);
    EXPECT_EQ(emitter.interval(), 250ms);
    step(RuntimeStatus::Off);
    EXPECT_EQ(emitter.interval(), 2s);
    EXPECT_EQ(looks, 2);
    std::vector<std::string> statuses;
    for (const auto& payload : s.host.payloads()) statuses.push_back(payload.value("runtimeStatus", ""));
    EXPECT_EQ(statuses, (std::vector<std::string>{"connected", "disconnecting", "off"}));

    cleaning_up = false;
    step(RuntimeStatus::Connected);
    EXPECT_EQ(emitter.interval(), 2s);
    EXPECT_EQ(looks, 3);
}

TEST(RuntimeStateEmitterPass, AManagedStateNotRegisteredSkipsThePassAndKeepsTheInterval) {
    for (bool slow : {true, false}) {
        SCOPED_TRACE(slow ? "from 2 s" : "from 250 ms");
        EmitterScene s;
        s.snapshot.applied_intent_revision = slow ? 7 : 6;
        s.write_state();
        auto emitter = s.make_emitter();
        ASSERT_TRUE(emitter->run_pass());
        ASSERT_EQ(emitter->interval(), slow ? 2s : 250ms);

        s.snapshot.applied_intent_revision = slow ? 6 : 7;  // would flip the interval if read
        s.write_state();
        s.host.register_shared = false;
        ASSERT_TRUE(emitter->run_pass());
        EXPECT_EQ(emitter->interval(), slow ? 2s : 250ms);
        s.host.register_shared = true;
        s.host.register_kernel = false;
        ASSERT_TRUE(emitter->run_pass());
        EXPECT_EQ(emitter->interval(), slow ? 2s : 250ms);
        EXPECT_EQ(s.host.emitted.size(), 1u);
    }
}

// The gate engaged by the shell's start: nothing is read or emitted, 250 ms,
// until local start-up is ready.
TEST(RuntimeStateEmitterPass, UntilStartUpIsReadyNothingIsReadOrEmitted) {
    EmitterScene s;
    auto emitter = s.make_emitter();
    ASSERT_TRUE(emitter->run_pass());
    ASSERT_EQ(emitter->interval(), 2s);
    ASSERT_EQ(s.host.emitted.size(), 1u);
    const int queries = s.host.window_queries;

    local_startup::engage_local_startup_gate();
    local_startup::reset_local_startup_status();
    std::atomic<int> opened{0};
    platform::sim::FaultSpec every_open;
    every_open.call = "CreateFileW";
    every_open.kind = platform::sim::FaultKind::ChangeBefore;
    ASSERT_TRUE(platform::sim::add_change_hook(every_open, [&] { ++opened; }));
    ++s.intent.revision;
    ++s.snapshot.applied_intent_revision;
    s.write_state();
    ASSERT_TRUE(emitter->run_pass());
    EXPECT_EQ(emitter->interval(), 250ms);
    EXPECT_EQ(opened.load(), 0);
    EXPECT_EQ(s.host.window_queries, queries);
    EXPECT_EQ(s.host.emitted.size(), 1u);

    // Ready: the next pass reads and emits the change.
    local_startup::set_startup_profile_ready(true);
    local_startup::publish_startup_worker_result(true);
    ASSERT_TRUE(local_startup::finish_startup_network_phase(true));
    ASSERT_TRUE(local_startup::check_local_startup_ready());
    ASSERT_TRUE(emitter->run_pass());
    EXPECT_GT(opened.load(), 0);
    ASSERT_EQ(s.host.emitted.size(), 2u);
    EXPECT_EQ(s.host.payloads()[1]["intentRevision"], 8);
    ASSERT_TRUE(platform::sim::clear_faults());
}

TEST(RuntimeStateEmitterPass, AFailedEmissionIsNotRepeatedAndStopsNothing) {
    EmitterScene s;
    s.host.emit_error = "the desktop shell's event loop is not running";
    auto emitter = s.make_emitter();
    ASSERT_TRUE(emitter->run_pass());
    ASSERT_TRUE(emitter->run_pass());
    EXPECT_EQ(s.host.emitted.size(), 1u);
    ++s.intent.revision;
    ++s.snapshot.applied_intent_revision;
    s.write_state();
    ASSERT_TRUE(emitter->run_pass());
    EXPECT_EQ(s.host.emitted.size(), 2u);
}

TEST(RuntimeStateEmitterThread, EndsAtThePassThatFindsNoMainWindow) {
    EmitterScene s;
    s.host.windows_left = 3;
    run_runtime_state_emitter(s.host, s.time, s.time, s.launch_ops);
    EXPECT_EQ(s.host.window_queries, 4);
    // The first pass does not sleep; each later one sleeps the interval the
    // pass before it chose (off and applied: 2 s).
    EXPECT_EQ(s.time.sleeps(), (std::vector<std::chrono::nanoseconds>{2s, 2s, 2s}));
    EXPECT_EQ(s.host.emitted.size(), 1u);
}

// A sleep whose interval never ends by itself: only a stop request wakes it.
class EndlessSleeper final : public Sleeper {
public:
    bool sleep_for(std::chrono::nanoseconds, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait(lock, stop, [] { return false; });
        return false;
    }
};

// What this process learns of the runtime (a clean-up after an ended host
// holding the state it could not write) reaches the page at once, in place of
// the file's: the emitter's wait between passes is cut short, and the view
// shows the known state while the file still says "connected".
TEST(RuntimeStateEmitterThread, AKnownStateIsSentAtOnceInPlaceOfTheFile) {
    EmitterScene s;
    s.snapshot.runtime_status = RuntimeStatus::Connected;
    s.snapshot.session_active = true;
    s.snapshot.last_transition_at = "2025-03-04T05:06:07+00:00";
    s.write_state();
    EndlessSleeper endless;
    std::jthread emitter([&](std::stop_token stop) {
        run_runtime_state_emitter(s.host, s.time, endless, s.launch_ops, stop, {}, {});
    });
    ASSERT_TRUE(testing::wait_until([&] { return s.host.emissions.load() == 1; }, 10s));

    auto file = runtime_state_store::load_runtime_state(s.time, s.time).value();
    auto known = file;
    known.runtime_status = RuntimeStatus::Off;
    known.session_active = false;
    known.last_transition_at = "2025-03-04T05:06:09+00:00";
    known.failure_reason = "runtime state write failed (final): Access is denied. (os error 5)";
    runtime_state_store::hold_known_runtime_state(known, file);
    EXPECT_TRUE(testing::wait_until([&] { return s.host.emissions.load() == 2; }, 10s))
        << "the emitter slept on";
    emitter.request_stop();
    emitter.join();
    runtime_state_store::drop_known_runtime_state();
    const auto payloads = s.host.payloads();
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0].value("runtimeStatus", ""), "connected");
    EXPECT_EQ(payloads[1].value("runtimeStatus", ""), "off");
    EXPECT_FALSE(payloads[1].value("sessionActive", true));
    EXPECT_EQ(payloads[1].value("failureReason", ""), *known.failure_reason);
    EXPECT_EQ(runtime_state_store::load_runtime_state(s.time, s.time).value().runtime_status,
              RuntimeStatus::Connected);
}

// Wanting to be connected with a node while the runtime is in error: the one
// retry a clean startup recovery allows starts the host again, once.
TEST(RuntimeStateEmitterPass, TheAutomaticRetryLaunchesTheHostOnlyWhenAllowedAndClaimed) {
    struct Case {
        const char* name;
        bool desired;
        bool allow_auto_recovery;
        bool baseline_verified;  // the ledger grants the claim only with it
        int launches;
    };
    const Case cases[] = {
        {"not desired", false, true, true, 0},
        {"report withholds the retry", true, false, true, 0},
        {"claim not granted", true, true, false, 0},
        {"granted", true, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmitterScene s;
        startup_recovery::StartupRecoveryLedger ledger;
        ledger.baseline_verified = c.baseline_verified;
        ASSERT_TRUE(startup_recovery::write_startup_recovery_ledger(ledger));
        recovery_records::StartupRecoveryReport report;
        report.status = startup_recovery::StartupRecoveryStatus::Clean;
        report.allow_auto_recovery = c.allow_auto_recovery;
        recovery_records::write_startup_recovery_report(report);
        s.intent.desired_running = c.desired;
        s.intent.active_node_id = "node-a";
        s.snapshot.runtime_status = RuntimeStatus::Error;
        s.snapshot.failure_reason = "kernel exited";
        s.write_state();

        auto emitter = s.make_emitter();
        for (int pass = 0; pass < 5; ++pass) {
            ASSERT_TRUE(emitter->run_pass());
            s.time.advance(2s);  // past the claim's own pause
        }
        EXPECT_EQ(s.launches, c.launches);
        ASSERT_EQ(s.starts.size(), static_cast<std::size_t>(c.launches));
        if (c.launches) {
            EXPECT_EQ(s.starts[0].arguments[0], "--runtime-host");
            EXPECT_EQ(startup_recovery::parse_startup_recovery_ledger().value().auto_attempt_count, 1u);
        }
        // Whatever the retry did, the interval stays that of the error.
        EXPECT_EQ(emitter->interval(), 2s);
        EXPECT_EQ(s.host.emitted.size(), 1u);
    }
}

// The node list the shared state holds carries share links; the page never
// sees one.
TEST(RuntimeStateEmitterPass, NoShareLinkOrServerReachesThePage) {
    EmitterScene s;
    ProxyNode listed = emitter_node("node-b", true);
    listed.user_agent = "agent/1";
    (*s.host.shared->lock())->nodes = {listed};
    ASSERT_TRUE(sealed_store::persist_active_node_context(emitter_node("node-a", false)));
    s.intent.active_node_id = "node-a";
    s.write_state();
    auto emitter = s.make_emitter();
    ASSERT_TRUE(emitter->run_pass());
    ASSERT_EQ(s.host.emitted.size(), 1u);
    const std::string& payload = s.host.emitted[0].second;
    EXPECT_EQ(payload.find("vless://"), std::string::npos) << payload;
    EXPECT_EQ(payload.find(kEmitterNodeUuid), std::string::npos);
    EXPECT_EQ(payload.find("198.51.100.7"), std::string::npos);
    EXPECT_EQ(payload.find("agent/1"), std::string::npos);
    auto nodes = s.host.payloads()[0]["nodes"];
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]["id"], "node-b");
    EXPECT_EQ(nodes[0]["name"], "Node node-b");
    EXPECT_EQ(nodes[0]["valid"], true);
    EXPECT_EQ(nodes[1]["id"], "node-a");
    EXPECT_EQ(nodes[1]["valid"], false);
    EXPECT_TRUE(nodes[1]["url"].is_null());
    // The shared state itself keeps the whole nodes: the commands need them.
    EXPECT_EQ((*s.host.shared->lock())->nodes[1].url, emitter_node("node-a", false).url);
}

TEST(EmitRuntimeStateUpdated, SendsTheRedactedViewOnceAndReturnsTheSinksError) {
    RecordingEmitterHost sink;
    RuntimeView view;
    view.nodes = {emitter_node("n1", true)};
    ASSERT_TRUE(emit_runtime_state_updated(sink, view));
    ASSERT_EQ(sink.emitted.size(), 1u);
    EXPECT_EQ(sink.emitted[0].first, "runtime-state-updated");
    EXPECT_EQ(sink.emitted[0].second,
              runtime_state::build_runtime_state_payload(runtime_state::redact_runtime_view(view)).value());
    sink.emit_error = "invalid event name";
    auto failed = emit_runtime_state_updated(sink, view);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "invalid event name");
}

}  // namespace
}  // namespace pyrrox::runtime_state_emitter
