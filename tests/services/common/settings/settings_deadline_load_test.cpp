// The settings load a service request makes within its time budget: the cache
// first, the store's lock only ever tried, and the defaults with the failure's
// text when the settings cannot be had for another reason than the deadline.
#include <stdexcept>

#include <gtest/gtest.h>

#include "foundation/atomic_file.h"
#include "foundation/ui_language.h"
#include "services/common/settings/settings_store.h"
#include "support/fake_time.h"
#include "support/held_lock.h"
#include "support/temp_machine.h"

namespace pyrrox::settings {
namespace {

using namespace std::chrono_literals;

// The store's lock held by another thread.
class SettingsLockHolder : public testing::HeldLock {
public:
    // The lambda hands back the guard of lock() and keeps the mutex by reference, so the mutex has
    // to outlive the holder; in the tests it is a fixture member and the holder a local.
    explicit SettingsLockHolder(PoisonableMutex& lock) : HeldLock([&lock] { return lock.lock(); }) {}
};

class SettingsDeadlineLoad : public ::testing::Test {
protected:
    // ASSERT_TRUE returns from this helper alone: a failed write marks the test as failed, but the
    // calling test body goes on.
    void write_settings(const std::string& text) {
        ASSERT_TRUE(write_file_atomically(machine_.roaming_app_data() / "pyrrox-desktop" / "settings.json", text));
    }
    // An empty record of sleeps passes too, so the tests pair this with a check of the elapsed
    // time.
    void expect_short_sleeps() {
        for (auto s : time_.sleeps()) EXPECT_LE(s, 5ms);
    }

    testing::TempMachine machine_;
    testing::FakeTime time_;
    PoisonableMutex lock_;
};

TEST_F(SettingsDeadlineLoad, TheCacheAnswersWhileTheLockIsHeld) {
    write_settings(R"({"revision":4,"settings":{"language":"DE"}})");
    // The lock is free and the cache cold, so this load reads the file and fills the cache that
    // the second load depends on.
    auto first = load_settings_with_deadline(12s, time_, time_, lock_);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->snapshot.revision, 4u);

    // Taken after the first load on purpose: with a cold cache the load would have to wait for the
    // lock.
    SettingsLockHolder holder(lock_);
    auto cached = load_settings_with_deadline(12s, time_, time_, lock_);
    ASSERT_TRUE(cached) << cached.error();
    EXPECT_EQ(cached->snapshot.revision, 4u);
    EXPECT_EQ(cached->snapshot.settings.language, "DE");
    EXPECT_FALSE(cached->load_failure);
    // The record covers both loads, so neither of them waited.
    EXPECT_TRUE(time_.sleeps().empty());
}

TEST_F(SettingsDeadlineLoad, ALockHeld100MsIsWaitedForInStepsOfAtMost5Ms) {
    write_settings(R"({"revision":2,"settings":{"language":"FR"}})");
    SettingsLockHolder holder(lock_);
    // The hook runs on the fake sleeps and frees the lock once 100 ms have gone by. It refers to
    // the local holder, so no sleep may follow the end of the test body.
    time_.on_sleep = [&](auto) {
        if (time_.elapsed() >= 100ms) holder.release();
    };
    auto loaded = load_settings_with_deadline(12s, time_, time_, lock_);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->snapshot.revision, 2u);
    EXPECT_EQ(loaded->snapshot.settings.language, "FR");
    // Exact, not a lower bound: a step that overshot the release would show here. At 5 ms at most,
    // this takes 20 sleeps or more.
    EXPECT_EQ(time_.elapsed(), 100ms);
    expect_short_sleeps();
}

TEST_F(SettingsDeadlineLoad, ALockHeldPastTheBudgetFailsAtItsEnd) {
    SettingsLockHolder holder(lock_);
    // The budget is no multiple of 5 ms. With full steps, 400 sleeps reach 2000 ms and the last
    // one must shrink to 3 ms to end at 2003 ms exactly.
    auto loaded = load_settings_with_deadline(2s + 3ms, time_, time_, lock_);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "settings snapshot load deadline exceeded");
    EXPECT_EQ(time_.elapsed(), 2s + 3ms);
    expect_short_sleeps();

    // The lock is still held, and an empty budget has to give the same deadline error.
    auto none_left = load_settings_with_deadline(0ns, time_, time_, lock_);
    ASSERT_FALSE(none_left);
    EXPECT_EQ(none_left.error(), "settings snapshot load deadline exceeded");
}

// A broken lock and a damaged file give the defaults (revision 0, the
// detected UI language), with the failure they stand in for.
TEST_F(SettingsDeadlineLoad, OtherFailuresGiveTheDefaultsWithTheirText) {
    // The guard lives inside the try block, so it is destroyed while the exception unwinds; that
    // is what poisons the mutex.
    try {
        auto guard = lock_.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    // The file itself is good and holds revision 9, so a result of revision 0 comes from the lock
    // failure alone.
    write_settings(R"({"revision":9,"settings":{"language":"DE"}})");
    auto poisoned = load_settings_with_deadline(12s, time_, time_, lock_);
    ASSERT_TRUE(poisoned) << poisoned.error();
    EXPECT_EQ(poisoned->snapshot.revision, 0u);
    // The text passed to fail() does not matter here; any failure yields the same defaults.
    EXPECT_EQ(poisoned->snapshot.settings, load_settings_or_defaults(fail("x")));
    EXPECT_EQ(poisoned->snapshot.settings.language, detect_ui_language());
    EXPECT_EQ(poisoned->load_failure, "failed to lock settings store: mutex poisoned");

    // A mutex of its own, because lock_ stays poisoned and would hide the failure of the damaged
    // file.
    PoisonableMutex sound;
    write_settings("{\"revision\": [");
    auto damaged = load_settings_with_deadline(12s, time_, time_, sound);
    ASSERT_TRUE(damaged) << damaged.error();
    EXPECT_EQ(damaged->snapshot.revision, 0u);
    EXPECT_EQ(damaged->snapshot.settings.language, detect_ui_language());
    ASSERT_TRUE(damaged->load_failure);
    EXPECT_FALSE(damaged->load_failure->empty());
}

TEST(SettingsDefaults, ReplaceSettingsThatDidNotLoad) {
    AppSettings defaults = load_settings_or_defaults(Result<SettingsSnapshot>(fail("unreadable")));
    AppSettings expected;
    expected.language = detect_ui_language();
    // Spelled out member by member, so that a changed initial value in AppSettings fails here
    // instead of changing both sides alike.
    expected.proxy_type = ProxyType::Tun;
    expected.proxy_mode = ProxyMode::Global;
    expected.network_profile = NetworkProfile::Stable;
    expected.node_quality_sampling_enabled = true;
    EXPECT_EQ(defaults, expected);

    // The language is left empty, so the comparison also shows that loaded settings pass through
    // without the detected language being filled in.
    SettingsSnapshot loaded;
    loaded.settings.proxy_type = ProxyType::Proxy;
    loaded.settings.limited_mux_enabled = true;
    EXPECT_EQ(load_settings_or_defaults(loaded), loaded.settings);
}

}  // namespace
}  // namespace pyrrox::settings
