// Settings carried into the runtime intent: the commit's decisions on a real
// intent file, the outbox's one wake thread and the gate entry it holds.
#include "services/control/settings_runtime/settings_outbox.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "services/gui/operation_gate/operation_gate.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "foundation/ui_language.h"
#include "support/background_process.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/manual_diagnostics_double.h"
#include "support/temp_machine.h"

namespace pyrrox::settings_runtime {
namespace {

using runtime_state::ProxyMode;
using runtime_state::ProxyType;

// kill_switch_enabled and the other settings stay at their defaults. The language is fixed, so two
// snapshots built from the same arguments serialize alike.
SettingsSnapshot settings_at(std::uint64_t revision, ProxyType type, ProxyMode mode) {
    SettingsSnapshot snapshot;
    snapshot.revision = revision;
    snapshot.settings.language = "en-US";
    snapshot.settings.proxy_type = type;
    snapshot.settings.proxy_mode = mode;
    return snapshot;
}

// A fixed target for which these tests write no policy file. An intent that still equals it kept
// its old target; one that differs was given a newly frozen policy.
ProgramPolicyTarget earlier_target() {
    ProgramPolicyTarget target;
    target.policy_ref = "0f8fad5b-d9cb-569f-a165-70867728950e";
    target.policy_hash = std::string(64, 'b');
    target.payload_hash = std::string(64, 'c');
    target.source_saved_revision = 2;
    target.operation_id = "5f0c8a2e-7b1d-4c3e-9a6f-2d8e1b4c7a90";
    return target;
}

// updated_at is a fixed past time, so a rewrite shows up as a changed timestamp. Pass running as
// false for an intent that must not lead to a wake.
RuntimeIntentV2 outbox_intent(std::uint64_t revision, std::uint64_t settings_revision, ProxyType type, ProxyMode mode,
                              bool running = true) {
    RuntimeIntentV2 intent;
    intent.revision = revision;
    intent.settings_revision = settings_revision;
    intent.proxy_type = type;
    intent.proxy_mode = mode;
    intent.desired_running = running;
    intent.active_node_id = "node-7";
    intent.program_policy_target = earlier_target();
    intent.updated_at = "2025-01-01T00:00:00+00:00";
    return intent;
}

// The path is resolved again on each call and never cached, because each test sets up a machine of
// its own.
platform::Path outbox_intent_path() { return runtime_state_store::runtime_state_paths().value().intent; }

// ASSERT_TRUE needs a function that returns void. When it fails it ends this helper only, and the
// calling test runs on with the failure recorded.
void store_outbox_intent(const RuntimeIntentV2& intent) {
    ASSERT_TRUE(runtime_state_store::write_runtime_intent(outbox_intent_path(), intent).ok());
}

// Reads the store directly and not through ops.read_intent, so checking the result neither raises
// intent_reads nor sets off the simulated second writer.
RuntimeIntentV2 stored_outbox_intent() { return runtime_state_store::prepare_runtime_state_dir().value(); }

// The lock is a temporary that lasts until the end of the return expression: the count is read
// under it, and the gate is free again when the caller gets the number.
std::uint64_t active_gate_operations() { return operation_gate::lock_diagnostics_operation_gate()->active_operations; }

// The real commit on this machine, with the thread start and the host wake
// recorded instead of run.
struct OutboxFixture {
    // Declared first, so it is built before the other members and destroyed after them.
    testing::TempMachine machine;
    testing::ManualDiagnosticsDoubleScope diagnostics;
    std::shared_ptr<SettingsRuntimeOutbox> outbox = std::make_shared<SettingsRuntimeOutbox>();
    SettingsRuntimeOps ops = SettingsRuntimeOps::real();
    std::vector<std::function<void()>> started;  // bodies of wake threads asked for
    // Counts only reads made through ops.read_intent, so a test can tell "nothing was read" from
    // "read but not changed".
    int intent_reads = 0;

    // The hooks capture this, so a fixture has to stay where it was built; a copy's hooks would
    // still fill the vectors and counters of the first one.
    OutboxFixture() {
        // Reports success without running the body. The commit goes on as if a thread had started,
        // and the test decides when the body runs and on which thread.
        ops.start_thread = [this](std::string name, std::function<void()> body) -> Result<void> {
            EXPECT_EQ(name, kWakeThreadName);
            started.push_back(std::move(body));
            return success();
        };
        ops.ensure_runtime_host = [] { return success(); };
        ops.check_local_startup_ready = [] { return success(); };
        ops.read_intent = [this] {
            ++intent_reads;
            return runtime_state_store::prepare_runtime_state_dir();
        };
    }
    // The gate is reached through a free function and not through the fixture, so an entry left
    // behind would be counted by the next test in this process.
    ~OutboxFixture() {
        // A wake asked for and never run still holds its gate entry: give it back.
        started.clear();
    }

    // Returns a copy made under the lock, so the assertions on it run with the lock released.
    std::vector<testing::EmittedManualEvent> pending_events() {
        auto lock = diagnostics->lock();
        return diagnostics->events;
    }
};

// Every case starts at intent revision 3, and its settings are at revision 5. The intent's own
// settings revision decides: 4 lags and is rewritten, 5 is in step, 9 is ahead and must not be
// overwritten by older settings.
TEST(SettingsRuntimeCommit, BringsTheIntentUpToTheSettingsOnlyWhenItLagsBehind) {
    struct Case {
        const char* name;
        RuntimeIntentV2 intent;
        SettingsSnapshot settings;
        // When false, the file must be the same byte for byte, which also rules out a rewrite with
        // equal content and a new timestamp.
        bool written;
        bool froze;  // a new policy target in the intent
        // Follows desired_running in these cases and not written: an intent that needed no change
        // still leads to a wake if it is running.
        bool wake;
    };
    // Revision, type and mode all agree with the settings, so the kill switch alone forces the
    // write. The commit turns it off, moves the intent from revision 3 to 4 and leaves
    // settings_revision at 5.
    auto with_kill_switch = outbox_intent(3, 5, ProxyType::Tun, ProxyMode::Rule);
    with_kill_switch.kill_switch_enabled = true;
    // Only the change from proxy to tun freezes a new policy. Going from tun to proxy, or from tun
    // to tun with another mode, carries the earlier target over untouched.
    const Case cases[] = {
        {"equal revision, type and mode", outbox_intent(3, 5, ProxyType::Tun, ProxyMode::Rule),
         settings_at(5, ProxyType::Tun, ProxyMode::Rule), false, false, true},
        {"kill switch on in the intent", with_kill_switch, settings_at(5, ProxyType::Tun, ProxyMode::Rule), true,
         false, true},
        {"intent ahead, stopped", outbox_intent(3, 9, ProxyType::Proxy, ProxyMode::Global, false),
         settings_at(5, ProxyType::Tun, ProxyMode::Rule), false, false, false},
        {"intent ahead, running", outbox_intent(3, 9, ProxyType::Proxy, ProxyMode::Global),
         settings_at(5, ProxyType::Tun, ProxyMode::Rule), false, false, true},
        {"proxy to tun", outbox_intent(3, 4, ProxyType::Proxy, ProxyMode::Rule),
         settings_at(5, ProxyType::Tun, ProxyMode::Rule), true, true, true},
        {"tun to proxy", outbox_intent(3, 4, ProxyType::Tun, ProxyMode::Rule),
         settings_at(5, ProxyType::Proxy, ProxyMode::Rule), true, false, true},
        {"tun to tun, another mode", outbox_intent(3, 4, ProxyType::Tun, ProxyMode::Rule),
         settings_at(5, ProxyType::Tun, ProxyMode::Global), true, false, true},
        {"same type and mode, newer settings, stopped", outbox_intent(3, 4, ProxyType::Proxy, ProxyMode::Rule, false),
         settings_at(5, ProxyType::Proxy, ProxyMode::Rule), true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so the outbox starts with nothing pending and no wake in
        // flight from the case before.
        OutboxFixture f;
        store_outbox_intent(c.intent);
        const std::string before = testing::read_file(outbox_intent_path().string());

        commit_settings_runtime_intent(c.settings, f.outbox, f.ops);

        EXPECT_TRUE(f.pending_events().empty());
        EXPECT_EQ(f.started.size(), c.wake ? 1u : 0u);
        // The outbox takes the revision of the committed settings, not the intent's. With the
        // intent ahead at 9 and running, 5 is pending; with no wake it stays 0.
        EXPECT_EQ(f.outbox->pending_revision, c.wake ? c.settings.revision : 0u);
        if (!c.written) {
            EXPECT_EQ(testing::read_file(outbox_intent_path().string()), before);
            continue;
        }
        RuntimeIntentV2 after = stored_outbox_intent();
        // One commit is one step of the intent's own revision, 3 to 4, however many fields it
        // changes. settings_revision is copied from the settings and not counted up.
        EXPECT_EQ(after.revision, 4u);
        EXPECT_EQ(after.settings_revision, 5u);
        EXPECT_EQ(after.proxy_type, c.settings.settings.proxy_type);
        EXPECT_EQ(after.proxy_mode, c.settings.settings.proxy_mode);
        EXPECT_FALSE(after.kill_switch_enabled);
        EXPECT_NE(after.updated_at, c.intent.updated_at);
        // Fatal, because the lines below dereference the optional.
        ASSERT_TRUE(after.program_policy_target.has_value());
        if (c.froze) {
            EXPECT_NE(*after.program_policy_target, earlier_target());
            auto dir = program_routing::resolve_program_routing_dir().value();
            EXPECT_TRUE(program_routing::read_frozen_policy(dir, *after.program_policy_target))
                << "the target names a policy file that verifies";
        } else {
            EXPECT_EQ(*after.program_policy_target, earlier_target());
        }
        // Nothing else of the intent changes.
        after.revision = c.intent.revision;
        after.settings_revision = c.intent.settings_revision;
        after.proxy_type = c.intent.proxy_type;
        after.proxy_mode = c.intent.proxy_mode;
        after.kill_switch_enabled = c.intent.kill_switch_enabled;
        after.program_policy_target = c.intent.program_policy_target;
        after.updated_at = c.intent.updated_at;
        // With the seven fields above put back, comparing the whole struct catches a change to any
        // other compared field, such as active_node_id or desired_running.
        EXPECT_EQ(after, c.intent);
    }
}

// Covers the retry limit, a revision that can't be raised, and a policy that can't be frozen. Each
// failure must leave one record, no wake and no partly changed intent.
TEST(SettingsRuntimeCommit, AFailedCommitIsOnePendingRecordAndTheIntentKeepsItsContent) {
    struct Case {
        const char* name;
        int moves;  // reads followed by another writer's new intent
        RuntimeIntentV2 intent;
        std::string corrupt_program_store;  // saved.json's bytes, when given
        std::string error;                  // the pending record's; empty: the commit succeeds
    };
    // Starting at 10, both conflict cases end at revision 18. With seven moves the other writer
    // reaches 17 and the commit writes 18; with eight moves the other writer reaches 18 itself.
    // settings_revision, 6 or 4, tells them apart.
    const auto proxy = outbox_intent(10, 4, ProxyType::Proxy, ProxyMode::Rule);
    // The overflow case starts as tun, so no policy has to be frozen before the revision is
    // raised. The corrupt-store case starts as proxy, because the change to tun is what makes the
    // commit need the program rules.
    const Case cases[] = {
        {"seven stale attempts, then the eighth lands", 7, proxy, "", ""},
        {"eight stale attempts", 8, proxy, "", "settings_runtime_intent_conflict retry_limit=8"},
        {"revision at its end", 0, outbox_intent(std::numeric_limits<std::uint64_t>::max(), 4, ProxyType::Tun,
                                                 ProxyMode::Rule),
         "", "runtime intent revision overflow"},
        {"program-routing store corrupt", 0, proxy, "{\"snapshot\": ", "program_rules_store_corrupt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutboxFixture f;
        store_outbox_intent(c.intent);
        if (!c.corrupt_program_store.empty()) {
            auto dir = program_routing::resolve_program_routing_dir().value();
            std::filesystem::create_directories(dir);
            std::ofstream(dir / "saved.json", std::ios::binary) << c.corrupt_program_store;
        }
        // Plays a second writer that slips in between the commit's read and its write: the file is
        // moved one revision on, but the commit is handed the content from before, so its write is
        // based on a stale revision.
        f.ops.read_intent = [&f, moves = c.moves]() -> Result<RuntimeIntentV2> {
            auto read = runtime_state_store::prepare_runtime_state_dir();
            // The counter goes up only after a successful read. With moves at 7, reads one to
            // seven see 0 to 6 and are overtaken; the eighth sees 7 and is left alone.
            if (read && f.intent_reads++ < moves) {
                RuntimeIntentV2 moved = *read;
                moved.revision += 1;
                moved.updated_at = "2025-01-02T00:00:00+00:00";
                EXPECT_TRUE(runtime_state_store::write_runtime_intent(outbox_intent_path(), moved).ok());
            }
            return read;
        };
        const std::string before = testing::read_file(outbox_intent_path().string());

        commit_settings_runtime_intent(settings_at(6, ProxyType::Tun, ProxyMode::Rule), f.outbox, f.ops);

        const auto events = f.pending_events();
        const RuntimeIntentV2 after = stored_outbox_intent();
        if (c.error.empty()) {
            EXPECT_TRUE(events.empty());
            // Seven overtaken reads and the one that landed: each attempt reads the intent afresh
            // instead of retrying with the old content.
            EXPECT_EQ(f.intent_reads, 8);
            EXPECT_EQ(after.revision, c.intent.revision + 8);
            EXPECT_EQ(after.settings_revision, 6u);
            EXPECT_EQ(after.proxy_type, ProxyType::Tun);
            EXPECT_NE(*after.program_policy_target, earlier_target());
            continue;
        }
        // One record for the whole commit, not one for each of the eight attempts.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].key, kOutboxPendingEvent);
        EXPECT_EQ(events[0].message, kSideEffectPendingMessage);
        EXPECT_FALSE(events[0].must_write);
        EXPECT_EQ(events[0].details,
                  (json::Value{{"settingsRevision", 6}, {"stage", "runtime_intent"}, {"error", c.error}}));
        // The stored intents are running, so a commit that went through would have asked for a
        // wake. After a failed one the host must not be woken for settings the intent doesn't
        // hold.
        EXPECT_TRUE(f.started.empty());
        if (c.moves == 0) {
            EXPECT_EQ(testing::read_file(outbox_intent_path().string()), before);
        } else {
            // As the other writer left it.
            EXPECT_EQ(after.revision, c.intent.revision + 8);
            EXPECT_EQ(after.settings_revision, 4u);
            EXPECT_EQ(after.updated_at, "2025-01-02T00:00:00+00:00");
        }
    }
}

// The intent lags in revision and type, so a commit that got past the check would write and ask
// for a wake. Not being ready is no failure either: it leaves no pending record.
TEST(SettingsRuntimeCommit, NothingIsReadWhileLocalStartUpIsNotReady) {
    OutboxFixture f;
    store_outbox_intent(outbox_intent(3, 4, ProxyType::Proxy, ProxyMode::Rule));
    const std::string before = testing::read_file(outbox_intent_path().string());
    f.ops.check_local_startup_ready = []() -> Result<void> { return fail("local_startup_not_ready"); };
    commit_settings_runtime_intent(settings_at(5, ProxyType::Tun, ProxyMode::Rule), f.outbox, f.ops);
    EXPECT_EQ(f.intent_reads, 0);
    EXPECT_TRUE(f.pending_events().empty());
    EXPECT_TRUE(f.started.empty());
    EXPECT_EQ(testing::read_file(outbox_intent_path().string()), before);
}

// A host wake that the test lets through one call at a time.
class HeldWake {
public:
    // Counts the caller as entered, then blocks until a pass is there and uses it up. Passes
    // granted beforehand count too, so a call may go straight through. Failures are handed to the
    // first calls that pass.
    Result<void> wake() {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return passes_ > 0; });
        --passes_;
        if (failures_ > 0) {
            --failures_;
            return fail("runtime host launch failed: declined");
        }
        return success();
    }
    // Returns once at least count calls have entered, whether or not they were let through. There
    // is no timeout, so a wake that never comes hangs the test.
    void wait_entered(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= count; });
    }
    // Passes add up over calls. let_through(1, 1) lets one call through and makes it fail;
    // let_through(2) lets two succeed.
    void let_through(int count, int failing = 0) {
        std::lock_guard lock(mutex_);
        passes_ += count;
        failures_ += failing;
        // Callers of wake and wait_entered share one condition variable, so all are notified and
        // each checks its own condition.
        changed_.notify_all();
    }
    int entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    // Guards the three counters below.
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    int passes_ = 0;
    int failures_ = 0;
};

// Revision 5 is held inside the host wake while 6 is committed. The running thread has to notice 6
// after finishing 5, since nobody else will deliver it.
TEST(SettingsRuntimeOutbox, OneWakeThreadTakesOverRevisionsCommittedWhileItRuns) {
    OutboxFixture f;
    store_outbox_intent(outbox_intent(3, 4, ProxyType::Tun, ProxyMode::Rule));
    auto held = std::make_shared<HeldWake>();
    f.ops.ensure_runtime_host = [held] { return held->wake(); };

    commit_settings_runtime_intent(settings_at(5, ProxyType::Tun, ProxyMode::Rule), f.outbox, f.ops);
    ASSERT_EQ(f.started.size(), 1u);
    // Needs a real thread: the body blocks in HeldWake until the test grants a pass further down.
    std::thread wake(std::move(f.started[0]));
    f.started.clear();
    // Makes sure the wake is already busy with 5. Otherwise 6 might be committed before the thread
    // looks at the outbox, and the count of two host wakes would not be certain.
    held->wait_entered(1);
    // The wake holds one gate entry for its whole life.
    EXPECT_EQ(active_gate_operations(), 1u);

    commit_settings_runtime_intent(settings_at(6, ProxyType::Tun, ProxyMode::Global), f.outbox, f.ops);
    EXPECT_TRUE(f.started.empty()) << "no second thread while one runs";
    EXPECT_EQ(f.outbox->pending_revision, 6u);

    // One pass for revision 5 and one for 6.
    held->let_through(2);
    // The outbox fields are read below without a lock, which is sound only once the wake thread
    // has ended.
    wake.join();
    EXPECT_EQ(held->entered(), 2) << "the running wake went on to 6 by itself";
    EXPECT_EQ(f.outbox->confirmed_revision, 6u);
    EXPECT_FALSE(f.outbox->wake_in_flight);
    EXPECT_EQ(active_gate_operations(), 0u);
    EXPECT_TRUE(f.pending_events().empty());

    // Confirmed: a commit of the same revision starts nothing.
    commit_settings_runtime_intent(settings_at(6, ProxyType::Tun, ProxyMode::Global), f.outbox, f.ops);
    EXPECT_TRUE(f.started.empty());
}

TEST(SettingsRuntimeOutbox, AFailedWakeIsRecordedAndTheNextSettingsReadWakesAgain) {
    OutboxFixture f;
    store_outbox_intent(outbox_intent(3, 4, ProxyType::Tun, ProxyMode::Rule));
    auto held = std::make_shared<HeldWake>();
    f.ops.ensure_runtime_host = [held] { return held->wake(); };
    // Returns the same revision 6 that is committed below, so the later settings read has nothing
    // to write and only the unconfirmed wake is left to do.
    f.ops.load_settings = [] { return Result<SettingsSnapshot>(settings_at(6, ProxyType::Tun, ProxyMode::Global)); };

    commit_settings_runtime_intent(settings_at(6, ProxyType::Tun, ProxyMode::Global), f.outbox, f.ops);
    ASSERT_EQ(f.started.size(), 1u);
    // Granted before the body runs, because body() is called on this thread and would block
    // forever without a pass. There is just one, so a second try within the same run would hang.
    held->let_through(1, 1);
    auto body = std::move(f.started[0]);
    f.started.clear();
    body();
    auto events = f.pending_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, kWakePendingMessage);
    EXPECT_EQ(events[0].details, (json::Value{{"settingsRevision", 6},
                                             {"stage", "runtime_wake"},
                                             {"error", "runtime host launch failed: declined"}}));
    EXPECT_EQ(f.outbox->confirmed_revision, std::nullopt);
    EXPECT_FALSE(f.outbox->wake_in_flight);
    // body is still in scope here, so the entry was given back by the end of the run and not by
    // destroying the closure.
    EXPECT_EQ(active_gate_operations(), 0u);

    // The settings read of 6 finds the intent in step and still starts a new wake.
    auto read = read_settings_and_flush_outbox(f.outbox, f.ops);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->revision, 6u);
    ASSERT_EQ(f.started.size(), 1u);
    held->let_through(1);
    body = std::move(f.started[0]);
    f.started.clear();
    body();
    EXPECT_EQ(f.outbox->confirmed_revision, 6u);
    EXPECT_EQ(active_gate_operations(), 0u);
}

// First a stopped intent: it takes the new settings but starts nothing, even with a higher
// revision pending in the outbox. Then a running one whose thread can't be started.
TEST(SettingsRuntimeOutbox, AStoppedRuntimeIsNeverWokenAndAFailedStartGivesEverythingBack) {
    OutboxFixture f;
    store_outbox_intent(outbox_intent(3, 4, ProxyType::Tun, ProxyMode::Rule, false));
    f.outbox->pending_revision = 9;  // whatever the outbox holds
    commit_settings_runtime_intent(settings_at(5, ProxyType::Tun, ProxyMode::Global), f.outbox, f.ops);
    EXPECT_TRUE(f.started.empty());
    EXPECT_EQ(stored_outbox_intent().settings_revision, 5u);

    // Running and in step with settings 5, so committing 6 is a plain revision step that gets as
    // far as asking for a wake thread.
    store_outbox_intent(outbox_intent(5, 5, ProxyType::Tun, ProxyMode::Global));
    f.outbox->pending_revision = 0;
    // Fails and drops the body without running it, so neither the in-flight mark nor the gate
    // entry can rely on the body for being given back.
    f.ops.start_thread = [](std::string, std::function<void()>) -> Result<void> {
        return fail("Resource temporarily unavailable", 11);
    };
    commit_settings_runtime_intent(settings_at(6, ProxyType::Tun, ProxyMode::Global), f.outbox, f.ops);
    auto events = f.pending_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, kSideEffectPendingMessage);
    // The record carries the message only; the error code 11 does not appear in it.
    EXPECT_EQ(events[0].details, (json::Value{{"settingsRevision", 6},
                                             {"stage", "runtime_wake_spawn"},
                                             {"error", "Resource temporarily unavailable"}}));
    EXPECT_FALSE(f.outbox->wake_in_flight);
    // The revision stays pending although the start failed, while wake_in_flight is cleared, so
    // nothing claims that a thread is still at work on it.
    EXPECT_EQ(f.outbox->pending_revision, 6u);
    EXPECT_EQ(active_gate_operations(), 0u);
}

TEST(SettingsRuntimeOutbox, AWakeThatEndsAbnormallyStillGivesTheOutboxAndItsEntryBack) {
    OutboxFixture f;
    store_outbox_intent(outbox_intent(3, 4, ProxyType::Tun, ProxyMode::Rule));
    // The return type has to be written out: a lambda that only throws would be deduced as
    // returning void.
    f.ops.ensure_runtime_host = []() -> Result<void> { throw std::runtime_error("launch exploded"); };
    commit_settings_runtime_intent(settings_at(5, ProxyType::Tun, ProxyMode::Rule), f.outbox, f.ops);
    ASSERT_EQ(f.started.size(), 1u);
    auto body = std::move(f.started[0]);
    f.started.clear();
    // Runs on the test's own thread, so the body itself must catch the exception; one that escaped
    // would end the test here.
    body();
    auto events = f.pending_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].details["error"], kWakePanicked);
    EXPECT_FALSE(f.outbox->wake_in_flight);
    EXPECT_EQ(active_gate_operations(), 0u);
}

// The settings are ahead of the intent and differ in type, so only the busy gate keeps the intent
// from being written. The caller still gets its settings.
TEST(SettingsRuntimeGate, WhileADiagnosticsRunHoldsTheGateASettingsReadAnswersAndTouchesNothing) {
    OutboxFixture f;
    store_outbox_intent(outbox_intent(3, 4, ProxyType::Proxy, ProxyMode::Rule));
    const std::string before = testing::read_file(outbox_intent_path().string());
    f.ops.load_settings = [] {
        auto snapshot = settings_at(5, ProxyType::Tun, ProxyMode::Rule);
        snapshot.settings.kill_switch_enabled = true;
        return Result<SettingsSnapshot>(snapshot);
    };
    // The lock is a temporary released at the end of the statement. Only the flag stays set, so
    // the read below can lock the gate and find a run active.
    operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active = true;
    auto read = read_settings_and_flush_outbox(f.outbox, f.ops);
    // Reset before the first ASSERT, which would leave the test early on failure and keep the gate
    // closed for the tests after it.
    operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active = false;
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->revision, 5u);
    EXPECT_FALSE(read->settings.kill_switch_enabled) << "a retired setting is always reported off";
    EXPECT_EQ(testing::read_file(outbox_intent_path().string()), before);
    EXPECT_EQ(f.intent_reads, 0);
    EXPECT_EQ(active_gate_operations(), 0u);

    // With the gate free the same read delivers the settings, and a second read writes nothing more.
    ASSERT_TRUE(read_settings_and_flush_outbox(f.outbox, f.ops));
    // The first free read moves the intent from 3 to 4. The second finds it in step and leaves it
    // at 4; the kill switch set in the loaded settings causes no further write, as it is reported
    // off.
    EXPECT_EQ(stored_outbox_intent().revision, 4u);
    ASSERT_TRUE(read_settings_and_flush_outbox(f.outbox, f.ops));
    EXPECT_EQ(stored_outbox_intent().revision, 4u);
    // One entry after two reads: the second found a wake already in flight and asked for no other.
    EXPECT_EQ(active_gate_operations(), 1u) << "the wake asked for holds its entry until it runs";
}

// A failed read still gives a complete value, so the caller needs no error path. The language
// comes from detect_ui_language and not from the unreadable settings.
TEST(SettingsRuntimeValue, ASettingsReadThatFailsGivesRevisionZeroAndTheDefaults) {
    OutboxFixture f;
    f.ops.load_settings = []() -> Result<SettingsSnapshot> { return fail("settings file unreadable"); };
    const json::Value value = settings_snapshot_value(f.outbox, f.ops);
    EXPECT_EQ(value["revision"], 0);
    EXPECT_EQ(value["settings"],
              (json::Value{{"language", detect_ui_language()},
                           {"proxyType", "tun"},
                           {"proxyMode", "global"},
                           {"killSwitchEnabled", false},
                           {"requestRules", json::Value::array()},
                           {"controlPlaneDirectDomains", json::Value::array()},
                           {"networkProfile", "stable"},
                           {"nodeQualitySamplingEnabled", true},
                           {"limitedMuxEnabled", false}}));

    f.ops.load_settings = [] { return Result<SettingsSnapshot>(settings_at(7, ProxyType::Proxy, ProxyMode::Rule)); };
    const json::Value read = settings_snapshot_value(f.outbox, f.ops);
    EXPECT_EQ(read["revision"], 7);
    EXPECT_EQ(read["settings"], settings_at(7, ProxyType::Proxy, ProxyMode::Rule).settings.to_value());
}

// Uses real processes, since two threads here would share one process and its locks. Each probe
// has an outbox of its own, and the intent file is what they have in common.
TEST(SettingsRuntimeCommit, TwoProcessesCommittingAtOnceBothLandInRevisionOrder) {
    testing::TempMachine machine;
    // Stopped, because the probe can't start a thread: a wake would leave a pending record and
    // make it exit with 1. The type stays proxy throughout, so no policy is frozen.
    store_outbox_intent(outbox_intent(1, 0, ProxyType::Proxy, ProxyMode::Global, false));
    for (std::uint64_t round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // Round 0 commits 1 and 2, round 5 commits 11 and 12. Both are above what the round before
        // left, so each round begins with an intent that lags.
        const std::uint64_t older = 2 * round + 1;
        const std::uint64_t newer = older + 1;
        auto commit = [&](std::uint64_t revision, const char* mode) {
            return testing::run_process(testing::helper_executable("settings_commit_probe"),
                                        {std::to_string(revision), "proxy", mode}, machine.environment());
        };
        testing::ProcessResult first, second;
        std::thread other([&] { first = commit(older, "global"); });
        second = commit(newer, "rule");
        // first is written by the other thread and may be read only after the join.
        other.join();
        EXPECT_EQ(first.exit_code, 0) << first.out;
        EXPECT_EQ(second.exit_code, 0) << second.out;
        // Whichever came first, the newer settings are what the intent holds.
        const RuntimeIntentV2 after = stored_outbox_intent();
        // If the newer commit lands first, the older one finds the intent ahead and leaves it
        // alone; if it lands second, it overwrites the older. Both orders end with the newer
        // revision and its rule mode.
        EXPECT_EQ(after.settings_revision, newer);
        EXPECT_EQ(after.proxy_mode, ProxyMode::Rule);
    }
}

}  // namespace
}  // namespace pyrrox::settings_runtime
