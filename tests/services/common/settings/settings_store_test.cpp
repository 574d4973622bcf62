// The settings store against a fresh machine each: loads through the cache,
// saves under the revision check and the per-user transaction mutex, across
// processes.
#include "services/common/settings/settings_store.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/atomic_file.h"
#include "platform/named_mutex.h"
#include "platform/security.h"
#include "platform/sim/faults.h"
#include "platform/sim/named_objects.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::settings {
namespace {

class SettingsStore : public ::testing::Test {
protected:
    Path folder() const { return machine_.roaming_app_data() / "pyrrox-desktop"; }
    Path current() const { return folder() / "settings.json"; }
    Path legacy() const { return machine_.roaming_app_data() / "zarodeduv-desktop" / "settings.json"; }

    void write(const Path& path, const std::string& text) { ASSERT_TRUE(write_file_atomically(path, text)); }
    // Opened in binary mode, so the bytes compare exactly. A file that cannot be opened reads as
    // an empty text, not as a failure.
    std::string read(const Path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Runs the helper as a process of its own, with the environment of this test's machine, so
    // that it works on the same settings files and the same mutex.
    testing::ProcessResult probe(const std::vector<std::string>& args) {
        return testing::run_process(testing::helper_executable("settings_probe"), args, machine_.environment());
    }

    testing::TempMachine machine_;
};

// Proxy is not the default type, so a save that ignored the patch would show.
SettingsPatch proxy_patch() {
    SettingsPatch patch;
    patch.proxy_type = ProxyType::Proxy;
    return patch;
}

TEST_F(SettingsStore, FirstLoadGivesDefaultsAndWritesNothing) {
    auto loaded = load_app_settings();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->revision, 0u);
    EXPECT_EQ(loaded->settings.language, "EN");
    EXPECT_EQ(loaded->settings.proxy_type, ProxyType::Tun);
    // The load may create the folder, but not the file: defaults reach the disk only through a
    // save.
    EXPECT_TRUE(std::filesystem::is_directory(folder()));
    EXPECT_FALSE(std::filesystem::exists(current()));
    // Answered from the cache: the language detected at the first load stays.
    machine_.set("preferredUiLanguages", nlohmann::json::array({"ru-RU"}));
    EXPECT_EQ(load_app_settings()->settings.language, "EN");
}

TEST_F(SettingsStore, SaveCommitsTheNextRevisionAndTheNextLoadSeesIt) {
    // With no file the current revision is 0, so that is the value the first save has to expect.
    auto saved = save_settings_snapshot(0, proxy_patch());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->revision, 1u);
    EXPECT_EQ(saved->settings.proxy_type, ProxyType::Proxy);
    std::string text = read(current());
    // The file holds exactly the file form of the returned snapshot, its closing line feed
    // included.
    EXPECT_EQ(text, saved->to_file_text());
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
    // The cached defaults from before must not be served after a save.
    EXPECT_EQ(*load_app_settings(), *saved);
    // An empty patch still raises the revision and rewrites the file.
    auto again = save_settings_snapshot(1, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->revision, 2u);
    EXPECT_EQ(again->settings, saved->settings);
}

TEST_F(SettingsStore, StaleRevisionIsRefusedAndLeavesTheFile) {
    // An empty patch is enough to get a file at revision 1.
    ASSERT_TRUE(save_settings_snapshot(0, {}));
    std::string before = read(current());
    // The expected revision has to match exactly. Here 3 is ahead of the actual 1, and it is
    // refused just as an older one would be.
    auto stale = save_settings_snapshot(3, proxy_patch());
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), "settings_revision_conflict expected=3 actual=1");
    EXPECT_EQ(read(current()), before);
}

TEST_F(SettingsStore, KillSwitchIsOnlyEverTurnedOffByAPatch) {
    write(current(), R"({"revision":5,"settings":{"killSwitchEnabled":true}})");
    // The patch does not name the switch, so the stored true is kept, and the file moves on to
    // revision 6, which the next save expects.
    auto kept = save_settings_snapshot(5, proxy_patch());
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(kept->settings.kill_switch_enabled);
    SettingsPatch on;
    on.kill_switch_enabled = true;
    auto patched = save_settings_snapshot(6, on);
    ASSERT_TRUE(patched);
    // The patch asked for true and the switch still ends up off.
    EXPECT_FALSE(patched->settings.kill_switch_enabled);
}

TEST_F(SettingsStore, RevisionAtItsMaximumCannotBeSaved) {
    write(current(), R"({"revision":18446744073709551615,"settings":{}})");
    // The expected revision matches the file, so the save gets past the conflict check; one more
    // than 2^64 - 1 would wrap around to 0.
    auto saved = save_settings_snapshot(18446744073709551615u, {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "settings_revision_overflow");
}

TEST_F(SettingsStore, HandEditIsSeenByTheNextLoad) {
    ASSERT_TRUE(save_settings_snapshot(0, {}));
    ASSERT_EQ(load_app_settings()->revision, 1u);
    { std::ofstream(current()) << R"({"revision":9,"settings":{"language":"DE"}})"; }
    // The stream above is closed at the end of its block, so the text is complete on disk before
    // the load. The cache holds revision 1 and has to give way to the changed file.
    auto loaded = load_app_settings();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->revision, 9u);
    EXPECT_EQ(loaded->settings.language, "DE");
}

TEST_F(SettingsStore, LegacyFileIsReadUntilTheFirstSave) {
    // The older file has the bare form without a revision, so it loads as revision 0, and that is
    // what the first save expects.
    write(legacy(), R"({"proxyMode":"rule","language":"FA"})");
    auto loaded = load_app_settings();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->revision, 0u);
    EXPECT_EQ(loaded->settings.language, "FA");
    auto saved = save_settings_snapshot(0, proxy_patch());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->revision, 1u);
    // The save patches the settings read from the legacy file: `rule` and `FA` are carried over
    // into the new file beside the patched proxy type.
    EXPECT_EQ(saved->settings.proxy_mode, ProxyMode::Rule);
    EXPECT_EQ(saved->settings.language, "FA");
    EXPECT_TRUE(std::filesystem::exists(legacy()));
    write(legacy(), R"({"language":"JA"})");  // no longer consulted
    EXPECT_EQ(load_app_settings()->settings.language, "FA");
}

// A load of a damaged file fails and leaves it; a save or the explicit call
// keeps it aside byte for byte under a name of its own before the defaults
// take its place, and the legacy file is not consulted in its stead. A file
// that cannot be opened now is no damaged file: it stays where it is.
TEST_F(SettingsStore, DamagedFileIsKeptAsideBeforeTheDefaultsTakeItsPlace) {
    write(legacy(), R"({"language":"FA"})");
    // Valid JSON with a value that is not known: the damage lies in the content, so an error about
    // the variant is expected, not one about the syntax.
    const std::string damaged = R"({"revision": 4, "settings": {"proxyType": "TUN"}})";
    write(current(), damaged);
    auto loaded = load_app_settings();
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find("unknown variant `TUN`"), std::string::npos) << loaded.error();
    // Callers can tell damage from other failures by the failure itself, without searching its
    // text.
    EXPECT_TRUE(is_damaged_settings_failure(loaded.failure()));
    EXPECT_EQ(read(current()), damaged);

    // A save set it aside; its expected revision no longer matches the defaults'.
    auto saved = save_settings_snapshot(4, {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "settings_revision_conflict expected=4 actual=0");
    // The file was moved before the revision was compared, so the copy exists although the save
    // was refused.
    EXPECT_EQ(read(folder() / "settings.json.damaged"), damaged);
    auto defaults = load_app_settings();
    ASSERT_TRUE(defaults) << defaults.error();
    EXPECT_EQ(defaults->revision, 0u);
    // The defaults have the language `EN`; had the legacy file stepped in, it would be `FA`.
    EXPECT_EQ(defaults->settings, default_settings_snapshot().settings);
    // Taking the notice also clears it, so it is reported once.
    EXPECT_EQ(take_damaged_settings_notice(), folder() / "settings.json.damaged");
    EXPECT_EQ(take_damaged_settings_notice(), std::nullopt);

    write(current(), "garbage");
    auto aside = set_damaged_settings_aside();
    ASSERT_TRUE(aside) << aside.error();
    // The name `settings.json.damaged` is in use, so the next free suffix is chosen and the first
    // copy keeps its bytes.
    EXPECT_EQ(*aside, folder() / "settings.json.damaged-2");
    EXPECT_EQ(read(folder() / "settings.json.damaged-2"), "garbage");
    EXPECT_EQ(read(folder() / "settings.json.damaged"), damaged);
    EXPECT_EQ(load_app_settings()->settings.language, "EN");
    // A successful result without a path means there was nothing to move, as distinct from an
    // error.
    EXPECT_EQ(set_damaged_settings_aside().value(), std::nullopt);  // a good file stays

    write(current(), "garbage again");
    platform::sim::FaultSpec denied;
    denied.call = "CreateFileW";
    denied.kind = platform::sim::FaultKind::Fail;
    denied.status = 5;
    // The fault is tied to this one path, so that the opening of other files goes on as usual.
    denied.key = current().string();
    ASSERT_TRUE(platform::sim::add_fault(denied));
    EXPECT_FALSE(set_damaged_settings_aside());
    // Cleared before the checks below, so that the fault cannot affect what follows. The next free
    // name would be `settings.json.damaged-3`; its absence shows that nothing was moved.
    ASSERT_TRUE(platform::sim::clear_faults());
    EXPECT_EQ(read(current()), "garbage again");
    EXPECT_FALSE(std::filesystem::exists(folder() / "settings.json.damaged-3"));
}

// A symbolic link at the settings file, to good settings elsewhere, is
// refused unread: a damaged file. The set-aside moves the link itself and the
// defaults take its place; the file behind it is neither read nor written.
TEST_F(SettingsStore, LinkAtTheFileIsSetAsideNeverFollowed) {
    const Path outside = machine_.root() / "outside-settings.json";
    const std::string outside_bytes = R"({"revision":7,"settings":{"language":"DE"}})";
    // The temporary stream is closed at the end of this statement, so the target is complete
    // before the link is made.
    std::ofstream(outside, std::ios::binary) << outside_bytes;
    // The link needs its folder, and no load or save has run yet that could have made it.
    std::filesystem::create_directories(folder());
    std::filesystem::create_symlink(outside, current());

    auto loaded = load_app_settings();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(is_damaged_settings_failure(loaded.failure())) << loaded.error();
    auto aside = set_damaged_settings_aside();
    ASSERT_TRUE(aside) << aside.error();
    // Fatal, since the lines below take the path out of the optional inside the result.
    ASSERT_EQ(*aside, folder() / "settings.json.damaged");
    ASSERT_TRUE(std::filesystem::is_symlink(**aside));
    EXPECT_EQ(std::filesystem::read_symlink(**aside), outside);
    EXPECT_FALSE(std::filesystem::is_symlink(current()));
    auto defaults = load_app_settings();
    ASSERT_TRUE(defaults) << defaults.error();
    // Revision 0 and `EN`, not the 7 and `DE` behind the link, show that the target was not read.
    EXPECT_EQ(defaults->revision, 0u);
    EXPECT_EQ(defaults->settings.language, "EN");
    EXPECT_EQ(read(outside), outside_bytes);
}

TEST_F(SettingsStore, ReadNoticesAFileReplacedOrDeletedAfterTheProbe) {
    ASSERT_TRUE(save_settings_snapshot(0, {}));
    // The probe records the state of the files, and the read then has to find that same state.
    auto probe = probe_settings_files(current(), legacy());
    ASSERT_TRUE(probe);
    // Written between probe and read, which is the gap under test. The new content is valid, so
    // the read is refused for the change and not for damage.
    write(current(), R"({"revision":1,"settings":{}})");
    auto replaced = read_settings_snapshot(*probe);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), "settings_snapshot_changed_during_read");

    // A new probe is needed, because the old one still describes the replaced file.
    probe = probe_settings_files(current(), legacy());
    ASSERT_TRUE(probe);
    std::filesystem::remove(current());
    auto deleted = read_settings_snapshot(*probe);
    ASSERT_FALSE(deleted);
    // A deleted file is reported as missing, apart from the error for a changed one.
    EXPECT_EQ(deleted.error(), "No such file or directory (os error 2)");
}

// Callers decide on these codes (retry a read, reload after a conflict); the
// texts beside them stay as users see them.
TEST_F(SettingsStore, FailuresCarryTheCodesCallersDecideOn) {
    ASSERT_TRUE(save_settings_snapshot(0, {}));
    auto stale = save_settings_snapshot(3, proxy_patch());
    ASSERT_FALSE(stale);
    // The code holds the reason without the numbers; the expected and the actual revision appear
    // only in the text.
    EXPECT_EQ(stale.code(), ErrorCode("settings_revision_conflict", Errc::changed));

    auto probe = probe_settings_files(current(), legacy());
    ASSERT_TRUE(probe);
    write(current(), R"({"revision":1,"settings":{}})");
    auto replaced = read_settings_snapshot(*probe);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.code(), ErrorCode("settings_snapshot_changed_during_read", Errc::changed));

    write(current(), R"({"revision":18446744073709551615,"settings":{}})");
    auto overflow = save_settings_snapshot(18446744073709551615ull, {});
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.code().reason(), "settings_revision_overflow");
}

TEST_F(SettingsStore, TransactionMutexIsNamedForTheUserAndAdmitsOnlyThemAndSystem) {
    // The save takes the transaction mutex and thereby creates it, so the query below has an
    // object to find.
    ASSERT_TRUE(save_settings_snapshot(0, {}));
    auto sid = platform::current_user_sid_string();
    auto name = settings_transaction_mutex_name();
    ASSERT_TRUE(sid && name);
    // Searching backwards from position 0 can match at the start only, which makes this a test for
    // the prefix.
    EXPECT_EQ(name->name.rfind("Global\\Pyrrox.SettingsStore." + *sid + ".", 0), 0u) << name->name;
    // The name is the fixed prefix, the SID, one dot and 64 more characters.
    EXPECT_EQ(name->name.size(), std::string("Global\\Pyrrox.SettingsStore.").size() + sid->size() + 1 + 64);
    auto stored = platform::query_named_object(name->name);
    ASSERT_TRUE(stored && stored->has_value());
    EXPECT_EQ((*stored)->owner_sid, *sid);
    // The `P` shuts out inherited entries, and the two entries give full access to SYSTEM and to
    // this user. Compared as a whole text, so an additional entry would fail the test.
    EXPECT_EQ((*stored)->security_descriptor, "D:P(A;;GA;;;SY)(A;;GA;;;" + *sid + ")");
}

TEST_F(SettingsStore, MutexPreCreatedByAnotherAccountIsRefused) {
    auto name = settings_transaction_mutex_name();
    ASSERT_TRUE(name);
    // This object's descriptor lets everyone in, so access is not what stops the save: the refusal
    // has to come from the check of the owner.
    ASSERT_TRUE(platform::sim::create_named_object_as(name->name, "S-1-5-21-1-2-3-1002", "D:(A;;GA;;;WD)"));
    auto saved = save_settings_snapshot(0, {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "settings transaction mutex " + name->name +
                                 " belongs to another account (owner S-1-5-21-1-2-3-1002); refusing to use it");
    // The refusal comes before anything is written.
    EXPECT_FALSE(std::filesystem::exists(current()));
}

TEST_F(SettingsStore, TwoProcessesCommittingTheSameRevision) {
    // Each thread fills a result of its own, and both are read after the joins, so no lock is
    // needed.
    testing::ProcessResult first, second;
    std::thread a([&] { first = probe({"save", "0", "proxy"}); });
    std::thread b([&] { second = probe({"save", "0", "tun"}); });
    a.join();
    b.join();
    // One process exits with 0 and the other with 1. Which of them wins is left open, as either
    // may get the mutex first.
    EXPECT_EQ(first.exit_code + second.exit_code, 1) << first.out << second.out;
    const auto& winner = first.exit_code == 0 ? first : second;
    const auto& loser = first.exit_code == 0 ? second : first;
    EXPECT_EQ(nlohmann::json::parse(winner.out)["revision"], 1);
    EXPECT_EQ(loser.out, "error: settings_revision_conflict expected=0 actual=1\n");
    // A single commit went through: a lost check would have let the second save overwrite the
    // first.
    EXPECT_EQ(load_app_settings()->revision, 1u);
}

TEST_F(SettingsStore, SecondProcessWaitsForTheMutexHolder) {
    auto name = settings_transaction_mutex_name();
    ASSERT_TRUE(name);
    auto held = platform::create_mutex(name->name, name->security_descriptor);
    ASSERT_TRUE(held);
    // A wait of 0 ms returns at once, so the mutex has to be free here; this process then holds it
    // before the child starts.
    ASSERT_EQ(*held->wait(0), platform::WaitOutcome::Acquired);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        (void)held->release();
    });
    auto started = std::chrono::steady_clock::now();
    auto result = probe({"save", "0"});
    auto waited = std::chrono::steady_clock::now() - started;
    releaser.join();
    EXPECT_EQ(result.exit_code, 0) << result.out;
    // The mutex is freed about 400 ms after the releaser starts. The clock is read a little later
    // than that start, so the bound leaves 50 ms of slack.
    EXPECT_GE(waited, std::chrono::milliseconds(350));
}

TEST_F(SettingsStore, SaveKilledWhileHoldingTheMutexDoesNotBlockTheNext) {
    auto died = probe({"hold-and-die"});
    // The exit code 128 + 9 stands for a process ended by signal 9, so it had no chance to release
    // the mutex itself.
    ASSERT_EQ(died.exit_code, 128 + 9);
    auto name = settings_transaction_mutex_name();
    ASSERT_TRUE(name);
    // The dead holder's mutex is abandoned: the next waiter owns it at once.
    {
        // The handle lives in this inner block, so it is closed before the next child process
        // tries to save.
        auto mutex = platform::create_mutex(name->name, name->security_descriptor);
        ASSERT_TRUE(mutex);
        EXPECT_EQ(*mutex->wait(0), platform::WaitOutcome::Abandoned);
    }
    // Expecting revision 0 succeeds, so the killed process had committed nothing.
    auto result = probe({"save", "0"});
    EXPECT_EQ(result.exit_code, 0) << result.out;
}

}  // namespace
}  // namespace pyrrox::settings
