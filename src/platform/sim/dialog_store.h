// The simulated machine's dialogs (dialogs.json): the journal of message boxes
// and file dialogs, and the answers a test scripted for them. Nobody sits at
// the machine, so a dialog that waits for a user takes the next scripted
// answer of its kind, in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop_shell.h"
#include "platform/sim/machine_changes.h"
#include "vocabulary/result.h"

namespace pyrrox::platform::sim {

// The words after "dialog": answer message-box yes|no|fail; answer file-open
// <Windows path>|cancel; answer file-open fail <HRESULT, decimal or 0x hex>;
// answer file-open --units <hex of UTF-16LE units> (a path that need not be
// valid UTF-16); answer task-dialog <button id>|cancel|fail <negative HRESULT,
// decimal or 0x hex>; answers clear. Nothing when they are not one of them.
std::optional<MachineChange> dialog_change(const std::vector<std::string>& args);

// Takes the oldest scripted answer of a kind ("messageBox", "fileOpen",
// "taskDialog"), none when none is queued.
Result<std::optional<nlohmann::json>> take_scripted_dialog_answer(const std::string& kind);

// Appends an entry to one of the journal's lists ("messageBoxes",
// "fileDialogs", "taskDialogs"), keeping the last 100, with the time in ms.
Result<void> journal_dialog(const std::string& list, nlohmann::json entry);

// The desktop shell that puts this process's dialogs on the display
// (`com::set_dialog_host`); null when there is none.
DesktopShell* dialog_host();

}  // namespace pyrrox::platform::sim
