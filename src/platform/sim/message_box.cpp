/*
 * Keeps scripted dialog answers and a record of dialog calls in one store, and answers message
 * boxes from it. dialog_change turns command words into a deferred change that queues an answer
 * under its kind, and take_scripted_dialog_answer later removes the oldest one of that kind.
 * message_box passes the fault check, gets an answer, journals the call and only then shows a box
 * nobody waits on. A Yes/No box asks the shell first and falls back to the queue.
 */
#include "platform/message_box.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/sim/dialog_store.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "vocabulary/text.h"

namespace pyrrox::platform {
namespace sim {
namespace {

// The limit holds for each journal list by itself: the 101st entry of a list pushes out its oldest
// one.
constexpr std::size_t kDialogJournalLimit = 100;
constexpr const char* kDialogStore = "dialogs";

// Writers call this before indexing by key, because a string key on an array or a plain value
// makes nlohmann::json throw. A store of the wrong type starts over; journal lists in a proper
// object are kept.
void normalise_dialogs(nlohmann::json& store) {
    if (!store.is_object()) store = nlohmann::json::object();
    if (!store["answers"].is_object()) store["answers"] = nlohmann::json::object();
}

// Nothing is written until the returned function runs, so both arguments move into the closure.
// Answers go to the back and are taken from the front, hence used in the order queued.
MachineChange queue_dialog_answer(std::string kind, nlohmann::json answer) {
    return [kind = std::move(kind), answer = std::move(answer)]() -> Result<void> {
        auto written = update_store(kDialogStore, [&](nlohmann::json& store) {
            normalise_dialogs(store);
            auto& queue = store["answers"][kind];
            if (!queue.is_array()) queue = nlohmann::json::array();
            queue.push_back(answer);
        });
        if (!written) return written.failure();
        return success();
    };
}

// Takes decimal or 0x-prefixed hex from 1 to 0xFFFFFFFF. Ten characters are enough for both
// "4294967295" and "0xFFFFFFFF".
std::optional<std::uint32_t> parse_dialog_hresult(const std::string& text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    try {
        std::size_t used = 0;
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const unsigned long value = std::stoul(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
        // The count of used characters excludes the prefix. For "12ab" stoul stops after 2 of 4
        // characters, so the text is refused instead of read as 12.
        if (used != (hex ? text.size() - 2 : text.size()) || value == 0 || value > 0xFFFFFFFFul) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    } catch (...) {
        // stoul throws when it finds no digits, as in "0xzz", or when the value does not fit.
        return std::nullopt;
    }
}

// answer task-dialog <button id>|cancel|fail <HRESULT>: the id as a positive
// decimal; the HRESULT a failure (negative as a 32-bit value).
std::optional<MachineChange> task_dialog_change(const std::vector<std::string>& args) {
    if (args.size() == 3 && args[2] == "cancel") return queue_dialog_answer("taskDialog", {{"kind", "cancel"}});
    if (args.size() == 4 && args[2] == "fail") {
        auto status = parse_dialog_hresult(args[3]);
        // The top bit must be set: 0x80004005 passes, 0x1 does not.
        if (!status || *status < 0x80000000u) return std::nullopt;
        return queue_dialog_answer("taskDialog", {{"kind", "fail"}, {"status", *status}});
    }
    // Nine digits keep stoi within int: the largest is 999999999, below 2147483647. Barring a
    // leading zero also bars the id 0.
    if (args.size() != 3 || args[2].empty() || args[2].size() > 9) return std::nullopt;
    if (args[2].find_first_not_of("0123456789") != std::string::npos || args[2][0] == '0') return std::nullopt;
    return queue_dialog_answer("taskDialog", {{"kind", "button"}, {"id", std::stoi(args[2])}});
}

}  // namespace

std::optional<MachineChange> dialog_change(const std::vector<std::string>& args) {
    if (args.size() == 2 && args[0] == "answers" && args[1] == "clear") {
        return MachineChange([]() -> Result<void> {
            auto written = update_store(kDialogStore, [](nlohmann::json& store) {
                normalise_dialogs(store);
                // Only the queued answers go; the journal lists stay.
                store["answers"] = nlohmann::json::object();
            });
            if (!written) return written.failure();
            return success();
        });
    }
    if (args.size() < 3 || args[0] != "answer") return std::nullopt;
    if (args[1] == "message-box" && args.size() == 3 && (args[2] == "yes" || args[2] == "no" || args[2] == "fail")) {
        // Message box answers are bare strings, which waited_answer compares directly; the other
        // kinds are objects with a "kind".
        return queue_dialog_answer("messageBox", args[2]);
    }
    if (args[1] == "task-dialog") return task_dialog_change(args);
    if (args[1] != "file-open") return std::nullopt;
    if (args.size() == 3 && args[2] == "cancel") return queue_dialog_answer("fileOpen", {{"kind", "cancel"}});
    if (args.size() == 4 && args[2] == "fail") {
        auto status = parse_dialog_hresult(args[3]);
        if (!status) return std::nullopt;
        return queue_dialog_answer("fileOpen", {{"kind", "fail"}, {"status", *status}});
    }
    if (args.size() == 4 && args[2] == "--units") {
        // The decoded bytes serve only as a check, as the text itself is queued. Four bytes pass,
        // three are refused.
        auto bytes = text::parse_hex(args[3]);
        if (!bytes || bytes->empty() || bytes->size() % 2 != 0) return std::nullopt;
        return queue_dialog_answer("fileOpen", {{"kind", "units"}, {"units", args[3]}});
    }
    // Without the last test, an option lacking its value would be queued as a path called
    // "--units".
    if (args.size() == 3 && !args[2].empty() && args[2] != "--units") {
        return queue_dialog_answer("fileOpen", {{"kind", "path"}, {"path", args[2]}});
    }
    return std::nullopt;
}

// A failure means the store could not be updated, an empty optional that nothing was queued. An
// answer that is returned has left the queue.
Result<std::optional<nlohmann::json>> take_scripted_dialog_answer(const std::string& kind) {
    std::optional<nlohmann::json> taken;
    auto written = update_store_if(kDialogStore, [&](nlohmann::json& store) {
        if (!store.is_object() || !store.contains("answers") || !store["answers"].is_object()) return false;
        auto found = store["answers"].find(kind);
        if (found == store["answers"].end() || !found->is_array() || found->empty()) return false;
        taken = found->front();
        found->erase(found->begin());
        return true;
    });
    if (!written) return written.failure();
    return taken;
}

// The list must not be "answers": that object would be replaced by an array and the queued answers
// lost.
Result<void> journal_dialog(const std::string& list, nlohmann::json entry) {
    entry["at"] = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    auto written = update_store(kDialogStore, [&](nlohmann::json& store) {
        normalise_dialogs(store);
        auto& calls = store[list];
        if (!calls.is_array()) calls = nlohmann::json::array();
        calls.push_back(entry);
        while (calls.size() > kDialogJournalLimit) calls.erase(calls.begin());
    });
    if (!written) return written.failure();
    return success();
}

}  // namespace sim

namespace {

// The answer of a box that waits: the user's through the shell when it has
// someone to ask, else the machine's next scripted one ("no" when none).
Result<int> waited_answer(DesktopShell* shell, const MessageBoxSpec& box) {
    if (shell) {
        // An empty optional inside a successful result means the shell had nobody to ask, so the
        // scripted queue decides.
        auto asked = shell->ask_message_box(box);
        if (!asked) return asked.failure();
        if (*asked) return **asked;
    }
    auto scripted = sim::take_scripted_dialog_answer("messageBox");
    if (!scripted) return scripted.failure();
    if (!*scripted || **scripted == "no") return kIdNo;
    if (**scripted == "yes") return kIdYes;
    return fail("MessageBoxW failed (a scripted failure)");
}

}  // namespace

Result<int> message_box(DesktopShell* shell, std::optional<std::uint64_t> owner, std::string_view text,
                        std::string_view caption, std::uint32_t style) {
    auto passage = sim::enter_plain_call("MessageBoxW", caption);
    if (!passage) return passage.failure();
    MessageBoxSpec box{owner, std::string(text), std::string(caption), style};
    // The low four bits of a Win32 style select the buttons, so icon flags do not matter: 0x24 &
    // 0x0F is 4, MB_YESNO.
    const bool waits = (style & 0x0Fu) == kMbYesNo;
    // Nobody sits at the simulated machine: an OK box is answered as it opens.
    Result<int> answer = waits ? waited_answer(shell, box) : Result<int>(kIdOk);
    // Journalled before the answer is checked, so a failed box is recorded too, with answer 0.
    auto journalled = sim::journal_dialog("messageBoxes", nlohmann::json{{"call", "MessageBoxW"},
                                                                         {"ownerPresent", owner.has_value()},
                                                                         {"caption", box.caption},
                                                                         {"text", box.text},
                                                                         {"style", style},
                                                                         {"answer", answer ? *answer : 0}});
    if (!journalled) return journalled.failure();
    if (!answer) return answer;
    if (shell && !waits) {
        // The box on the display does not hold up the caller: its answer is the machine's.
        (void)shell->show_message_box(box);
    }
    return answer;
}

}  // namespace pyrrox::platform
