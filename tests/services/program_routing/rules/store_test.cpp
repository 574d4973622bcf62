// The saved rules store: its exact file, the checks of a read (the file sits
// in the user's roaming folder), and the two-level lock.
#include "services/program_routing/rules/store.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "services/program_routing/rules/policy_hash.h"
#include "support/fake_time.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::program_routing {
namespace {

using namespace std::chrono_literals;

// The store is checked through real files in temporary folders: a sample value and its expected
// text are built side by side, and most tests write one form and read the other. Reads take the
// folder, while writes take the path of saved.json inside it. Damage is made by editing the good
// text in one place and comparing the error code, so a change of the saved format has to be made
// in both the sample and its text. The lock tests run on fake time, except the one that breaks the
// lock in a child process.
std::string read_all(const Path& path) {
    // Binary mode keeps line ends as they are on disk. In text mode Windows would turn CR LF into
    // LF, and the byte-for-byte comparisons would miss the difference.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Missing parent folders are made first, and an existing file is replaced whole. The stream is a
// temporary, so it is flushed and closed at the end of the statement and the next read sees all
// the bytes.
void write_all(const Path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

StoreFile sample_store() {
    ProgramRule rule;
    rule.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    rule.enabled = true;
    rule.display_name = "tool.exe";
    rule.match_kind = ProgramMatchKind::ExecutablePath;
    rule.match_value = R"(C:\Tools\tool.exe)";
    rule.action = ProgramRuleAction::Proxy;
    StoreFile store;
    store.snapshot.revision = 3;
    store.snapshot.settings = {true, ProgramRuleAction::Direct, {rule}};
    // The hash is computed from the settings, so they have to be complete by now. A read compares
    // the two and refuses a file where they disagree.
    store.snapshot.policy_hash = compute_policy_hash(store.snapshot.settings);
    store.snapshot.saved_at = "2025-03-04T05:06:07.250+00:00";
    // The record carries the same policy hash as the snapshot, which lets one placeholder stand
    // for both in the expected text. The 7 is the editor's local revision and the 3 the saved one,
    // equal to the snapshot's revision.
    store.records = {{{}, "op-1", "editor-1", 7, 3, "payload", store.snapshot.policy_hash}};
    store.cache_clear_operation = CacheReset{{}, "clear-1", 2};
    return store;
}

// The sample's text with a placeholder for its hash.
std::string sample_text(const StoreFile& store) {
    std::string text = R"({
  "snapshot": {
    "schemaVersion": 1,
    "revision": 3,
    "settings": {
      "enabled": true,
      "unmatchedAction": "direct",
      "rules": [
        {
          "id": "0f8fad5b-d9cb-469f-a165-70867728950e",
          "enabled": true,
          "displayName": "tool.exe",
          "titleSource": "automatic",
          "primaryExePath": null,
          "matchKind": "executablePath",
          "matchValue": "C:\\Tools\\tool.exe",
          "relatedExecutables": [],
          "action": "proxy"
        }
      ]
    },
    "policyHash": "HASH",
    "savedAt": "2025-03-04T05:06:07.250+00:00"
  },
  "records": [
    {
      "operationId": "op-1",
      "editorSessionId": "editor-1",
      "localRevision": 7,
      "savedRevision": 3,
      "payloadHash": "payload",
      "policyHash": "HASH"
    }
  ],
  "cacheClearOperation": {
    "operationId": "clear-1",
    "revision": 2
  }
}
)";
    // The search starts from the beginning after each replacement, so it ends only because the
    // hash does not itself contain the placeholder.
    for (auto at = text.find("HASH"); at != std::string::npos; at = text.find("HASH")) {
        text.replace(at, 4, store.snapshot.policy_hash);
    }
    return text;
}

// A missing folder is no error: the caller gets revision 0, routing switched off, no rules and no
// save time. The hash is still filled in and matches those default settings.
TEST(ProgramRoutingStore, NoFileReadsAsTheDefaultStoreAndCreatesNothing) {
    testing::TempDir dir;
    const Path folder = dir.path() / "program-routing";
    auto store = read_program_routing_store(folder);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(store->snapshot.revision, 0u);
    EXPECT_EQ(store->snapshot.settings, (ProgramRoutingSettings{false, ProgramRuleAction::Direct, {}}));
    EXPECT_EQ(store->snapshot.policy_hash, compute_policy_hash({false, ProgramRuleAction::Direct, {}}));
    EXPECT_FALSE(store->snapshot.saved_at);
    EXPECT_TRUE(store->records.empty());
    EXPECT_FALSE(store->cache_clear_operation);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(ProgramRoutingStore, WritesTheExactTextAndReadsItBackByteForByte) {
    testing::TempDir dir;
    const Path saved = dir.path() / "saved.json";
    const StoreFile store = sample_store();
    ASSERT_TRUE(write_program_routing_store(saved, store));
    const std::string bytes = read_all(saved);
    EXPECT_EQ(bytes, sample_text(store));
    auto back = read_program_routing_store(dir.path());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, store);
    // Writing back what was read must give the same bytes, so reading loses nothing and the writer
    // has just one form for a given store.
    ASSERT_TRUE(write_program_routing_store(saved, *back));
    EXPECT_EQ(read_all(saved), bytes);

    // Without a reset marker the member is left out, and null reads as absent.
    StoreFile plain = store;
    plain.cache_clear_operation.reset();
    EXPECT_EQ(plain.serialize().find("cacheClearOperation"), std::string::npos);
    std::string with_null = sample_text(store);
    // Everything from the marker to the end of the text is replaced, so the closing brace and the
    // last newline have to be supplied again.
    with_null.replace(with_null.find(R"("cacheClearOperation": {)"), std::string::npos,
                      "\"cacheClearOperation\": null\n}\n");
    write_all(saved, with_null);
    auto nulled = read_program_routing_store(dir.path());
    ASSERT_TRUE(nulled) << nulled.error();
    EXPECT_EQ(*nulled, plain);
}

TEST(ProgramRoutingStore, SizeLimitOnReadAndWrite) {
    testing::TempDir dir;
    const Path saved = dir.path() / "saved.json";
    std::string text = sample_text(sample_store());
    // The text is padded to exactly the limit, which still reads. The next write adds a single
    // byte and is refused, so the limit is inclusive.
    text.resize(kMaxStoreFileBytes, '\n');  // trailing white space is allowed
    write_all(saved, text);
    EXPECT_TRUE(read_program_routing_store(dir.path()));
    write_all(saved, text + "\n");
    EXPECT_EQ(read_program_routing_store(dir.path()).error(), "program_rules_file_too_large");

    StoreFile huge = sample_store();
    // This one field already fills the limit, so the serialised store with its other members must
    // go over it. The refusal has to come before the existing file is touched.
    huge.records.front().payload_hash.assign(kMaxStoreFileBytes, 'a');
    auto refused = write_program_routing_store(saved, huge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "program_rules_file_too_large");
    EXPECT_EQ(read_all(saved), text + "\n");  // left as it was
}

TEST(ProgramRoutingStore, DamagedFilesAreReportedAndLeftAsTheyAre) {
    const std::string good = sample_text(sample_store());
    // Each call edits a fresh copy of the good text and changes the first match only. The check
    // names a pattern that no longer occurs, for instance after a change of the format; the
    // replace that follows would then throw.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    std::string many_records = good;
    {
        // One record plus 64 copies makes 65. The original list's contents move under an unknown
        // member, which keeps the text valid JSON, so the number of records is what the read
        // refuses.
        std::string record = R"({"operationId":"o","editorSessionId":"e","localRevision":1,"savedRevision":1,)"
                             R"("payloadHash":"p","policyHash":"h"})";
        std::string list = "[" + record;
        for (int i = 1; i < 65; ++i) list += "," + record;
        many_records = replaced(R"("records": [)", R"("records": )" + list + R"(],"ignored": [)");
    }
    // This text needs two edits, and the helper always starts from the good text, so the second
    // one is made by hand. With both faults present the result shows which check comes first.
    std::string v2_with_bad_path = replaced(R"("schemaVersion": 1)", R"("schemaVersion": 2)");
    const std::string_view tool_path = R"("C:\\Tools\\tool.exe")";
    v2_with_bad_path.replace(v2_with_bad_path.find(tool_path), tool_path.size(), R"("C:")");
    const std::string hash = sample_store().snapshot.policy_hash;
    std::string upper_hash = hash;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // Unknown members, a missing record list and a null save time are accepted, while a repeated
    // member or a missing required one is corrupt. Values must also be in their exact saved form:
    // a path with forward slashes, a title with a leading space, an upper-case hash or a match
    // kind in other case is refused, not corrected. The text after the hash in the upper-case row
    // picks the snapshot's hash instead of the record's.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "program_rules_store_corrupt"},
        {" \n\t", "program_rules_store_corrupt"},
        {good + "x", "program_rules_store_corrupt"},
        {good + "\n\n", "accepted"},
        {"[]", "program_rules_store_corrupt"},
        {replaced(R"("schemaVersion": 1)", R"("schemaVersion": 2)"), "program_rules_schema_unsupported"},
        {replaced(R"("C:\\Tools\\tool.exe")", R"("C:")"), "program_rules_invalid_path"},
        {v2_with_bad_path, "program_rules_schema_unsupported"},  // the schema decides before the settings
        {many_records, "program_rules_schema_unsupported"},
        {replaced(R"("C:\\Tools\\tool.exe")", R"("C:/Tools/tool.exe")"), "program_rules_store_corrupt"},
        {replaced(R"("displayName": "tool.exe")", R"("displayName": " tool.exe")"), "program_rules_store_corrupt"},
        {replaced(R"("policyHash": ")" + hash + "\",\n    \"savedAt",
                  R"("policyHash": ")" + upper_hash + "\",\n    \"savedAt"),
         "program_rules_store_corrupt"},
        {replaced(R"("action": "proxy")", R"("action": "reject")"), "program_rules_store_corrupt"},  // hash differs
        {replaced(R"("records": [)", R"("unknown": {"a": [1]}, "records": [)"), "accepted"},
        {replaced(R"("records": [)", R"("snapshot": {}, "records": [)"), "program_rules_store_corrupt"},
        {replaced(R"("revision": 3,)", ""), "program_rules_store_corrupt"},
        {replaced(R"("savedAt": "2025-03-04T05:06:07.250+00:00")", R"("savedAt": null)"), "accepted"},
        {replaced("\"records\": [", "\"recordsGone\": ["), "accepted"},
        {replaced(R"("editorSessionId": "editor-1",)", ""), "program_rules_store_corrupt"},
        {replaced(R"("matchKind": "executablePath")", R"("matchKind": "ExecutablePath")"),
         "program_rules_store_corrupt"},
    };
    testing::TempDir dir;
    const Path saved = dir.path() / "saved.json";
    for (const auto& [text, expected] : cases) {
        write_all(saved, text);
        auto out = read_program_routing_store(dir.path());
        EXPECT_EQ(out ? "accepted" : out.error(), expected) << text;
        // A refused file must stay as it is; the read neither repairs nor removes it.
        EXPECT_EQ(read_all(saved), text);
    }
    // A saved.json that cannot be read as a file.
    std::filesystem::remove(saved);
    // A folder in the file's place exists but cannot be read, so it must give an error and not the
    // defaults of a missing file.
    std::filesystem::create_directory(saved);
    EXPECT_EQ(read_program_routing_store(dir.path()).error(), "program_rules_read_failed");
}

TEST(ProgramRoutingStore, FolderUnderTheRoamingDataFolder) {
    testing::TempMachine machine;
    auto dir = resolve_program_routing_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, machine.roaming_app_data() / "pyrrox-desktop" / "program-routing");
    // Finding the folder must not create it.
    EXPECT_FALSE(std::filesystem::exists(*dir));
    auto paths = join_program_routing_control_paths(*dir);
    // The order of this array matters, since callers pick a path by its index; the delivery tests
    // use index 1 for the hot publication.
    EXPECT_EQ(paths[0], *dir / "accepted-control.json");
    EXPECT_EQ(paths[1], *dir / "hot-publication.json");
    EXPECT_EQ(paths[2], *dir / "launch.json");
}

TEST(ProgramRoutingStoreLock, AnotherProcessHoldingTheLockFileTimesOutAfterTwoSeconds) {
    testing::TempDir dir;
    const Path folder = dir.path() / "a" / "program-routing";
    {
        testing::FakeTime time;
        // The same fake object serves both time parameters, so what the lock sleeps also moves the
        // clock it reads. A free lock is taken without any sleep, and the missing parent folders
        // are made on the way.
        auto lock = lock_program_routing_dir(folder, time, time);
        ASSERT_TRUE(lock) << lock.error();
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / ".saved.lock"));
        EXPECT_TRUE(time.sleeps().empty());
    }
    testing::PipedProcess holder(testing::helper_executable("lock_holder"), {(folder / ".saved.lock").string()});
    // Waiting for this line ensures that the helper already holds the lock. Without it the attempt
    // below could win the race and succeed.
    ASSERT_EQ(holder.read_line(), "held");
    testing::FakeTime time;
    auto lock = lock_program_routing_dir(folder, time, time);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), "program_rules_lock_timeout");
    EXPECT_EQ(lock.code().common(), Errc::timeout);
    EXPECT_EQ(time.elapsed(), 2000ms);
    // Tries are 10 ms apart, and 200 sleeps of 10 ms make up the 2000 ms limit. No real time
    // passes.
    EXPECT_EQ(time.sleeps().size(), 200u);
    for (auto sleep : time.sleeps()) EXPECT_EQ(sleep, 10ms);
    // The mutex was released with the failure: once the holder lets go the lock is free.
    EXPECT_EQ(holder.finish(), 0);
    EXPECT_TRUE(lock_program_routing_dir(folder, time, time));
}

TEST(ProgramRoutingStoreLock, LockFileThatCannotBeOpenedAndFolderThatCannotBeMade) {
    testing::TempDir dir;
    // A folder with the lock file's name lets the routing folder exist while the lock file cannot
    // be opened.
    std::filesystem::create_directories(dir.path() / "program-routing" / ".saved.lock");
    testing::FakeTime time;
    EXPECT_EQ(lock_program_routing_dir(dir.path() / "program-routing", time, time).error(),
              "program_rules_lock_failed");
    // A regular file in the parent's place makes creating the folder fail, which is reported as a
    // write error and not as a lock error.
    write_all(dir.path() / "file", "x");
    EXPECT_EQ(lock_program_routing_dir(dir.path() / "file" / "program-routing", time, time).error(),
              "program_rules_write_failed");
}

// The broken state lasts for the process, so it runs in a child of its own.
TEST(ProgramRoutingStoreLockDeathTest, AHolderThatFailedBreaksTheStoreForGood) {
    // In this style the child runs the test program anew instead of continuing from a fork, so it
    // starts without threads or lock state from the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::TempDir dir;
            try {
                // The lock is declared inside the try block so that the exception destroys it
                // while it is held; that is what marks the store as broken. Exit code 2 means that
                // the first lock was never obtained, which keeps that case apart from a failed
                // check, code 1.
                auto lock = lock_program_routing_dir(dir.path() / "program-routing");
                if (!lock) std::_Exit(2);
                throw std::runtime_error("holder failed");
            } catch (const std::runtime_error&) {
            }
            // Refused before the folder or the lock file is touched.
            std::filesystem::remove_all(dir.path() / "program-routing");
            auto later = lock_program_routing_dir(dir.path() / "program-routing");
            bool broken = !later && later.error() == "program_rules_lock_poisoned" &&
                          !std::filesystem::exists(dir.path() / "program-routing");
            std::_Exit(broken ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pyrrox::program_routing
