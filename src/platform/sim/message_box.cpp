#include "platform/message_box.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"

namespace pyrrox::platform {
namespace {

constexpr std::size_t kDialogJournalLimit = 100;

}  // namespace

Result<int> message_box(DesktopShell* shell, std::optional<std::uint64_t> owner, std::string_view text,
                        std::string_view caption, std::uint32_t style) {
    auto passage = sim::enter_plain_call("MessageBoxW", caption);
    if (!passage) return passage.failure();
    // Nobody sits at the simulated machine: the box is answered as it opens,
    // with its only button for the OK styles.
    const int answer = kIdOk;
    auto journalled = sim::update_store("dialogs", [&](nlohmann::json& dialogs) {
        auto& calls = dialogs["messageBoxes"];
        if (!calls.is_array()) calls = nlohmann::json::array();
        calls.push_back(nlohmann::json{
            {"call", "MessageBoxW"},
            {"ownerPresent", owner.has_value()},
            {"caption", std::string(caption)},
            {"text", std::string(text)},
            {"style", style},
            {"answer", answer},
            {"at", std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count()}});
        while (calls.size() > kDialogJournalLimit) calls.erase(calls.begin());
    });
    if (!journalled) return journalled.failure();
    if (shell) {
        // The box on the display does not hold up the caller: its answer is the machine's.
        (void)shell->show_message_box(MessageBoxSpec{owner, std::string(text), std::string(caption), style});
    }
    return answer;
}

}  // namespace pyrrox::platform
