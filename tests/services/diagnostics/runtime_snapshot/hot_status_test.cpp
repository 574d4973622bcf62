// The program-routing status as the runtime snapshot shows it: the three
// objects byte for byte, when the status counts as confirmed, this process's
// observations beside it, and the snapshot of a TUN session carrying it.
#include "services/diagnostics/runtime_snapshot/hot_status.h"

#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "services/program_routing/rules/api_owner.h"
#include "services/program_routing/rules/hot_status_fixture.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/rules/routing_observer_state.h"
#include "services/diagnostics/runtime_snapshot/runtime_snapshot.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/runtime_state_store/state_paths.h"

namespace pyrrox::runtime_snapshot {
namespace {

using program_routing::test::HotStatusMachine;

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" turns "aba" into "aabaa". The searched text must not be empty,
// since an empty string is found at every position.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Builds the status from two sources: state_ is passed in directly, while journal_ counts once
// store() has written it. A test that edits journal_ must therefore go through stored_hot() to see
// the change.
class HotStatusObject : public HotStatusMachine {
protected:
    json::Value hot() { return build_hot_status(state_, time_, time_); }
    json::Value stored_hot() {
        store(journal_);
        return hot();
    }
    // The object's text with its observation report left aside (checked on its own).
    std::string text_without_observations(json::Value object) {
        // Checked before the assignment, which would otherwise add a missing key and hide its
        // absence. The object is taken by value, so the caller's copy keeps its real report.
        EXPECT_TRUE(object.contains("controlObservations"));
        object["controlObservations"] = "<report>";
        return object.dump();
    }
    // The hash is read from journal_ at the time of the call, so the expected text follows the
    // fixture's content instead of fixing a hash.
    std::string expected(std::string fixture) const {
        return replace_all(std::move(fixture), "<hash>", journal_.applied->content_hash);
    }
};

// The whole object as dumped text, with its keys in alphabetical order. "<hash>" is filled in by
// expected(), and "<report>" matches what text_without_observations() puts in.
constexpr const char* kConfirmed =
    R"({"acceptedSavedRevision":4,"apiOwnerObservation":null,"cleanupPending":false,"cleanupState":"complete",)"
    R"("confirmedEnabled":true,"confirmedModeRevision":1,"contentError":null,"contentHash":"<hash>",)"
    R"("contentReady":true,"controlObservations":"<report>","desiredEnabled":true,"error":null,)"
    R"("evidence":"conditional-etag+same-core-mode-readback","intentRevision":7,"lastWholeSavedRevision":4,)"
    R"("modeError":null,"modeRevision":1,"partial":false,"phase":"applied","queuedSavedRevision":null,)"
    R"("ruleRebuild":null,"stage":null,"status":"confirmed"})";

TEST_F(HotStatusObject, TheThreeObjectsByteForByte) {
    // Must come before the first store: with no journal written, the object shrinks to two keys.
    EXPECT_EQ(hot().dump(), R"({"evidence":"no-current-hot-publication","status":"unavailable"})");

    json::Value confirmed = stored_hot();
    EXPECT_EQ(confirmed.size(), 23u);
    EXPECT_EQ(text_without_observations(confirmed), expected(kConfirmed));

    // A limited rebuild changes the ruleRebuild part alone; the outer status stays "confirmed" and
    // the outer error null. The numbers add up: of 5 matched, 3 are closed, 1 is skipped and 1
    // remains, the one pending flow.
    program_routing::RuleRebuild rebuild = rebuild_to_applied();
    rebuild.attempted = true;
    rebuild.capture_limited = true;
    rebuild.capture_error = "program_rules_capture_limited";
    rebuild.pending = {pending_flow()};
    journal_.rebuild = rebuild;
    EXPECT_EQ(text_without_observations(stored_hot()),
              expected(replace_all(kConfirmed, R"("ruleRebuild":null)",
                                   R"("ruleRebuild":{"closed":3,"error":"program_rules_capture_limited",)"
                                   R"("matched":5,"phase":"limited","remaining":1,"skipped":1,"targetRevision":4})")));

    // The stored journal still refers to this policy file, so removing it gives "limited" with an
    // error code, not "unavailable". hot() reads again without storing the journal a second time.
    std::filesystem::remove(program_routing::frozen_policy_path(dir_, applied_.policy_ref));
    EXPECT_EQ(hot().dump(), R"({"error":"program_rules_policy_missing","status":"limited"})");
}

TEST_F(HotStatusObject, AStatusOfAnotherPhaseKeepsItsNullsAndNumbers) {
    journal_.queued = next_;
    // An empty optional is expected as null below, which keeps "not known" apart from a confirmed
    // false.
    journal_.confirmed_enabled.reset();
    journal_.mode_error = "program_rules_mode_unknown";
    const json::Value o = stored_hot();
    EXPECT_EQ(o["status"], "limited");
    EXPECT_EQ(o["phase"], "limited");
    EXPECT_EQ(o["queuedSavedRevision"], 5u);
    EXPECT_EQ(o["contentReady"], false);
    EXPECT_EQ(o["confirmedEnabled"], nullptr);
    EXPECT_EQ(o["cleanupState"], "pending");
    EXPECT_EQ(o["cleanupPending"], true);
    // The one code set above appears twice, as the mode error and as the general error, while
    // contentError stays null.
    EXPECT_EQ(o["error"], "program_rules_mode_unknown");
    EXPECT_EQ(o["modeError"], "program_rules_mode_unknown");
    EXPECT_EQ(o["contentError"], nullptr);
}

TEST_F(HotStatusObject, ConfirmedOnlyWithAReceiptNoCodeACurrentCoreAndReadyContent) {
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* status;
    };
    // Each row after the first changes the fixture when its function is called in the loop, not
    // when the table is built. The readyOff row shows that confirmation asks for wanted and
    // confirmed modes to agree, not for routing to be on.
    const std::vector<Case> cases = {
        {"applied", nullptr, "confirmed"},
        {"readyOff",
         [this] {
             journal_.desired_enabled = false;
             journal_.confirmed_enabled = false;
         },
         "confirmed"},
        {"no receipt: the mode not confirmed", [this] { journal_.confirmed_mode_revision = 0; }, "limited"},
        {"a code", [this] { journal_.content_error = "program_rules_compile_failed"; }, "limited"},
        {"the core not current", [this] { state_.proxy_type = runtime_state::ProxyType::Proxy; }, "limited"},
        {"content not ready", [this] { journal_.proxy.acknowledged = false; }, "limited"},
    };
    // Copies of both sources are needed, because one row edits state_ and the others edit
    // journal_. Without restoring them, a change would leak into the rows that follow.
    const program_routing::Journal baseline = journal_;
    const runtime_state::PersistedRuntimeState baseline_state = state_;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        journal_ = baseline;
        state_ = baseline_state;
        // The "applied" row holds an empty function, and calling that would throw
        // std::bad_function_call.
        if (c.change) c.change();
        EXPECT_EQ(stored_hot()["status"], c.status);
    }
}

TEST_F(HotStatusObject, CarriesThisProcesssOwnerObservationAndObservationReport) {
    json::Value before = stored_hot();
    const json::Value& report = before["controlObservations"];
    EXPECT_EQ(report["schema"], "program-routing-observation-v1");
    EXPECT_EQ(report["producerPid"], platform::current_process_id());
    // Holds only until a queue is opened in this process, so it must stay ahead of the open call
    // below.
    EXPECT_EQ(report["writerStarted"], false) << "no observation queue opened in this process yet";

    {
        // The inner block ends the lock on the shared slot before hot() is called further down;
        // the observer's history below is handled the same way.
        auto slot = program_routing::last_owner_observation_slot().lock();
        ASSERT_TRUE(slot);
        **slot = json::Value{{"ownerStatus", "confirmed"}, {"port", 22110}};
    }
    ASSERT_TRUE(program_routing::open_routing_observation_queue());
    program_routing::RoutingObserverState& observer = program_routing::routing_observer_state();
    {
        auto history = observer.history.lock();
        ASSERT_TRUE(history);
        program_routing::RoutingObservation event;
        event.phase = "api-read";
        event.code = "ok";
        // Matches the generation stored in the observer after this block, 3 against 3, and so the
        // event is expected as "bound".
        event.report_scope_generation = 3;
        (**history).push_back(event);
    }
    observer.report_scope_generation.store(3);

    // Nothing is stored again here: the new values come from the memory of this process, while the
    // journal on disk is unchanged.
    json::Value after = hot();
    EXPECT_EQ(after["apiOwnerObservation"], (json::Value{{"ownerStatus", "confirmed"}, {"port", 22110}}));
    EXPECT_EQ(after["controlObservations"]["writerStarted"], true);
    ASSERT_EQ(after["controlObservations"]["events"].size(), 1u);
    EXPECT_EQ(after["controlObservations"]["events"][0]["reportAttribution"], "bound")
        << "the event is attributed against the process's current report generation";
}

// The runtime snapshot of a connected TUN session staged on the machine
// carries the same object; the snapshot probes the kernel's fixed ports.
TEST_F(HotStatusObject, TheSnapshotOfATunSessionCarriesTheStatus) {
    // The snapshot builder and the loader are given no path, so the files must lie in this folder
    // under the staged roaming application data.
    const auto paths =
        runtime_state_store::runtime_state_paths_in(machine_.roaming_app_data() / "pyrrox-desktop" / "sing-box");
    std::filesystem::create_directories(paths.dir);
    runtime_state_store::RuntimeIntentV2 intent;
    intent.revision = 7;
    intent.desired_running = true;
    intent.proxy_type = runtime_state::ProxyType::Tun;
    intent.updated_at = "2025-03-04T05:06:07+00:00";
    ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths.intent, intent));
    runtime_state_store::RuntimeSnapshotV2 snapshot;
    // Names the same revision, 7, as the intent written above, so the snapshot on disk belongs to
    // that intent.
    snapshot.applied_intent_revision = 7;
    snapshot.session_active = true;
    snapshot.runtime_status = runtime_state::RuntimeStatus::Connected;
    snapshot.updated_at = "2025-03-04T05:06:08+00:00";
    ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(paths.snapshot, snapshot));
    store(journal_);

    // Both stay at their defaults, so the session shown must come from the written files.
    runtime_state::SharedState shared;
    kernel_process::KernelProcessState kernel;
    json::Value shown = build_runtime_snapshot_json(shared, kernel, "final", time_, time_);
    ASSERT_TRUE(shown.contains("programRouting")) << shown.dump();
    // The expected status is built from the loaded files instead of the fixture's state_, so both
    // sides of the comparison start from the same state.
    auto loaded = runtime_state_store::load_runtime_state(time_, time_);
    ASSERT_TRUE(loaded) << loaded.error();
    const json::Value expected_status = build_hot_status(*loaded, time_, time_);
    // Without this check, the equality below would also pass if both sides were equally "limited"
    // or "unavailable".
    EXPECT_EQ(expected_status["status"], "confirmed");
    EXPECT_EQ(shown["programRouting"], expected_status);
}

}  // namespace
}  // namespace pyrrox::runtime_snapshot
