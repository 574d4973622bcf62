// The intent and snapshot an elevated process believes are the ones the
// client's elevated writers left a copy of in the private folder: whatever
// another program puts in a file's place (a field changed, any revision, a
// replay, a torn file, a link, no file; a snapshot newer than the intent) is
// set aside, the copy put back, counted and named in the attempt trace; a
// process that is not elevated reads the files as they are and writes no copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "foundation/app_paths.h"
#include "platform/sim/machine_store.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/runtime_state_store/proven_state.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/runtime_state_store/state_fixture.h"

namespace pyrrox::runtime_state_store {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Each test gets a fresh fixture, and its TempMachine member is built before SetUp runs, so the
// paths are looked up with that machine already in place. A test starts without elevation and
// calls elevate() itself at the point where it needs it.
class ProvenRuntimeState : public ::testing::Test {
protected:
    void SetUp() override {
        auto found = runtime_state_paths();
        ASSERT_TRUE(found) << found.error();
        paths = *found;
    }
    // The environment belongs to the whole process, so an elevation left set here would carry over
    // into the next test run in the same process.
    void TearDown() override { ::unsetenv(platform::sim::kElevationVariable); }

    // Overwrites values that are already set, so it can be called again after the variable has
    // been cleared in the middle of a test.
    void elevate() {
        for (const auto& [name, value] : machine.elevated_environment()) ::setenv(name.c_str(), value.c_str(), 1);
    }

    // What the client wrote itself, through the store, with its snapshot.
    void write_own(const RuntimeIntentV2& intent) {
        // Both writes share one update: the intent goes first, and if it fails the snapshot is not
        // attempted. The snapshot takes the intent's revision, so the pair always matches. Whether
        // a private copy results depends on the elevation at the time of the call, not on this
        // helper.
        auto written = update_runtime_state([&](LockedRuntimeState& locked) -> Result<void> {
            if (auto w = write_runtime_intent(locked.paths().intent, intent); !w) return w;
            return write_runtime_snapshot(locked.paths().snapshot, sample_snapshot(intent.revision));
        });
        // A fatal assertion returns from this helper only, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(written) << written.error();
    }

    Path copy_path() const { return app_paths::private_kernel_folder().value() / std::string(app_paths::kRuntimeIntentFileName); }

    // Reads the trace from the start on every call and keeps file order, so callers can compare
    // sizes before and after a load and take back() as the latest message. With no trace file yet
    // the stream does not open, the loop never runs and the result is empty.
    std::vector<std::string> traced_set_asides() const {
        std::vector<std::string> found;
        std::ifstream in(runtime_attempt_trace_dir().value() / std::string(kAttemptHistoryFile));
        for (std::string line; std::getline(in, line);) {
            // With exceptions turned off, a line that is not valid JSON comes back as a discarded
            // value. That is not an object, so its stage stays empty and the line is passed over.
            auto entry = nlohmann::json::parse(line, nullptr, false);
            const std::string stage = entry.is_object() ? entry["event"].value("stage", "") : "";
            if (stage == kIntentSetAsideStage || stage == kSnapshotSetAsideStage) {
                found.push_back(entry["event"].value("message", ""));
            }
        }
        return found;
    }

    pyrrox::testing::TempMachine machine;
    RuntimeStatePaths paths;
};

struct Forged {
    const char* name;
    // Puts the forgery in place of `own` (written at revision 5).
    std::function<void(const Path& file, const RuntimeIntentV2& own, const std::string& earlier)> plant;
    // False for the rows that delete the file: there is nothing to move aside, and the trace
    // message must say "missing" instead of naming an aside.
    bool leaves_an_aside = true;
    // The snapshot's place rather than the intent's.
    bool snapshot = false;
};

// Takes the intent by value, so the change lands on a copy and the caller's own intent stays the
// reference for later checks.
void plant_changed(const Path& file, RuntimeIntentV2 intent, const std::function<void(RuntimeIntentV2&)>& change) {
    change(intent);
    write_text(file, intent.to_file_text());
}

TEST_F(ProvenRuntimeState, WhatAnotherProgramPutsInTheFilesPlaceIsSetAsideAndTheClientsOwnComesBack) {
    using runtime_state::ProxyType;
    // Most field rows also raise the revision from 5 to 6, so a loader that simply preferred the
    // newer file would believe them. The revision rows cover 5 again, 4, 1000005 and the largest
    // 64-bit value. Trailing flags are leaves_an_aside, then snapshot, so a row without them
    // plants an intent and expects an aside.
    const std::vector<Forged> rows = {
        {"desiredRunning", [](auto& f, auto own, auto&) { plant_changed(f, own, [](auto& i) { ++i.revision; i.desired_running = false; }); }},
        {"activeNodeId", [](auto& f, auto own, auto&) { plant_changed(f, own, [](auto& i) { ++i.revision; i.active_node_id = "forged"; }); }},
        {"proxyType", [](auto& f, auto own, auto&) { plant_changed(f, own, [](auto& i) { ++i.revision; i.proxy_type = ProxyType::Tun; }); }},
        {"proxyMode", [](auto& f, auto own, auto&) { plant_changed(f, own, [](auto& i) { ++i.revision; i.proxy_mode = runtime_state::ProxyMode::Global; }); }},
        {"killSwitchEnabled", [](auto& f, auto own, auto&) { plant_changed(f, own, [](auto& i) { ++i.revision; i.kill_switch_enabled = true; }); }},
        {"settingsRevision", [](auto& f, auto own, auto&) { plant_changed(f, own, [](auto& i) { ++i.revision; ++i.settings_revision; }); }},
        {"requestedIpStrategy", [](auto& f, auto own, auto&) { plant_changed(f, own, [](auto& i) { ++i.revision; i.requested_ip_strategy = runtime_state::IpStrategy::Auto; }); }},
        {"updatedAt", [](auto& f, auto own, auto&) { plant_changed(f, own, [](auto& i) { ++i.revision; i.updated_at = "2030-01-01T00:00:00+00:00"; }); }},
        {"the same revision", [](auto& f, auto own, auto&) { plant_changed(f, own, [](auto& i) { i.desired_running = false; }); }},
        {"a revision below", [](auto& f, auto own, auto&) { plant_changed(f, own, [](auto& i) { --i.revision; i.desired_running = false; }); }},
        {"a revision far above", [](auto& f, auto own, auto&) { plant_changed(f, own, [](auto& i) { i.revision += 1000000; i.desired_running = false; }); }},
        {"the highest revision", [](auto& f, auto own, auto&) { plant_changed(f, own, [](auto& i) { i.revision = ~std::uint64_t{0}; i.desired_running = false; }); }},
        {"torn", [](auto& f, auto own, auto&) { const auto t = own.to_file_text(); write_text(f, t.substr(0, t.size() / 2)); }},
        {"a link to a stopped intent",
         [](auto& f, auto own, auto&) {
             Path target = f.parent_path() / "elsewhere.json";
             plant_changed(target, own, [](auto& i) { ++i.revision; i.desired_running = false; });
             // create_symlink fails when the name already exists, so the real file has to go
             // first.
             fs::remove(f);
             fs::create_symlink(target, f);
         }},
        {"removed", [](auto& f, auto, auto&) { fs::remove(f); }, false},
        {"the client's own earlier intent", [](auto& f, auto, auto& earlier) { write_text(f, earlier); }},
        {"a snapshot newer than the intent",
         [](auto& f, auto, auto&) { write_text(f, sample_snapshot(6).to_file_text()); }, true, true},
        {"a snapshot that says off",
         [](auto& f, auto, auto&) {
             // Keeps revision 5, the same as the intent, so comparing revisions cannot tell this
             // snapshot from the client's; only its content differs.
             auto off = sample_snapshot(5);
             off.session_active = false;
             off.runtime_status = runtime_state::RuntimeStatus::Off;
             write_text(f, off.to_file_text());
         },
         true, true},
        {"a torn snapshot", [](auto& f, auto, auto&) { write_text(f, "{\"schemaVersion\": 2, \"applied"); }, true, true},
        {"the snapshot removed", [](auto& f, auto, auto&) { fs::remove(f); }, false, true},
    };
    elevate();
    RuntimeIntentV2 earlier = sample_intent(4);
    // Revision 4 says stopped and revision 5 says running, so if the replayed earlier file were
    // believed, both the revision and desired_running would show it.
    earlier.desired_running = false;
    ASSERT_NO_FATAL_FAILURE(write_own(earlier));
    const std::string earlier_text = read_text(paths.intent);
    const RuntimeIntentV2 own = sample_intent(5);
    ASSERT_NO_FATAL_FAILURE(write_own(own));
    ASSERT_EQ(read_text(copy_path()), own.to_file_text());
    const std::string own_snapshot = read_text(paths.snapshot);

    // Counted from the present value; each row, a removal included, must add exactly one.
    std::uint64_t count = runtime_state_refusal_count();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t told = traced_set_asides().size();
        // Taken before planting, because asides from earlier rows stay in the folder. An aside
        // that reused one of their names would not count as added, and the row would fail.
        const auto before = names_in(paths.dir);
        row.plant(row.snapshot ? paths.snapshot : paths.intent, own, earlier_text);

        auto state = load_runtime_state();
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ(state->intent_revision, 5u);
        EXPECT_TRUE(state->desired_running);
        EXPECT_EQ(state->active_node_id, own.active_node_id);
        EXPECT_EQ(state->proxy_type, ProxyType::Proxy);
        EXPECT_EQ(state->runtime_status, runtime_state::RuntimeStatus::Connected);
        EXPECT_TRUE(state->session_active);
        EXPECT_FALSE(state->failure_reason) << *state->failure_reason;
        // Reading the text follows a link, so the name itself is checked too: the restored intent
        // must be a file of its own.
        EXPECT_FALSE(fs::is_symlink(paths.intent));
        EXPECT_EQ(read_text(paths.intent), own.to_file_text());
        EXPECT_EQ(read_text(paths.snapshot), own_snapshot);
        EXPECT_EQ(runtime_state_refusal_count(), ++count);
        const auto named = traced_set_asides();
        ASSERT_EQ(named.size(), told + 1);
        std::set<std::string> added;
        for (const auto& name : names_in(paths.dir)) {
            // The closing dot leaves out the live file, and the prefix also leaves out
            // elsewhere.json and asides of the other file.
            const std::string prefix = row.snapshot ? "runtime-snapshot.json." : "runtime-intent.json.";
            if (!before.contains(name) && name.starts_with(prefix)) added.insert(name);
        }
        if (row.leaves_an_aside) {
            ASSERT_EQ(added.size(), 1u);
            EXPECT_NE(added.begin()->find(".damaged"), std::string::npos) << *added.begin();
            EXPECT_NE(named.back().find(*added.begin()), std::string::npos) << named.back();
        } else {
            EXPECT_TRUE(added.empty());
            EXPECT_NE(named.back().find("missing"), std::string::npos) << named.back();
        }
        // Told once: a second load finds the client's own and says nothing.
        ASSERT_TRUE(load_runtime_state());
        EXPECT_EQ(traced_set_asides().size(), told + 1);
    }
}

TEST_F(ProvenRuntimeState, TheClientsOwnWritesAreBelievedAndAProcessThatIsNotElevatedReadsTheFileAsItIs) {
    elevate();
    ASSERT_NO_FATAL_FAILURE(write_own(sample_intent(5)));
    // The same stop at revision 6 that is refused when forged is accepted here, because it went
    // through the store while elevated.
    RuntimeIntentV2 next = sample_intent(6);
    next.desired_running = false;
    ASSERT_NO_FATAL_FAILURE(write_own(next));
    auto state = load_runtime_state();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->intent_revision, 6u);
    EXPECT_FALSE(state->desired_running);
    EXPECT_EQ(runtime_state_refusal_count(), 0u);

    // Not elevated: the file is shown as it is, and nothing is set aside or copied.
    ::unsetenv(platform::sim::kElevationVariable);
    RuntimeIntentV2 foreign = sample_intent(7);
    write_text(paths.intent, foreign.to_file_text());
    // Listed after the foreign file is written, so any difference can only come from the load.
    const auto names = names_in(paths.dir);
    state = load_runtime_state();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->intent_revision, 7u);
    EXPECT_EQ(names_in(paths.dir), names);
    // Written through the store without elevation: the file moves on to revision 8 while the copy
    // stays at 6, and the elevated load below returns to 6.
    ASSERT_NO_FATAL_FAILURE(write_own(sample_intent(8)));
    elevate();
    EXPECT_EQ(read_text(copy_path()), next.to_file_text()) << "a process that is not elevated wrote the proof";
    state = load_runtime_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->intent_revision, 6u) << "an intent without the proof was believed";
}

// The window wrote its intent while no host ever published a snapshot:
// a "connected" snapshot another program puts there goes, and nothing says
// a connection ran.
TEST_F(ProvenRuntimeState, ASnapshotTheElevatedSideNeverWroteIsSetAsideWithNothingPutBack) {
    elevate();
    RuntimeIntentV2 own = sample_intent(5);
    own.desired_running = false;
    // Writes the intent alone, so the intent has a copy and the snapshot has none to restore.
    auto written = update_runtime_state(
        [&](LockedRuntimeState& locked) { return write_runtime_intent(locked.paths().intent, own); });
    ASSERT_TRUE(written) << written.error();
    ASSERT_FALSE(fs::exists(paths.snapshot));
    // Its revision equals the intent's, so it cannot be refused for being newer.
    write_text(paths.snapshot, sample_snapshot(5).to_file_text());

    auto state = load_runtime_state();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->runtime_status, runtime_state::RuntimeStatus::Off);
    EXPECT_FALSE(state->session_active);
    // The planted bytes are kept whole under the aside's name.
    EXPECT_EQ(read_text(paths.snapshot.string() + ".damaged"), sample_snapshot(5).to_file_text());
    EXPECT_EQ(runtime_state_refusal_count(), 1u);
    const auto named = traced_set_asides();
    ASSERT_EQ(named.size(), 1u);
    EXPECT_NE(named[0].find("the client has written none"), std::string::npos) << named[0];
}

// Both files are written directly and before elevation, so no copy exists when the first elevated
// load runs. That load accepts revision 3, writes the copy from it and counts no refusal.
TEST_F(ProvenRuntimeState, WithNoCopyYetTheFileIsTakenAsTheClientsOwn) {
    write_text(paths.intent, sample_intent(3).to_file_text());
    write_text(paths.snapshot, sample_snapshot(3).to_file_text());
    elevate();
    auto state = load_runtime_state();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->intent_revision, 3u);
    EXPECT_EQ(read_text(copy_path()), sample_intent(3).to_file_text());
    EXPECT_EQ(runtime_state_refusal_count(), 0u);
}

}  // namespace
}  // namespace pyrrox::runtime_state_store
