// The cache-clear question on the simulated machine: the language's table in
// the journal, the answers by button, one dialog at a time, and the tray's
// choice starting what the user chose.
#include "services/cache_clear/operation/confirm_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

#include "platform/file_dialog.h"
#include "platform/sim/machine_changes.h"
#include "services/cache_clear/operation/begin_cache_clear.h"
#include "services/cache_clear/operation/tray_choice.h"
#include "services/common/settings/settings_store.h"
#include "support/fake_desktop_shell.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_operation {
namespace {

using cache_clear::CacheClearSource;
using nlohmann::json;

// A TempMachine stands in for the desktop: a test queues an answer with script, calls
// confirm_cache_clear_dialog or run_tray_cache_clear_choice, and reads back what was shown through
// task_dialogs. The answer has to be queued before the call that uses it. The tray tests go one
// step further and pass a callback in place of the real start, so they see which choice was handed
// on and what follows a refused start. Both text tables hold the expected wording by index: title,
// main instruction, content, keep button, also-clear button, cancel button.
constexpr const char* kChineseTexts[] = {
    "清理缓存并重启",
    "是否同时清理软件分流设置？",
    "清理缓存会退出当前登录并重启客户端。请选择是否保留软件分流设置。诊断报告会保留。",
    "保留软件分流设置\n保留程序规则、默认规则及启用状态（默认）",
    "一并清理软件分流设置\n删除程序规则，重置默认规则并关闭软件分流。此操作无法撤销。",
    "取消",
};
// Must keep the index order of the Chinese table, because the first test picks one of the two and
// reads texts[0] to texts[5] from either. The line break in a button's text separates the command
// link's headline from the smaller note under it.
constexpr const char* kEnglishTexts[] = {
    "Clear cache and restart",
    "Also clear app routing settings?",
    "Clearing the cache signs you out and restarts the client. Choose whether to keep app routing settings. "
    "Diagnostic reports are kept.",
    "Keep app routing settings\nKeep app rules, the default rule and enabled state (default)",
    "Also clear app routing settings\nDelete app rules, reset the default rule and turn off app routing. This "
    "cannot be undone.",
    "Cancel",
};

// Builds one machine change from three fixed words and the answer: {"fail", "0x80004005"} becomes
// "dialog answer task-dialog fail 0x80004005". A failed ASSERT returns from this helper only, so
// the calling test carries on.
void script(std::vector<std::string> answer) {
    std::vector<std::string> words{"dialog", "answer", "task-dialog"};
    words.insert(words.end(), answer.begin(), answer.end());
    ASSERT_TRUE(platform::sim::apply_machine_change(words));
}

// Reads the store anew on each call, so a result taken before a dialog does not show it. Without
// any recorded dialog the array is empty, and back() or front() on it would be undefined.
json task_dialogs(testing::TempMachine& machine) { return machine.store("dialogs").value("taskDialogs", json::array()); }

TEST(CacheClearConfirm, TheLanguageChoosesTheTableAndEveryTextReachesTheDialog) {
    struct Case {
        const char* language;
        bool chinese;
    };
    // Only the two letters "CN", in any mix of case, choose Chinese. Nothing is trimmed or matched
    // by prefix, so " cn", "CNx" and "zh-CN" get English, as does the empty text.
    const Case cases[] = {{"CN", true},  {"cn", true},   {"Cn", true}, {"cN", true},     {"zh", false},
                          {"CNx", false}, {"", false},   {" cn", false}, {"zh-CN", false}};
    testing::TempMachine machine;
    for (const auto& c : cases) {
        // No answer is queued, and the call still has to succeed: an unanswered dialog counts as a
        // choice, not as a failure. The owner 7 is what makes ownerPresent true below.
        ASSERT_TRUE(confirm_cache_clear_dialog(7, c.language, false)) << c.language;
        // The machine is shared by all cases and its list grows, so the last entry belongs to this
        // case.
        const json dialog = task_dialogs(machine).back();
        const auto& texts = c.chinese ? kChineseTexts : kEnglishTexts;
        EXPECT_EQ(dialog["title"], texts[0]) << c.language;
        EXPECT_EQ(dialog["mainInstruction"], texts[1]) << c.language;
        EXPECT_EQ(dialog["content"], texts[2]) << c.language;
        // Arrays compare in order, so this fixes the button order as well as ids and texts. Id 2
        // is Windows' IDCANCEL. The outer parentheses keep the macro from splitting the value at
        // its commas.
        EXPECT_EQ(dialog["buttons"], (json{{{"id", 100}, {"text", texts[3]}},
                                           {{"id", 101}, {"text", texts[4]}},
                                           {{"id", 2}, {"text", texts[5]}}}))
            << c.language;
    }
    const json first = task_dialogs(machine).front();
    EXPECT_EQ(first["ownerPresent"], true);
    // Cancellation allowed, command links, placed by the owner; no common buttons.
    EXPECT_EQ(first["flags"], 0x0008 | 0x0010 | 0x1000);
    EXPECT_EQ(first["commonButtons"], 0);
    EXPECT_EQ(first["width"], 360);
}

TEST(CacheClearConfirm, TheButtonPressedIsTheAnswerAndAFailureIsNoChoice) {
    testing::TempMachine machine;
    struct Case {
        std::vector<std::string> scripted;  // none: nothing queued
        bool also_clear_default;
        std::optional<CacheClearChoice> answer;  // none: the failure
    };
    // The id 7 belongs to no button and must end as Cancelled, never as a clear. The preselected
    // button has no say either: with 101 as the default, "cancel" is still Cancelled.
    const Case cases[] = {
        {{"100"}, false, CacheClearChoice::Keep},
        {{"101"}, true, CacheClearChoice::AlsoClear},
        {{"7"}, false, CacheClearChoice::Cancelled},
        {{"cancel"}, true, CacheClearChoice::Cancelled},
        {{}, false, CacheClearChoice::Cancelled},
        {{"fail", "0x80004005"}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // With an empty answer script would still apply a change made of its three fixed words, so
        // it is skipped to leave the queue really empty.
        if (!c.scripted.empty()) script(c.scripted);
        auto answer = confirm_cache_clear_dialog(std::nullopt, "EN", c.also_clear_default);
        const json dialog = task_dialogs(machine).back();
        // The flag only moves the preselection: true gives 101, false gives 100.
        EXPECT_EQ(dialog["defaultButton"], c.also_clear_default ? 101 : 100);
        EXPECT_EQ(dialog["ownerPresent"], false);
        if (!c.answer) {
            ASSERT_FALSE(answer);
            // The caller gets this one code, not the HRESULT that was scripted.
            EXPECT_EQ(answer.failure().message, "cache_clear_choice_unavailable");
        } else {
            ASSERT_TRUE(answer);
            EXPECT_EQ(*answer, *c.answer);
        }
    }
    // The failure cleared the open flag like every other return.
    script({"100"});
    // With the flag stuck this would be Cancelled, as for a second dialog, although 100 is queued.
    EXPECT_EQ(confirm_cache_clear_dialog(std::nullopt, "EN", false).value(), CacheClearChoice::Keep);
}

// Two promises order the threads: asked tells this thread that the first dialog is open, release
// lets that dialog finish. Without the first wait the second call could come too early and open a
// dialog itself.
TEST(CacheClearConfirm, ASecondDialogWhileOneIsOpenIsCancelledWithoutShowingAnything) {
    testing::TempMachine machine;
    testing::FakeDesktopShell shell;
    std::promise<void> asked;
    std::promise<void> release;
    auto released = release.get_future().share();
    // The first dialog stays open until released; any other passes at once.
    std::atomic<int> shown{0};
    shell.on_task_dialog([&, released](const platform::TaskDialogSpec&) {
        // fetch_add returns the old value, so only the first dialog sees 0. A second set_value on
        // the same promise would throw.
        if (shown.fetch_add(1) != 0) return;
        asked.set_value();
        released.wait();
    });
    // Set before the thread starts and taken back only after first.get(), since the shell is a
    // local object the dialog thread uses.
    platform::com::set_dialog_host(&shell);
    script({"101"});
    std::future<Result<CacheClearChoice>> first =
        std::async(std::launch::async, [] { return confirm_cache_clear_dialog(std::nullopt, "EN", false); });
    asked.get_future().wait();
    // EXPECT and not ASSERT: returning here would destroy the async future, which waits for its
    // thread, while that thread still waits for release.
    EXPECT_EQ(confirm_cache_clear_dialog(std::nullopt, "CN", false).value(), CacheClearChoice::Cancelled);
    release.set_value();
    // The queued 101 is still there for the first dialog, so the second call did not use it up.
    EXPECT_EQ(first.get().value(), CacheClearChoice::AlsoClear);
    platform::com::set_dialog_host(nullptr);
    EXPECT_EQ(shell.task_dialogs().size(), 1u);
    EXPECT_EQ(task_dialogs(machine).size(), 1u);
}

TEST(CacheClearConfirm, TheTrayStartsWhatTheUserChose) {
    struct Case {
        std::vector<std::string> scripted;
        std::optional<bool> started_clearing;  // none: nothing started
    };
    // For the started cases the value is the clear flag: 100 starts with false, 101 with true.
    // Cancelling and a failed dialog both start nothing.
    const Case cases[] = {{{"100"}, false}, {{"101"}, true}, {{"cancel"}, std::nullopt}, {{"fail", "0x80070005"}, std::nullopt}};
    for (const auto& c : cases) {
        testing::TempMachine machine;
        // Settings that cannot be read: the question comes in Chinese.
        auto settings_path = settings::settings_file_path();
        ASSERT_TRUE(settings_path);
        // The temporary stream is closed at the end of this statement, so the damaged text is on
        // disk before the settings are read.
        std::ofstream(*settings_path) << "{ damaged";
        script(c.scripted);
        std::vector<std::pair<CacheClearSource, bool>> starts;
        run_tray_cache_clear_choice(9, CacheClearSource::Tray,
                                    [&](CacheClearSource source, bool clear) -> Result<void> {
                                        starts.emplace_back(source, clear);
                                        return success();
                                    });
        if (c.started_clearing) {
            ASSERT_EQ(starts.size(), 1u) << c.scripted[0];
            EXPECT_EQ(starts[0], std::make_pair(CacheClearSource::Tray, *c.started_clearing));
        } else {
            EXPECT_TRUE(starts.empty()) << c.scripted[0];
        }
        const json dialog = task_dialogs(machine).back();
        EXPECT_EQ(dialog["title"], kChineseTexts[0]);
        EXPECT_EQ(dialog["defaultButton"], 100);
        EXPECT_EQ(dialog["ownerPresent"], true);
    }
}

// A start refused while a diagnostics recording runs is said in the
// question's language, owned as the question was; any other failed start
// (its outcome reaches the page as progress) shows nothing more.
TEST(CacheClearConfirm, TheTraySaysARefusalWhileARecordingRunsInTheQuestionsLanguage) {
    struct Case {
        const char* language;  // none: settings that cannot be read
        Error refusal;
        std::vector<std::string> said;  // the note's title, instruction, content and button; none: no note
    };
    const std::vector<std::string> english{
        "Clear cache and restart", "A diagnostics recording is running.",
        "Stop it with “Stop recording” on the Diagnostics screen, then clear the cache.", "OK"};
    const std::vector<std::string> chinese{"清理缓存并重启", "诊断记录正在进行。",
                                           "请先在“诊断”页面点击“停止记录”，然后再清除缓存。", "确定"};
    const Case cases[] = {
        {"EN", fail_code(kManualRecordingRunning), english},
        {nullptr, fail_code(kManualRecordingRunning), chinese},
        {"EN", fail("worker_start_failed"), {}},
    };
    for (const auto& c : cases) {
        // Streaming a null character pointer is undefined, so the row without a language needs a
        // name of its own.
        SCOPED_TRACE(c.language ? c.language : "unreadable settings");
        testing::TempMachine machine;
        auto settings_path = settings::settings_file_path();
        ASSERT_TRUE(settings_path);
        if (c.language) {
            std::ofstream(*settings_path) << json{{"language", c.language}}.dump();
        } else {
            std::ofstream(*settings_path) << "{ damaged";
        }
        // One answer for the question only; the note that may follow finds nothing queued and
        // closes unanswered.
        script({"100"});
        int starts = 0;
        run_tray_cache_clear_choice(9, CacheClearSource::Tray, [&](CacheClearSource, bool) -> Result<void> {
            ++starts;
            return c.refusal;
        });
        // A refused start is not tried again.
        EXPECT_EQ(starts, 1);
        const json dialogs = task_dialogs(machine);
        if (c.said.empty()) {
            EXPECT_EQ(dialogs.size(), 1u) << dialogs.dump();
            continue;
        }
        // Entry 0 is the question, entry 1 the note about the refusal.
        ASSERT_EQ(dialogs.size(), 2u) << dialogs.dump();
        const json& note = dialogs[1];
        EXPECT_EQ(note["title"], c.said[0]);
        EXPECT_EQ(note["mainInstruction"], c.said[1]);
        EXPECT_EQ(note["content"], c.said[2]);
        // An array with a single button, whose id 1 is Windows' IDOK.
        EXPECT_EQ(note["buttons"], (json{{{"id", 1}, {"text", c.said[3]}}}));
        EXPECT_EQ(note["ownerPresent"], true);
    }
}

}  // namespace
}  // namespace pyrrox::cache_clear_operation
