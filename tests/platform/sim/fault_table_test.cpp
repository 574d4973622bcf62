/*
 * Checks the fault table, which makes simulated platform calls fail, wait, do nothing or change
 * the machine on cue. A test describes an entry in a FaultSpec, puts it in the table with
 * add_fault or add_change_hook, makes the platform calls and compares their codes, texts or
 * counters. The table belongs to the TempMachine, in faults.json under its root, so other
 * processes given the same environment meet the same entries and share their counts. An entry
 * stays listed after it has fired, so tests that go on to another case clear the table first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dpapi.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/shell.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "platform/sim/service_manager.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::platform::sim {
namespace {

using pyrrox::testing::TempMachine;

constexpr auto HKLM = RegistryHive::LocalMachine;
// The simulated machine has this key and its MachineGuid from the start, so reads of it succeed
// without any setup.
const char* kCryptoKey = "SOFTWARE\\Microsoft\\Cryptography";

// Leaves the kind at its default, which acts as a plain failure with the given status. Tests that
// want another kind pass 0 as the status and set the kind afterwards.
FaultSpec fault(std::string call, std::uint32_t status) {
    FaultSpec spec;
    spec.call = std::move(call);
    spec.status = status;
    return spec;
}

// A refused entry fails the test with its text, but the assertion returns from this helper alone
// and the caller goes on.
void add(const FaultSpec& spec) {
    auto id = add_fault(spec);
    ASSERT_TRUE(id) << id.error();
}

// Turns success into 0 so that outcomes can stand in tables beside Win32 codes.
template <class T>
int code_of(const Result<T>& r) { return r ? 0 : r.failure().os_code; }

// Each facility, one call each: run three times with the second call set to
// fail, it succeeds (or gives its own outcome), fails with the entry's status,
// and then behaves again.
TEST(FaultTable, EachSimulatedFacilityFailsOnCue) {
    TempMachine machine;
    Path roaming = machine.roaming_app_data();
    Path file = roaming / "state.json";
    std::ofstream(file) << "{}";
    // The blob and the mutex are made before any entry exists, so the unprotect and wait cases
    // have something valid to act on.
    auto blob = crypt_protect_data("secret", "d");
    ASSERT_TRUE(blob) << blob.error();
    auto mutex = create_mutex("Global\\FaultMutex", "D:(A;;GA;;;WD)");
    ASSERT_TRUE(mutex) << mutex.error();
    // Gives each service its own name, so no run of the CreateServiceW case meets a service left
    // by an earlier run.
    std::atomic<int> serial{0};
    machine.set("elevationPrompt", "decline");  // the shell answers 5 without starting anything

    // An action runs three times and must have the same outcome whenever the fault does not fire.
    // That outcome may be an error: deleting a missing value gives 2 by itself, and the fault's
    // status must replace that as well.
    struct Case {
        const char* call;
        std::function<int()> act;
        int usual;  // the call's own outcome: 0 for success
    };
    const std::vector<Case> cases{
        {"RegQueryValueExW", [] { return code_of(registry_get_value(HKLM, kCryptoKey, "MachineGuid")); }, 0},
        {"RegOpenKeyExW", [] { return code_of(registry_key_exists(HKLM, kCryptoKey)); }, 0},
        {"RegEnumValueW", [] { return code_of(registry_value_names(HKLM, kCryptoKey)); }, 0},
        {"RegSetValueExW", [] { return code_of(registry_set_value(HKLM, "SOFTWARE\\Pyrrox", "v", RegistryValue::of_dword(1))); }, 0},
        {"RegCreateKeyExW", [] { return code_of(registry_create_key(HKLM, "SOFTWARE\\Pyrrox\\Sub")); }, 0},
        {"RegDeleteValueW", [] { return code_of(registry_delete_value(HKLM, "SOFTWARE\\Pyrrox", "missing")); }, 2},
        {"RegDeleteTreeW", [] { return code_of(registry_delete_key(HKLM, "SOFTWARE\\Missing")); }, 2},
        {"CryptProtectData", [] { return code_of(crypt_protect_data("x", "")); }, 0},
        {"CryptUnprotectData", [&] { return code_of(crypt_unprotect_data(*blob)); }, 0},
        {"CreateMutexW", [] { return code_of(create_mutex("Global\\FaultMutex", "D:(A;;GA;;;WD)")); }, 0},
        {"WaitForSingleObject",
         [&] {
             auto r = mutex->wait(0);
             // Pairs each successful wait with a release, so the mutex is not left held between
             // runs.
             if (r) (void)mutex->release();
             return code_of(r);
         },
         0},
        {"CreateServiceW", [&] { return code_of(create_service("svc" + std::to_string(serial++), {"/bin/true"})); }, 0},
        {"DeleteService", [] { return code_of(delete_service("NoSuchService")); }, 1060},
        {"StartServiceW", [] { return code_of(start_service("NoSuchService", {})); }, 1060},
        {"StartServiceCtrlDispatcherW",
         [] {
             // The table entry takes a pointer to writable characters, which a string literal does
             // not convert to, hence the array.
             static char16_t name[] = u"svc";
             // The entry of null pointers ends the table. The usual outcome is 1063 because the
             // service manager did not start this process.
             scm::ServiceTableEntry table[] = {{name, [](std::uint32_t, char16_t**) {}}, {nullptr, nullptr}};
             return code_of(scm::start_service_ctrl_dispatcher(table));
         },
         1063},
        {"ShellExecuteW", [] { return static_cast<int>(shell_execute_runas("/bin/true", "")); }, 5},
        {"SHGetKnownFolderPath", [] { return code_of(known_folder_path(KnownFolder::Documents)); }, 0},
        {"CreateFileW", [&] { return code_of(open_for_reading(file)); }, 0},
        {"ReadFile", [&] { return code_of(read_file(file)); }, 0},
        {"WriteFile",
         [&] {
             // The open goes through a different simulated call, so it does not use up the
             // WriteFile count. If it fails, its own code is reported.
             auto f = open_for_append(roaming / "journal.log");
             return f ? code_of(write_all(*f, "line\n")) : code_of(f);
         },
         0},
        {"FlushFileBuffers",
         [&] {
             auto f = open_for_append(roaming / "journal.log");
             return f ? code_of(flush_to_disk(*f)) : code_of(f);
         },
         0},
        {"LockFile",
         [&] {
             auto f = open_lock_file(roaming / "journal.lock");
             return f ? code_of(try_lock_first_byte(*f)) : code_of(f);
         },
         0},
        {"MoveFileExW",
         [&] {
             (void)remove_file(roaming / "next.tmp");  // left behind by the failed move
             auto f = create_new_file(roaming / "next.tmp");
             if (!f) return code_of(f);
             return code_of(move_file_write_through(roaming / "next.tmp", roaming / "next.json"));
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Each case gets its own status from its index, so the third case expects 1002. No usual
        // outcome in the table has the same number, so a match can come from this entry alone. The
        // loop variable must be a reference, or the pointer difference would be meaningless.
        const std::uint32_t status = 1000 + static_cast<std::uint32_t>(&c - cases.data());
        add(fault(c.call, status).nth(2));
        EXPECT_EQ(c.act(), c.usual);
        EXPECT_EQ(c.act(), static_cast<int>(status));
        EXPECT_EQ(c.act(), c.usual);
        ASSERT_TRUE(clear_faults());
    }
}

TEST(FaultTable, TimingsKeysAndCountsDecideWhichCallsFail) {
    TempMachine machine;
    auto get = [] { return code_of(registry_get_value(HKLM, kCryptoKey, "MachineGuid")); };
    auto other = [] { return code_of(registry_get_value(HKLM, kCryptoKey, "Other")); };

    struct Case {
        const char* name;
        std::function<void(FaultSpec&)> when;
        std::vector<int> outcomes;  // of six calls in a row
    };
    // skip lets that many matching calls pass and count limits how many then fail. With skip 1 and
    // count 3 the first call passes, calls 2 to 4 fail and the rest pass. With skip 4 and no
    // count, failures begin at the fifth call and do not stop.
    const std::vector<Case> cases{
        {"always", [](FaultSpec& s) { s.always(); }, {5, 5, 5, 5, 5, 5}},
        {"3rd", [](FaultSpec& s) { s.nth(3); }, {0, 0, 5, 0, 0, 0}},
        {"next 2", [](FaultSpec& s) { s.next(2); }, {5, 5, 0, 0, 0, 0}},
        {"skip 1 count 3", [](FaultSpec& s) { s.skip = 1; s.count = 3; }, {0, 5, 5, 5, 0, 0}},
        {"skip 4", [](FaultSpec& s) { s.skip = 4; }, {0, 0, 0, 0, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultSpec spec = fault("RegQueryValueExW", 5);
        // The key names the value; a read of another value neither fails nor counts.
        spec.key = "hklm\\software\\microsoft\\cryptography\\machineguid";
        c.when(spec);
        add(spec);
        std::vector<int> seen;
        for (int i = 0; i < 6; ++i) {
            // Gives 2 because the machine has no such value. A key that matched too widely would
            // give 5 here or shift the positions of the reads that count.
            EXPECT_EQ(other(), 2);
            seen.push_back(get());
        }
        EXPECT_EQ(seen, c.outcomes);
        auto listed = list_faults();
        ASSERT_TRUE(listed) << listed.error();
        ASSERT_EQ(listed->size(), 1u);
        // Twelve reads reached the call, but only the six that match the key are counted. "fired"
        // counts the failures alone, for example 2 for "next 2".
        EXPECT_EQ((*listed)[0]["seen"], 6);
        EXPECT_EQ((*listed)[0]["fired"], std::count(c.outcomes.begin(), c.outcomes.end(), 5));
        ASSERT_TRUE(clear_faults());
    }
}

// Each spec breaks one rule, and the refusal must name that rule. A status of 0 is no mistake in
// itself here, because only the fail kind needs a nonzero one.
TEST(FaultTable, MalformedEntriesAreRefusedAndChangeNothing) {
    TempMachine machine;
    FaultSpec with_key_on_keyless = fault("CryptProtectData", 5);
    with_key_on_keyless.key = "x";
    FaultSpec zero_count = fault("RegQueryValueExW", 5);
    zero_count.count = 0;
    FaultSpec bad_change = fault("RegQueryValueExW", 0);
    bad_change.kind = FaultKind::ChangeBefore;
    bad_change.change = {"reg", "frobnicate"};
    // Copied from the spec above to keep its kind, so that an empty list of change words is the
    // one thing wrong.
    FaultSpec no_change = bad_change;
    no_change.change.clear();
    FaultSpec short_on_registry = fault("RegQueryValueExW", 0);
    short_on_registry.kind = FaultKind::Short;
    FaultSpec delay_without_time = fault("RegQueryValueExW", 0);
    delay_without_time.kind = FaultKind::Delay;

    struct Case {
        FaultSpec spec;
        std::string error;
    };
    const std::vector<Case> cases{
        {fault("RegQueryValueExA", 5), "the fault table knows no simulated call named \"RegQueryValueExA\""},
        {fault("RegQueryValueExW", 0), "a fail fault needs a nonzero Win32 status"},
        {short_on_registry, "the simulated call RegQueryValueExW takes no fault of kind short"},
        {with_key_on_keyless, "the simulated call CryptProtectData has no key to match"},
        {zero_count, "a fault with a count of 0 would never fire"},
        {bad_change, "malformed machine change: \"reg frobnicate\""},
        {no_change, "malformed machine change: \"\""},
        {delay_without_time, "a delay fault needs a time in milliseconds"},
    };
    for (const Case& c : cases) {
        auto id = add_fault(c.spec);
        ASSERT_FALSE(id) << c.error;
        EXPECT_EQ(id.error(), c.error);
    }
    auto listed = list_faults();
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_TRUE(listed->empty()) << listed->dump();
    // Clearing by a call name the table does not know is a failure, not an empty success, so a
    // misspelled name is noticed.
    EXPECT_FALSE(clear_faults("NoSuchCall"));
}

TEST(FaultTable, ChangeHooksChangeTheMachineBetweenTwoReads) {
    TempMachine machine;
    ASSERT_TRUE(registry_set_value(HKLM, "SOFTWARE\\Pyrrox", "Mode", RegistryValue::sz("old")));
    // Turns a failed read into text, so the comparison below shows the error instead of reading an
    // absent value.
    auto read = [] {
        auto v = registry_get_value(HKLM, "SOFTWARE\\Pyrrox", "Mode");
        return v ? v->text : "error: " + v.error();
    };

    // A scripted change, as pyrrox-sim words, just before the second read.
    FaultSpec before;
    before.call = "RegQueryValueExW";
    before.kind = FaultKind::ChangeBefore;
    before.change = {"reg", "set", "HKLM", "SOFTWARE\\Pyrrox", "Mode", "REG_SZ", "scripted"};
    // The change is made just ahead of the second read, so that read already returns the new text
    // while the first one still sees "old".
    before.nth(2);
    add(before);
    EXPECT_EQ(read(), "old");
    EXPECT_EQ(read(), "scripted");
    ASSERT_TRUE(clear_faults());

    // A callback of this process just after the first read acted: that read
    // still saw the old value, the next one the new.
    FaultSpec after;
    after.call = "RegQueryValueExW";
    after.kind = FaultKind::ChangeAfter;
    after.nth(1);
    auto id = add_change_hook(after, [] { (void)registry_set_value(HKLM, "SOFTWARE\\Pyrrox", "Mode", RegistryValue::sz("hooked")); });
    ASSERT_TRUE(id) << id.error();
    // Clearing the table removed the entry but did not undo its change, so the registry still
    // holds "scripted" at this point.
    EXPECT_EQ(read(), "scripted");
    EXPECT_EQ(read(), "hooked");
    // The hook's own registry change passed the table uncounted.
    auto listed = list_faults();
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)[0]["seen"], 2);
}

TEST(FaultTable, ChangeCallsCanSucceedWithoutEffectOrFailAfterActing) {
    TempMachine machine;
    auto set = [](const char* value) { return code_of(registry_set_value(HKLM, "SOFTWARE\\Pyrrox", "Mode", RegistryValue::sz(value))); };
    auto stored = [] {
        auto v = registry_get_value(HKLM, "SOFTWARE\\Pyrrox", "Mode");
        // An absent value shows as its code in angle brackets, so it cannot be taken for a stored
        // text.
        return v ? v->text : "<" + std::to_string(v.failure().os_code) + ">";
    };
    FaultSpec no_effect = fault("RegSetValueExW", 0);
    no_effect.kind = FaultKind::NoEffect;
    no_effect.nth(1);
    add(no_effect);
    EXPECT_EQ(set("a"), 0);
    // The write reported success, yet the value was never created. Code that must be sure of a
    // write has to read it back.
    EXPECT_EQ(stored(), "<2>");

    FaultSpec effect_then_fail = fault("RegSetValueExW", 1359);
    effect_then_fail.kind = FaultKind::EffectThenFail;
    effect_then_fail.nth(2);  // the table counts RegSetValueExW calls from this entry on
    add(effect_then_fail);
    // The first entry is still in the table but is past its one call. For the new entry this is
    // call 1, which passes, and "c" is call 2.
    EXPECT_EQ(set("b"), 0);
    EXPECT_EQ(set("c"), 1359);
    // The opposite case: the caller was told 1359, but the new value is in place.
    EXPECT_EQ(stored(), "c");
}

// A long delay holds its call until the test clears the entry: the call then
// goes on at once and acts, and other calls never waited.
TEST(FaultTable, ADelayHoldsItsCallUntilItsEntryLeavesTheTable) {
    TempMachine machine;
    FaultSpec hold = fault("RegSetValueExW", 0);
    hold.kind = FaultKind::Delay;
    // Ten minutes, far longer than the test may take, so the call can go on in time only if
    // clearing the entry wakes it.
    hold.ms = 600000;
    hold.key = "HKLM\\SOFTWARE\\Pyrrox\\Held";
    add(hold);
    std::atomic<bool> done{false};
    // Uses "done" by reference, so the thread has to be joined before that variable goes out of
    // scope.
    std::thread held([&] {
        EXPECT_TRUE(registry_set_value(HKLM, "SOFTWARE\\Pyrrox", "Held", RegistryValue::sz("on")));
        done = true;
    });
    // The count rises when the call arrives, not when it is let go. Without this wait the checks
    // below could run before the thread had reached the call, and would then prove nothing.
    ASSERT_TRUE(pyrrox::testing::wait_until([] { return list_faults().value()[0]["seen"] == 1; }));
    EXPECT_TRUE(registry_set_value(HKLM, "SOFTWARE\\Pyrrox", "Free", RegistryValue::sz("on")));
    EXPECT_FALSE(done);
    // The value is still absent, so the delay comes before the action and not after it.
    EXPECT_FALSE(registry_get_value(HKLM, "SOFTWARE\\Pyrrox", "Held"));

    // Taken just before the clearing, so the five second limit covers the wake-up, the write and
    // the join.
    const auto released = std::chrono::steady_clock::now();
    ASSERT_TRUE(clear_faults());
    held.join();
    EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(5));
    EXPECT_EQ(registry_get_value(HKLM, "SOFTWARE\\Pyrrox", "Held")->text, "on");
}

TEST(FaultTable, FileCallsMatchThePathOfTheMachinesFiles) {
    TempMachine machine;
    Path roaming = machine.roaming_app_data();
    Path state = roaming / "runtime-state.json";
    Path other = roaming / "other.json";
    std::ofstream(state) << "{}";
    std::ofstream(other) << "{}";

    FaultSpec sharing = fault("CreateFileW", 32);
    sharing.key = state.string();
    sharing.always();
    add(sharing);
    auto opened = open_for_reading(state);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.failure().os_code, 32);
    EXPECT_EQ(opened.error(), "The process cannot access the file because it is being used by another process. (os error 32)");
    // read_file opens its file through CreateFileW too, so this success is due to the path and not
    // to a different call. The same function gives 32 for the faulted path next.
    EXPECT_TRUE(read_file(other));
    // A path spelled another way names the same file.
    EXPECT_EQ(code_of(read_file(roaming / "." / "runtime-state.json")), 32);
    // The machine's own stores never meet the table.
    EXPECT_TRUE(read_store("machine"));
    // The sharing fault has no limit and would also stop the open_for_append below.
    ASSERT_TRUE(clear_faults());

    FaultSpec append = fault("WriteFile", 5);
    append.key = state.string();
    // Appending to the state file passes once and fails on the second write through the same open
    // file.
    append.nth(2);
    add(append);
    auto file = open_for_append(state);
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(write_all(*file, "one\n"));
    auto failed = write_all(*file, "two\n");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Access is denied. (os error 5)");
    // The first write is appended to the initial braces, and the failed one left no partial text.
    EXPECT_EQ(*read_file(state), "{}one\n");
}

TEST(FaultTable, EntriesAndCountsReachOtherProcesses) {
    TempMachine machine;
    const auto sim = pyrrox::testing::pyrrox_sim_executable();
    // Passing this to the child makes it use the same machine, and so the same table and registry.
    auto env = machine.environment();

    // Added from the command line, met here; the count is the machine's.
    auto added = pyrrox::testing::run_process(
        sim, {"fault", "add", "RegQueryValueExW", "fail", "87", "--next", "2", "--key", "HKLM\\SOFTWARE\\Pyrrox\\Mode"}, env);
    ASSERT_EQ(added.exit_code, 0) << added.err;
    // Uses the first of the two failures. The child's read takes the second, and the third read
    // gets the usual 2 because no such value exists.
    EXPECT_EQ(code_of(registry_get_value(HKLM, "SOFTWARE\\Pyrrox", "Mode")), 87);
    auto child = pyrrox::testing::run_process(sim, {"reg", "get", "HKLM", "SOFTWARE\\Pyrrox", "Mode"}, env);
    EXPECT_EQ(child.exit_code, 1);
    EXPECT_EQ(child.err, "pyrrox-sim: The parameter is incorrect. (os error 87)\n");
    EXPECT_EQ(code_of(registry_get_value(HKLM, "SOFTWARE\\Pyrrox", "Mode")), 2);  // both failures spent

    // A scripted change made by the process that reaches the call.
    added = pyrrox::testing::run_process(sim, {"fault", "add", "RegQueryValueExW", "change-before", "--nth", "1", "--",
                                               "reg", "set", "HKLM", "SOFTWARE\\Pyrrox", "Mode", "REG_SZ", "from-child"},
                                         env);
    ASSERT_EQ(added.exit_code, 0) << added.err;
    // The value did not exist before: the child meets the entry, makes the change itself and then
    // reads what it has just written.
    child = pyrrox::testing::run_process(sim, {"reg", "get", "HKLM", "SOFTWARE\\Pyrrox", "Mode"}, env);
    // The 1 is the registry type and the hex is the data as stored, with two bytes a character and
    // a closing 0000.
    EXPECT_EQ(child.out, "1 660072006f006d002d006300680069006c0064000000\n") << child.err;  // REG_SZ, UTF-16LE

    // Refusals from the command line change nothing.
    auto refused = pyrrox::testing::run_process(sim, {"fault", "add", "NoSuchCall", "fail", "5"}, env);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "pyrrox-sim: the fault table knows no simulated call named \"NoSuchCall\"\n");
    // A status that is no number exits with 2, while words that parse but are refused by the
    // table, as above, exit with 1.
    EXPECT_EQ(pyrrox::testing::run_process(sim, {"fault", "add", "RegQueryValueExW", "fail", "x5"}, env).exit_code, 2);
    auto listed = list_faults();
    ASSERT_TRUE(listed);
    // The two accepted entries are still listed though both are spent, and the two refused
    // commands added none.
    EXPECT_EQ(listed->size(), 2u);
}

TEST(FaultTable, ADamagedTableFailsTheCallsWithAClearText) {
    TempMachine machine;
    // Written straight to the table's file, because add_fault refuses malformed entries and could
    // not produce this state.
    std::ofstream(machine.root() / "faults.json") << "[not json";
    auto value = registry_get_value(HKLM, kCryptoKey, "MachineGuid");
    ASSERT_FALSE(value);
    // The read would succeed on an undamaged machine. An unreadable table makes the call fail and
    // name the file, so a test cannot pass with its faults silently ignored.
    EXPECT_EQ(value.error(), "simulated machine store " + (machine.root() / "faults.json").string() + " is not a JSON object");
}

}  // namespace
}  // namespace pyrrox::platform::sim
