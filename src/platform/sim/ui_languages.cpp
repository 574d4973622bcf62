#include "platform/ui_languages.h"

#include "vocabulary/utf16.h"
#include "platform/sim/machine_store.h"

namespace pyrrox::platform {

Result<std::u16string> get_user_preferred_ui_languages() {
    auto machine = sim::read_store("machine");
    if (!machine) return machine.failure();
    std::u16string buffer;
    const auto& languages = machine->value("preferredUiLanguages", nlohmann::json::array());
    for (const auto& language : languages) {
        if (!language.is_string()) continue;
        buffer += utf16::from_utf8(language.get<std::string>());
        buffer += u'\0';
    }
    buffer += u'\0';
    return buffer;
}

}  // namespace pyrrox::platform
