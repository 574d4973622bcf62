// The simulated TaskDialogIndirect: the fault table first, then the dialog
// host's user or the machine's scripted answer, then the journal, which shows
// every call with what it answered.
#include "platform/task_dialog.h"

#include <nlohmann/json.hpp>

#include "platform/desktop_shell.h"
#include "platform/sim/dialog_store.h"
#include "platform/sim/faults.h"
#include "vocabulary/utf16.h"

namespace pyrrox::platform {
namespace {

using nlohmann::json;

constexpr std::int32_t kEUnexpected = static_cast<std::int32_t>(0x8000FFFFu);

// A fault's status as the call's HRESULT: a Win32 error becomes
// HRESULT_FROM_WIN32, an HRESULT stays.
std::int32_t hresult_of(std::uint32_t status) {
    if (status >= 0x80000000u) return static_cast<std::int32_t>(status);
    return static_cast<std::int32_t>(0x80070000u | (status & 0xFFFFu));
}

// What the shell shows: a command link's title before the first line break,
// its note after it; a plain button keeps its whole text.
TaskDialogSpec spec_of(const TaskDialogConfig& config) {
    TaskDialogSpec spec;
    spec.owner = config.owner;
    spec.title = utf16::to_utf8(config.window_title);
    spec.main_instruction = utf16::to_utf8(config.main_instruction);
    spec.content = utf16::to_utf8(config.content);
    spec.default_button = config.default_button;
    spec.cancellable = (config.flags & kTdfAllowDialogCancellation) != 0;
    spec.width = config.width;
    const bool links = (config.flags & kTdfUseCommandLinks) != 0;
    for (const auto& button : config.buttons) {
        std::string text = utf16::to_utf8(button.text);
        const auto split = links ? text.find('\n') : std::string::npos;
        if (split == std::string::npos) {
            spec.buttons.push_back({button.id, std::move(text), ""});
        } else {
            spec.buttons.push_back({button.id, text.substr(0, split), text.substr(split + 1)});
        }
    }
    return spec;
}

std::int32_t scripted_answer() {
    auto scripted = sim::take_scripted_dialog_answer("taskDialog");
    if (!scripted) return kEUnexpected;
    if (!*scripted) return kIdCancel;
    const json& answer = **scripted;
    const std::string kind = answer.value("kind", "cancel");
    if (kind == "button") return answer.value("id", kIdCancel);
    if (kind == "fail") return hresult_of(answer.value("status", 0x80004005u));
    return kIdCancel;
}

std::int32_t answer_of(const TaskDialogConfig& config) {
    auto passage = sim::enter_call("TaskDialogIndirect", utf16::to_utf8(config.window_title));
    if (!passage) return kEUnexpected;
    if (passage->is(sim::FaultKind::Fail)) return hresult_of(passage->fault()->status);
    if (DesktopShell* host = sim::dialog_host()) {
        auto asked = host->ask_task_dialog(spec_of(config));
        if (!asked) return kTaskDialogEFail;
        if (*asked) return **asked;
    }
    return scripted_answer();
}

}  // namespace

std::int32_t task_dialog_indirect(const TaskDialogConfig& config) {
    const std::int32_t answer = answer_of(config);
    json buttons = json::array();
    for (const auto& button : config.buttons) {
        buttons.push_back({{"id", button.id}, {"text", utf16::to_utf8(button.text)}});
    }
    auto journalled = sim::journal_dialog("taskDialogs", json{{"call", "TaskDialogIndirect"},
                                                              {"ownerPresent", config.owner.has_value()},
                                                              {"flags", config.flags},
                                                              {"commonButtons", config.common_buttons},
                                                              {"title", utf16::to_utf8(config.window_title)},
                                                              {"mainInstruction", utf16::to_utf8(config.main_instruction)},
                                                              {"content", utf16::to_utf8(config.content)},
                                                              {"buttons", buttons},
                                                              {"defaultButton", config.default_button},
                                                              {"width", config.width},
                                                              {"answer", answer}});
    if (!journalled) return kEUnexpected;
    return answer;
}

}  // namespace pyrrox::platform
