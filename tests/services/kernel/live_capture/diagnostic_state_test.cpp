// The kernel diagnostic log state file: its exact text, the strict reader, the
// lock file's deadline and the store's read and write.
#include "services/kernel/live_capture/diagnostic_state_store.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "services/state/startup_recovery/data_dir.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::kernel_live_capture {
namespace {

using namespace std::chrono_literals;

// Checks the diagnostic state in three layers: the text form against a literal, the strict reader
// against good and bad input, and the store and its lock on real files. One sample state runs
// through the first and last layers, so the bytes on disk are compared with the same writer that
// the literal pins down. The reader's refusals are compared by the start of their message, since
// those texts are part of what callers get. The lock tests run on fake time, so a wait of seconds
// costs none.
KernelDiagnosticLogState sample_state() {
    KernelDiagnosticLogState s;
    s.started_at = "2026-12-15T22:06:50.123456700+00:00";
    s.reason = "manual-diagnostics";
    s.owner_pid = 4321;
    s.owner_instance_id = "6f1d3c1e-2b4a-4c55-9a0e-1f2e3d4c5b6a";
    // Doubles near this size are 16 apart, so an odd number like this one would come back changed
    // if the reader or writer passed it through floating point.
    s.owner_process_creation_time = 134099712345678901ULL;  // beyond a double's exact range
    s.launch_count = 1;
    KernelDiagnosticLaunch l;
    l.launch_id = "launch-0123456789abcdef0123456789abcdef";
    l.launch_at = "2026-12-15T22:07:00+00:00";
    l.proxy_type = "Tun";
    l.proxy_mode = "Rule";
    // The quotes here and the backslashes in access_log below make the writer escape and the
    // reader unescape.
    l.node_name = "Tokyo \"1\"";
    l.parent_pid = 4321;
    l.access_log = "C:\\logs\\a.log";
    l.error_log = "e.log";
    l.process_log = "p.log";
    s.launches.push_back(l);
    s.active_launch_id = l.launch_id;
    s.access_log = "a.log";
    s.error_log = "e.log";
    s.process_log = "p.log";
    return s;
}

TEST(KernelDiagnosticStateText, IsTheExactFileTextWithEveryKeyInOrder) {
    // The literal fixes the indentation by two spaces, the key order, null for an unset value and
    // the single newline at the end. Changing any of these changes the file format.
    const std::string expected = R"({
  "startedAt": "2026-12-15T22:06:50.123456700+00:00",
  "stoppedAt": null,
  "reason": "manual-diagnostics",
  "ownerPid": 4321,
  "ownerInstanceId": "6f1d3c1e-2b4a-4c55-9a0e-1f2e3d4c5b6a",
  "ownerProcessCreationTime": 134099712345678901,
  "manualReportId": null,
  "liveCaptureId": null,
  "launchCount": 1,
  "attachedLaunchCount": 0,
  "launches": [
    {
      "launchId": "launch-0123456789abcdef0123456789abcdef",
      "launchAt": "2026-12-15T22:07:00+00:00",
      "attachAt": null,
      "proxyType": "Tun",
      "proxyMode": "Rule",
      "nodeName": "Tokyo \"1\"",
      "parentPid": 4321,
      "childPid": null,
      "attached": false,
      "attachError": null,
      "accessLog": "C:\\logs\\a.log",
      "errorLog": "e.log",
      "processLog": "p.log",
      "finishedAt": null,
      "finishReason": null
    }
  ],
  "activeLaunchId": "launch-0123456789abcdef0123456789abcdef",
  "lastLaunchAt": null,
  "lastProxyType": null,
  "lastProxyMode": null,
  "lastNodeName": null,
  "accessLog": "a.log",
  "errorLog": "e.log",
  "processLog": "p.log"
}
)";
    EXPECT_EQ(kernel_diagnostic_state_text(sample_state()), expected);
    // Reading the literal, not the writer's output, keeps a mistake made alike in both directions
    // from cancelling itself out.
    auto back = parse_kernel_diagnostic_state(expected);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, sample_state());
}

TEST(KernelDiagnosticStateText, TheSixRequiredKeysAloneReadWithDefaultsAndWriteBackWhole) {
    // Absent keys take their defaults: an empty instance id, zero counts, no launches and unset
    // optionals. Writing the state back adds all of them, with an empty list as [] on one line.
    auto state = parse_kernel_diagnostic_state(
        R"({"startedAt":"t","reason":"automatic-full-diagnostics","ownerPid":7,"accessLog":"a","errorLog":"e","processLog":"p"})");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->owner_instance_id, "");
    EXPECT_EQ(state->launch_count, 0u);
    EXPECT_TRUE(state->launches.empty());
    EXPECT_FALSE(state->owner_process_creation_time);
    // Without a stoppedAt value the state counts as running.
    EXPECT_TRUE(state->running());
    EXPECT_EQ(kernel_diagnostic_state_text(*state),
              "{\n  \"startedAt\": \"t\",\n  \"stoppedAt\": null,\n  \"reason\": \"automatic-full-diagnostics\",\n"
              "  \"ownerPid\": 7,\n  \"ownerInstanceId\": \"\",\n  \"ownerProcessCreationTime\": null,\n"
              "  \"manualReportId\": null,\n  \"liveCaptureId\": null,\n  \"launchCount\": 0,\n"
              "  \"attachedLaunchCount\": 0,\n  \"launches\": [],\n  \"activeLaunchId\": null,\n"
              "  \"lastLaunchAt\": null,\n  \"lastProxyType\": null,\n  \"lastProxyMode\": null,\n"
              "  \"lastNodeName\": null,\n  \"accessLog\": \"a\",\n  \"errorLog\": \"e\",\n  \"processLog\": \"p\"\n}\n");
}

TEST(KernelDiagnosticStateText, UnknownKeysAreSkippedAtBothLevelsAndAttachedDefaultsToFalse) {
    // The unknown value is nested, so the reader has to step over a whole structure to find the
    // next key. The white space after the closing brace is accepted, unlike the stray x refused in
    // the next test.
    auto state = parse_kernel_diagnostic_state(
        R"({"startedAt":"t","extra":{"deep":[1,{"x":null}]},"reason":"r","ownerPid":1,"accessLog":"a","errorLog":"e",
            "processLog":"p","launches":[{"launchId":"l","launchAt":"t","proxyType":"Proxy","proxyMode":"Global",
            "nodeName":"n","parentPid":2,"at":"ignored","accessLog":"a","errorLog":"e","processLog":"p"}]} )"
        "\r\n\t");
    ASSERT_TRUE(state) << state.error();
    ASSERT_EQ(state->launches.size(), 1u);
    EXPECT_FALSE(state->launches[0].attached);
    EXPECT_FALSE(state->launches[0].child_pid);
}

TEST(KernelDiagnosticStateText, RefusesWhatTheTablesDoNotAllow) {
    // ownerPid is left out so that each case can add its own form of it, or none for the missing
    // field case. launch_keys leaves out parentPid for the same reason.
    const std::string six = R"("startedAt":"t","reason":"r","accessLog":"a","errorLog":"e","processLog":"p")";
    const std::string launch_keys =
        R"("launchId":"l","launchAt":"t","proxyType":"Tun","proxyMode":"Rule","nodeName":"n","accessLog":"a","errorLog":"e","processLog":"p")";
    struct Case {
        std::string text;
        std::string error_start;
    };
    // 4294967296 is one more than a u32 can hold, and 1.0 is refused although its value is whole.
    // A default covers only an absent key: launchCount, launches and attached may be missing but
    // not null. Key case counts, so StartedAt is skipped as unknown and startedAt is then reported
    // missing.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{" + six + R"(,"ownerPid":1} x)", "trailing characters at line 1 column"},
        {"{" + six + R"(,"ownerPid":1,"reason":"again"})", "duplicate field `reason` at line 1 column"},
        {"{" + six + R"(,"ownerPid":-1})", "invalid value: integer `-1`, expected u32"},
        {"{" + six + R"(,"ownerPid":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {"{" + six + R"(,"ownerPid":1.0})", "invalid type: floating point `1.0`, expected u32"},
        {"{" + six + "}", "missing field `ownerPid`"},
        {"{" + six + R"(,"ownerPid":1,"launchCount":null})", "invalid type: null, expected u32"},
        {"{" + six + R"(,"ownerPid":1,"launches":null})", "invalid type: null, expected a sequence"},
        {"{" + six + R"(,"ownerPid":1,"launches":[{)" + launch_keys + "}]}", "missing field `parentPid`"},
        {"{" + six + R"(,"ownerPid":1,"launches":[{)" + launch_keys + R"(,"parentPid":1,"attached":null}]})",
         "invalid type: null, expected a boolean"},
        {R"({"StartedAt":"t","reason":"r","ownerPid":1,"accessLog":"a","errorLog":"e","processLog":"p"})",
         "missing field `startedAt`"},
    };
    for (const auto& c : cases) {
        auto state = parse_kernel_diagnostic_state(c.text);
        ASSERT_FALSE(state) << c.text;
        // Only the start is compared, so a case can leave out the column or whatever else follows.
        // A message shorter than the expected start also fails.
        EXPECT_EQ(state.error().substr(0, c.error_start.size()), c.error_start) << c.text << "\n" << state.error();
    }
}

// Gives each store test a machine and folder of its own, since the framework builds a new fixture
// for every test. Raw writing goes round the store, so a test can place text the store's writer
// would not produce; binary mode keeps the bytes as given, and the stream closes at the end of the
// statement, before anything reads the file.
class KernelDiagnosticStore : public ::testing::Test {
protected:
    platform::Path folder() const { return startup_recovery::sing_box_data_dir().value(); }
    platform::Path state_path() const { return folder() / kStateFileName; }
    void write_raw(const std::string& text) const { std::ofstream(state_path(), std::ios::binary) << text; }

    testing::TempMachine machine;
};

TEST_F(KernelDiagnosticStore, ReadsNothingWithoutAFileAndBackWhatItWrote) {
    // The result has two levels: the outer one says whether reading worked, the inner one whether
    // there was a file. A missing file is therefore a success holding nothing.
    auto none = read_kernel_diagnostic_state();
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);

    ASSERT_TRUE(write_kernel_diagnostic_state(sample_state()));
    std::ifstream in(state_path(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kernel_diagnostic_state_text(sample_state()));
    auto back = read_kernel_diagnostic_state();
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, sample_state());
}

TEST_F(KernelDiagnosticStore, AFileThatDoesNotReadIsAnErrorWithItsText) {
    // An existing file without content is an error, not the same as no file; otherwise a damaged
    // state would pass for none.
    write_raw("");
    auto empty = read_kernel_diagnostic_state();
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "EOF while parsing a value at line 1 column 0");

    // The byte 0xff cannot occur in UTF-8, so the encoding is refused before the missing keys
    // could be reported.
    write_raw("{\"startedAt\":\"\xff\"}");
    auto not_utf8 = read_kernel_diagnostic_state();
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error(), "stream did not contain valid UTF-8");

    // The file grows to one byte over the cap and still begins with the invalid byte from above.
    // Getting too_large shows that the size is judged before the text.
    std::filesystem::resize_file(state_path(), kMaxStateFileBytes + 1);
    auto oversized = read_kernel_diagnostic_state();
    ASSERT_FALSE(oversized);
    EXPECT_EQ(oversized.code(), Errc::too_large);
}

TEST_F(KernelDiagnosticStore, TheLockGivesUpAfterFiveSecondsOfAttemptsAndLeavesTheHolderAlone) {
    const platform::Path lock_path = kernel_diagnostic_state_lock_path(folder());
    // The holder must stay alive through the second attempt, because the lock lasts only as long
    // as this object keeps it.
    auto holder = platform::lock_file_blocking(lock_path);
    ASSERT_TRUE(holder);

    testing::FakeTime time;
    // One object serves as both clock and sleeper, so each sleep also moves the time that the
    // deadline is measured by.
    auto second = lock_kernel_diagnostic_state(lock_path, time, time);
    ASSERT_FALSE(second);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The cause after the colon is left open.
    EXPECT_EQ(second.error().rfind("sing-box diagnostic state lock timeout (" + lock_path.string() + "): ", 0), 0u)
        << second.error();
    EXPECT_EQ(time.elapsed(), 5000ms);
    // Every wait is a full 10 ms, and the last one ends exactly on the deadline.
    for (auto sleep : time.sleeps()) EXPECT_EQ(sleep, 10ms);
    EXPECT_TRUE(holder->is_held());

    // Assigning an empty lock releases the one held, which the next attempt needs in order to
    // succeed.
    holder = platform::FileLock{};
    auto taken = lock_kernel_diagnostic_state(lock_path, time, time);
    ASSERT_TRUE(taken) << taken.error();
    // The same fake time is used again, so an unchanged 5000 ms means that no further sleep took
    // place.
    EXPECT_EQ(time.elapsed(), 5000ms) << "a free lock is taken at the first attempt";
}

TEST_F(KernelDiagnosticStore, ALockFileThatCannotBeOpenedSaysSo) {
    // The parent folder does not exist and the lock call does not create it, so opening fails.
    // That gets its own message, so a wrong path is not mistaken for a busy lock.
    const platform::Path lock_path = folder() / "missing-folder" / std::string(kStateLockFileName);
    testing::FakeTime time;
    auto lock = lock_kernel_diagnostic_state(lock_path, time, time);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().rfind("open sing-box diagnostic state lock failed (" + lock_path.string() + "): ", 0), 0u)
        << lock.error();
}

}  // namespace
}  // namespace pyrrox::kernel_live_capture
