// The inspection on the recording shell with scripted web view answers: each
// way the profile, the windows and their answers can fail it, a browser
// process gone before its identity is read, and the targets it plans and
// records.
#include "services/cache_clear/operation/inspection.h"

#include <filesystem>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "platform/file_security.h"
#include "services/cache_clear/operation/process_owner.h"
#include "services/cache_clear/progress/progress_fixtures.h"
#include "services/cache_clear/progress/stage_deadline.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/store_fixtures.h"
#include "services/cache_clear/store/target_rules.h"
#include "support/fake_desktop_shell.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_operation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cache_clear::ProcessBirth;
using cache_clear::ProcessOwner;
using cache_clear::Target;
using cache_clear::TargetKind;
using cache_clear_worker::WebviewInventory;
namespace progress_testing = cache_clear_progress::testing;
namespace store_testing = cache_clear::testing;

// Runs inspect_cache_clear_profile with both of its outside questions replaced: query_webview
// answers by window label from answers, read_process by pid from births. A label or pid without a
// script fails as "unscripted", so a forgotten one cannot pass for a success. while_asked runs
// inside the query before its answer is looked up, which lets a test move the folder or the clock
// between two steps of the inspection. A test starts from the state reset leaves, then opens
// windows and scripts answers, and finally compares the result with the record in the state file.
struct Inspection : ::testing::Test {
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::FakeDesktopShell shell;
    pyrrox::testing::FakeTime time;
    progress_testing::Published published;
    std::shared_ptr<cache_clear_progress::CacheClearOperationHandle> handle;
    cache_clear::CacheClearEnvironment env = *cache_clear::resolve_cache_clear_environment();
    CacheClearWorkerContext context{env, fs::path("/nonexistent"), shell, std::make_shared<session_store::SessionState>(),
                                    std::make_shared<kernel_process::KernelProcessState>()};
    fs::path profile = *cache_clear::resolve_cache_clear_target_path(env, Target::of(TargetKind::OriginalWebview));
    fs::path legacy = *cache_clear::resolve_cache_clear_target_path(env, Target::of(TargetKind::LegacyAppCache));
    // The scripted answers: per label, and the processes' births by pid (none: gone).
    std::map<std::string, Result<WebviewInventory>> answers;
    // Three outcomes are possible for a pid: a birth, an empty value for a process that is gone,
    // and a failure when its identity cannot be read. Only the last one makes the inspection fail.
    std::map<std::uint32_t, Result<std::optional<ProcessBirth>>> births;
    std::function<void(const std::string&)> while_asked = [](const std::string&) {};
    InspectionOps ops;

    void SetUp() override { reset(); }
    // A fresh operation on the current machine: its stored record, the
    // profile folder, no window and nothing scripted.
    void reset() {
        // The shell belongs to the fixture and keeps its windows from row to row; one left open
        // would hide the case without any window.
        for (const auto& label : shell.window_labels()) ASSERT_TRUE(shell.destroy(label));
        answers.clear();
        births.clear();
        // A hook left over from the row before would move the profile or the clock again.
        while_asked = [](const std::string&) {};
        // The fake clock is not put back between rows, and one of them advances it by 6 s, so
        // every row gets a new handle.
        handle = progress_testing::make_handle(time, published, progress_testing::new_progress(time));
        cache_clear::Store store = cache_clear::new_cache_clear_store(env.user_sid);
        cache_clear::StoredOperation op;
        op.id = progress_testing::kOperationId;
        // The stored operation belongs to this process and has an active worker, as it would while
        // the inspection runs.
        op.owner = *current_process_owner();
        op.worker_active = true;
        op.started_at = op.updated_at = store_testing::time_text(9, {});
        store.operation = op;
        store_testing::put_file(cache_clear::cache_clear_state_path(env.roaming_app_data), store.serialize());
        fs::create_directories(profile);
        // Both functions look into the maps when they are called, so a test can script its answers
        // after reset.
        ops.query_webview = [this](platform::DesktopShell&, std::string_view label, std::chrono::steady_clock::time_point) {
            while_asked(std::string(label));
            auto found = answers.find(std::string(label));
            return found == answers.end() ? Result<WebviewInventory>(fail("unscripted")) : found->second;
        };
        ops.read_process = [this](std::uint32_t pid) {
            auto found = births.find(pid);
            return found == births.end() ? Result<std::optional<ProcessBirth>>(fail("unscripted")) : found->second;
        };
    }
    void open(const std::string& label) {
        platform::WindowSpec spec;
        spec.label = label;
        ASSERT_TRUE(shell.create_window(spec));
    }
    // The folder is given as Windows path text, not as the host's own path, which is the form the
    // inventory carries.
    WebviewInventory on(const fs::path& folder, std::vector<std::uint32_t> pids) {
        return WebviewInventory{platform::windows_path_text(folder), std::move(pids)};
    }
    // The executable path is the same for each process, because the owners expected later are told
    // apart by pid and creation time.
    static std::optional<ProcessBirth> born(std::uint64_t at) { return ProcessBirth{"C:\\x.exe", at}; }
    cache_clear_progress::CacheClearResult<CacheClearInspection> inspect() {
        return inspect_cache_clear_profile(*handle, context, std::nullopt, ops);
    }
    cache_clear::StoredOperation stored() { return *cache_clear::read_cache_clear_state(env).value().store.operation; }
};

// A success becomes a word of its own, so a row that should have failed shows a readable mismatch.
// The code is the same for every failure here and is checked in this one place; the rows differ in
// the detail alone.
std::string detail_of(const cache_clear_progress::CacheClearResult<CacheClearInspection>& inspected) {
    if (inspected) return "success";
    EXPECT_EQ(inspected.failure().code, "cache_target_invalid");
    return inspected.failure().detail;
}

TEST_F(Inspection, EachWayTheProfileOrAWindowsAnswerFailsIsCacheTargetInvalidWithItsCode) {
    const fs::path sibling = profile.parent_path() / "cc.mirrowind.desktop-cache";
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::string detail;
    };
    // In the first row no window is open either, so its detail also shows that the profile folder
    // is checked before the windows.
    const std::vector<Row> rows = {
        {"no profile folder", [&] { fs::remove_all(profile); }, "cache_clear_webview_root_missing"},
        {"no window", [] {}, "cache_clear_webview_missing"},
        {"a folder elsewhere in the scope",
         [&] {
             open("main");
             // The sibling is created so that it is a real directory and is turned down for not
             // being the profile. The next row's folder lies outside the scope and gets a code of
             // its own.
             fs::create_directories(sibling);
             answers.emplace("main", on(sibling, {}));
         },
         "cache_clear_webview_directory_override"},
        {"a folder outside the scope",
         [&] {
             open("main");
             answers.emplace("main", on(env.roaming_app_data, {}));
         },
         "cache_clear_path_outside_scope"},
        {"the same path, another folder by then",
         [&] {
             open("main");
             // The reported text is the right path, so comparing paths would accept it. Only the
             // directory's identity gives the exchange away.
             answers.emplace("main", on(profile, {}));
             // Moved away (so its identity stays taken) and made anew.
             while_asked = [&](const std::string&) {
                 // A rename onto a directory with content fails, so an earlier moved copy is
                 // removed first.
                 fs::remove_all(profile.string() + "-moved");
                 fs::rename(profile, profile.string() + "-moved");
                 fs::create_directories(profile);
             };
         },
         "cache_clear_webview_directory_override"},
        {"no answer by the deadline",
         [&] {
             open("main");
             answers.emplace("main", fail_code(cache_clear_worker::kWebviewQueryTimeout));
         },
         "cache_clear_webview_query_timeout"},
        {"the deadline passed before the next window",
         [&] {
             open("a");
             open("b");
             // Only "a" has an answer. Asking it moves the clock 6 s, past the 5 s the inspection
             // has, and asking "b" as well would end in "unscripted" instead of the deadline's
             // code.
             answers.emplace("a", on(profile, {}));
             while_asked = [&](const std::string&) { time.advance(6s); };
         },
         "cache_clear_deadline_exceeded"},
        {"a browser whose identity cannot be read",
         [&] {
             open("main");
             answers.emplace("main", on(profile, {77}));
             births.emplace(77, fail_code(cache_clear::kProcessIdentityUnknown));
         },
         "cache_clear_process_identity_unknown"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        row.arrange();
        EXPECT_EQ(detail_of(inspect()), row.detail);
        // A failed inspection leaves no partial plan in the record, wherever it stopped.
        EXPECT_TRUE(stored().planned_targets.empty());
    }
}

TEST_F(Inspection, EveryCodeOfTheQueryIsTheDetail) {
    open("main");
    for (const ErrorCode code : {cache_clear_worker::kWebviewControllerUnavailable, cache_clear_worker::kWebviewPathUnavailable,
                                 cache_clear_worker::kWebviewPathInvalid, cache_clear_worker::kBrowserProcessListUnavailable,
                                 cache_clear_worker::kBrowserProcessListTooLarge, cache_clear_worker::kWebviewQueryFailed}) {
        SCOPED_TRACE(std::string(code.name()));
        // emplace would keep the first entry for "main", and each later pass would test the first
        // code again.
        answers.insert_or_assign("main", Result<WebviewInventory>(fail_code(code)));
        handle = progress_testing::make_handle(time, published, progress_testing::new_progress(time));
        EXPECT_EQ(detail_of(inspect()), code.name());
    }
}

TEST_F(Inspection, TheOwnersAndTheExistingTargetsArePlannedAndRecorded) {
    open("main");
    open("settings");
    fs::create_directories(legacy);  // appCache missing: not planned
    // The pid 502 is reported by both windows and must end up as one owner.
    answers.emplace("main", on(profile, {501, 502, 503}));
    answers.emplace("settings", on(profile, {502, 504}));
    births.emplace(501, born(11));
    births.emplace(502, born(12));
    births.emplace(503, std::optional<ProcessBirth>{});  // gone between the answer and the look
    births.emplace(504, born(14));
    auto inspected = inspect();
    ASSERT_TRUE(inspected) << inspected.failure().code << ": " << inspected.failure().detail;
    const ProcessOwner self = *current_process_owner();
    // This process comes first, then the browsers in the order they were found: 501, 502 and 503
    // from "main", 504 from "settings". 503 drops out because it is gone, and the second 502 adds
    // nothing.
    const std::vector<ProcessOwner> owners = {self, ProcessOwner{{}, 501, 11}, ProcessOwner{{}, 502, 12},
                                              ProcessOwner{{}, 504, 14}};
    EXPECT_EQ(inspected->owners, owners);
    ASSERT_EQ(inspected->planned_targets.size(), 2u);
    EXPECT_EQ(inspected->planned_targets[0].target, Target::of(TargetKind::OriginalWebview));
    EXPECT_EQ(inspected->planned_targets[0].identity, *cache_clear::read_directory_identity(profile).value());
    EXPECT_EQ(inspected->planned_targets[1].target, Target::of(TargetKind::LegacyAppCache));
    // Each target carries the full list of owners, not just those of one window, and starts with
    // no attempts made. It is marked "owner_alive" from the beginning, since this process is
    // itself among the owners.
    for (const auto& planned : inspected->planned_targets) {
        EXPECT_EQ(planned.owners, owners);
        EXPECT_EQ(planned.operation_id, progress_testing::kOperationId);
        EXPECT_EQ(planned.attempts, 0u);
        EXPECT_EQ(planned.next_eligible_at_ms, 0);
        EXPECT_EQ(planned.deferred_reason, std::optional<std::string>("owner_alive"));
    }
    // The file must hold the same plan that is returned, in the same order.
    EXPECT_EQ(stored().planned_targets, inspected->planned_targets);
    EXPECT_EQ(stored().phase, cache_clear::CacheClearPhase::Inspecting);
    EXPECT_EQ(cache_clear_progress::snapshot_cache_clear_progress(*handle).phase, cache_clear::CacheClearPhase::Inspecting);
    // The comparison can be exact because the fake clock stands still unless a test advances it.
    EXPECT_EQ(inspected->deadline, time.steady_now() + 5s);
}

}  // namespace
}  // namespace pyrrox::cache_clear_operation
