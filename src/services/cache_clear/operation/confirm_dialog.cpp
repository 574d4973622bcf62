/*
 * Shows the two cache-clear task dialogs, the question about routing settings and the refusal
 * during a recording, and turns the pressed button into a choice. Texts are picked by language
 * from constant tables and converted to UTF-16 for Windows. Both dialogs share one atomic flag, so
 * at most one of them is open in the process. A caller that finds the flag set gets no dialog and
 * does not wait.
 */
#include "services/cache_clear/operation/confirm_dialog.h"

#include <atomic>

#include "platform/task_dialog.h"
#include "vocabulary/utf16.h"

namespace pyrrox::cache_clear_operation {
namespace {

// In the two choice texts the line break matters: a command link shows the part before it as its
// label and the rest as a smaller note.
constexpr CacheClearDialogTexts kEnglish{
    "Clear cache and restart",
    "Also clear app routing settings?",
    "Clearing the cache signs you out and restarts the client. Choose whether to keep app routing settings. "
    "Diagnostic reports are kept.",
    "Keep app routing settings\nKeep app rules, the default rule and enabled state (default)",
    "Also clear app routing settings\nDelete app rules, reset the default rule and turn off app routing. This "
    "cannot be undone.",
    "Cancel",
};

constexpr CacheClearDialogTexts kChinese{
    "清理缓存并重启",
    "是否同时清理软件分流设置？",
    "清理缓存会退出当前登录并重启客户端。请选择是否保留软件分流设置。诊断报告会保留。",
    "保留软件分流设置\n保留程序规则、默认规则及启用状态（默认）",
    "一并清理软件分流设置\n删除程序规则，重置默认规则并关闭软件分流。此操作无法撤销。",
    "取消",
};

constexpr CacheClearRefusalTexts kEnglishRefusal{
    "Clear cache and restart",
    "A diagnostics recording is running.",
    "Stop it with “Stop recording” on the Diagnostics screen, then clear the cache.",
    "OK",
};

constexpr CacheClearRefusalTexts kChineseRefusal{
    "清理缓存并重启",
    "诊断记录正在进行。",
    "请先在“诊断”页面点击“停止记录”，然后再清除缓存。",
    "确定",
};

// Set while a dialog is being shown; a second asker is turned away.
std::atomic<bool> g_dialog_open{false};

// Create it only after winning the flag; in a caller that was turned away, its destructor would
// clear the flag of the dialog still open.
struct DialogOpenFlag {
    ~DialogOpenFlag() { g_dialog_open.store(false); }
};

// Expects the two letters "cn" in either case. Other values, "zh" and "zh-CN" included, get the
// English texts.
bool is_chinese(std::string_view language) {
    return language.size() == 2 && (language[0] == 'c' || language[0] == 'C') &&
           (language[1] == 'n' || language[1] == 'N');
}

}  // namespace

const CacheClearDialogTexts& cache_clear_dialog_texts(std::string_view language) {
    return is_chinese(language) ? kChinese : kEnglish;
}

const CacheClearRefusalTexts& cache_clear_recording_refusal_texts(std::string_view language) {
    return is_chinese(language) ? kChineseRefusal : kEnglishRefusal;
}

// Anything but the two choice buttons counts as Cancelled, so an unexpected id cannot start a
// clear.
CacheClearChoice cache_clear_choice_of(int button) {
    if (button == kKeepButton) return CacheClearChoice::Keep;
    if (button == kAlsoClearButton) return CacheClearChoice::AlsoClear;
    return CacheClearChoice::Cancelled;
}

Result<CacheClearChoice> confirm_cache_clear_dialog(std::optional<std::uint64_t> owner, std::string_view language,
                                                    bool also_clear_default) {
    bool expected = false;
    // The second asker gets the same answer as a person who cancels, not a failure.
    if (!g_dialog_open.compare_exchange_strong(expected, true)) return CacheClearChoice::Cancelled;
    const DialogOpenFlag clear_on_return;

    const auto& texts = cache_clear_dialog_texts(language);
    platform::TaskDialogConfig config;
    config.owner = owner;
    // Allowing cancellation lets Esc and the close box end the dialog with the Cancel id, which
    // maps to Cancelled.
    config.flags = platform::kTdfAllowDialogCancellation | platform::kTdfUseCommandLinks |
                   platform::kTdfPositionRelativeToWindow;
    config.window_title = utf16::from_utf8(texts.title);
    config.main_instruction = utf16::from_utf8(texts.main_instruction);
    config.content = utf16::from_utf8(texts.content);
    config.buttons = {{kKeepButton, utf16::from_utf8(texts.keep)},
                      {kAlsoClearButton, utf16::from_utf8(texts.also_clear)},
                      {platform::kIdCancel, utf16::from_utf8(texts.cancel)}};
    // Only moves the preselected button, the one Enter presses; the person still has to answer.
    config.default_button = also_clear_default ? kAlsoClearButton : kKeepButton;
    config.width = 360;
    const std::int32_t answer = platform::task_dialog_indirect(config);
    // One number carries both results: a negative value is a failed call, anything else the id of
    // the pressed button.
    if (answer < 0) return fail_code(kCacheClearChoiceUnavailable);
    return cache_clear_choice_of(answer);
}

// Gives nothing back: if another dialog is open or this one cannot be shown, the caller is not
// told.
void tell_cache_clear_refused_for_recording(std::optional<std::uint64_t> owner, std::string_view language) {
    bool expected = false;
    if (!g_dialog_open.compare_exchange_strong(expected, true)) return;
    const DialogOpenFlag clear_on_return;

    const auto& texts = cache_clear_recording_refusal_texts(language);
    platform::TaskDialogConfig config;
    config.owner = owner;
    // Without the command-link flag, OK appears as an ordinary push button.
    config.flags = platform::kTdfAllowDialogCancellation | platform::kTdfPositionRelativeToWindow;
    config.window_title = utf16::from_utf8(texts.title);
    config.main_instruction = utf16::from_utf8(texts.main_instruction);
    config.content = utf16::from_utf8(texts.content);
    config.buttons = {{kRefusalOkButton, utf16::from_utf8(texts.ok)}};
    config.default_button = kRefusalOkButton;
    config.width = 360;
    (void)platform::task_dialog_indirect(config);
}

}  // namespace pyrrox::cache_clear_operation
