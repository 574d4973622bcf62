// A window that is not elevated has each change of the connection proven by
// the person's consent: its press writes the intent and asks the consent
// (one question, the very bytes written), a consent not given puts the file
// back as it was, and writes a host would not act on ask nothing. The
// consented child, elevated, proves only the bytes it was handed, above the
// revision the client last proved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/app_paths.h"
#include "foundation/sha256.h"
#include "platform/sim/machine_store.h"
#include "services/state/runtime_state_store/consented_intent.h"
#include "services/state/runtime_state_store/proven_state.h"
#include "services/state/runtime_state_store/state_fixture.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::runtime_state_store {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

class ConsentedIntent : public ::testing::Test {
protected:
    void SetUp() override {
        auto found = runtime_state_paths();
        ASSERT_TRUE(found) << found.error();
        paths = *found;
    }
    void TearDown() override {
        set_intent_consent({});
        ::unsetenv(platform::sim::kElevationVariable);
    }

    void elevate() {
        for (const auto& [name, value] : machine.elevated_environment()) ::setenv(name.c_str(), value.c_str(), 1);
    }
    static void drop_elevation() { ::unsetenv(platform::sim::kElevationVariable); }

    // Written as an elevated process writes it: the file and its proof.
    void write_proven(const RuntimeIntentV2& intent) {
        elevate();
        auto written = update_runtime_state([&](LockedRuntimeState& locked) -> Result<void> {
            if (auto w = write_runtime_intent(locked.paths().intent, intent); !w) return w;
            return write_runtime_snapshot(locked.paths().snapshot, sample_snapshot(intent.revision));
        });
        ASSERT_TRUE(written) << written.error();
        drop_elevation();
    }

    std::string proof() const {
        return read_text(app_paths::private_kernel_folder().value() / std::string(app_paths::kRuntimeIntentFileName));
    }

    Result<void> write_change(const RuntimeIntentV2& intent, bool consented = true) {
        std::optional<ConsentedChanges> scope;
        if (consented) scope.emplace();
        return update_runtime_state(
            [&](LockedRuntimeState& locked) { return write_runtime_intent(locked.paths().intent, intent); });
    }

    pyrrox::testing::TempMachine machine;
    RuntimeStatePaths paths;
};

TEST_F(ConsentedIntent, TheChildProvesOnlyTheBytesItWasHandedAboveTheProvenRevision) {
    const RuntimeIntentV2 own = sample_intent(5);
    ASSERT_NO_FATAL_FAILURE(write_proven(own));
    const std::string proven = proof();

    struct Row {
        const char* name;
        std::string bytes;              // what the window's file holds
        std::optional<std::string> digest;  // handed over; the bytes' own when none
        bool elevated = true;
        bool link = false;
        bool proves = false;
    };
    RuntimeIntentV2 next = own;
    next.revision = 6;
    next.desired_running = false;
    const std::string next_bytes = next.to_file_text();
    const std::string torn = next_bytes.substr(0, next_bytes.size() / 2);
    const std::vector<Row> rows = {
        {"another file's digest", next_bytes, sha256_hex(own.to_file_text())},
        {"the proven revision again", own.to_file_text(), std::nullopt},
        {"a lower revision", sample_intent(4).to_file_text(), std::nullopt},
        {"a torn file", torn, std::nullopt},
        {"an upper-case digest", next_bytes, [&] {
             std::string upper = sha256_hex(next_bytes);
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return upper;
         }()},
        {"a short digest", next_bytes, sha256_hex(next_bytes).substr(0, 63)},
        {"a process that is not elevated", next_bytes, std::nullopt, false},
        {"a link at the intent", next_bytes, std::nullopt, true, true},
        {"the window's next change", next_bytes, std::nullopt, true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(paths.intent);
        if (row.link) {
            const Path target = paths.dir / "elsewhere.json";
            write_text(target, row.bytes);
            fs::create_symlink(target, paths.intent);
        } else {
            write_text(paths.intent, row.bytes);
        }
        if (row.elevated) elevate();
        auto adopted = adopt_consented_intent(paths, row.digest.value_or(sha256_hex(row.bytes)));
        drop_elevation();
        EXPECT_EQ(static_cast<bool>(adopted), row.proves) << (adopted ? "" : adopted.error());
        EXPECT_EQ(proof(), row.proves ? row.bytes : proven) << "the proof changed";
        if (row.proves) {
            ASSERT_TRUE(adopted);
            EXPECT_EQ(adopted->revision, 6u);
            // The elevated side now believes the window's change.
            elevate();
            auto loaded = load_runtime_state_files(paths);
            drop_elevation();
            ASSERT_TRUE(loaded) << loaded.error();
            EXPECT_EQ(loaded->intent.revision, 6u);
            EXPECT_FALSE(loaded->intent.desired_running);
            EXPECT_EQ(read_text(paths.intent), row.bytes);
        }
        fs::remove(paths.dir / "elsewhere.json");
    }
}

TEST_F(ConsentedIntent, APressOfAWindowThatIsNotElevatedAsksOnceAndADeclinedOnePutsTheFileBack) {
    RuntimeIntentV2 off = sample_intent(5);
    off.desired_running = false;
    ASSERT_NO_FATAL_FAILURE(write_proven(off));
    const std::string before = read_text(paths.intent);

    std::vector<std::string> asked;
    bool declines = false;
    set_intent_consent([&](std::string_view bytes) -> Result<void> {
        asked.emplace_back(bytes);
        if (declines) return fail("The operation was canceled by the user. (os error 1223)", 1223);
        return success();
    });

    RuntimeIntentV2 on = off;
    on.revision = 6;
    on.desired_running = true;

    // A declined consent: the press fails with the system's code and the
    // file is as it was.
    declines = true;
    auto declined = write_change(on);
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.failure().os_code, 1223);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], on.to_file_text());
    EXPECT_EQ(read_text(paths.intent), before);

    // Given: one question, for the bytes the file now holds.
    declines = false;
    asked.clear();
    ASSERT_TRUE(write_change(on));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], read_text(paths.intent));

    // The disconnect a host would act on asks too.
    asked.clear();
    RuntimeIntentV2 stop = on;
    stop.revision = 7;
    stop.desired_running = false;
    ASSERT_TRUE(write_change(stop));
    EXPECT_EQ(asked.size(), 1u);

    // Nothing asks when no host would act: a change that stays off, a write
    // outside a press, a load's repair, and an elevated process's write.
    asked.clear();
    RuntimeIntentV2 still_off = stop;
    still_off.revision = 8;
    ASSERT_TRUE(write_change(still_off));
    RuntimeIntentV2 unasked = on;
    unasked.revision = 9;
    ASSERT_TRUE(write_change(unasked, false));
    {
        ConsentedChanges scope;
        unasked.revision = 10;
        ASSERT_TRUE(write_repaired_runtime_intent(paths.intent, unasked));
        elevate();
        unasked.revision = 11;
        ASSERT_TRUE(write_runtime_intent(paths.intent, unasked));
        drop_elevation();
    }
    EXPECT_TRUE(asked.empty()) << asked.size() << " questions asked";
}

}  // namespace
}  // namespace pyrrox::runtime_state_store
