// The words on the buttons of the dialogs the desktop shell draws itself (the
// message boxes and the file dialog), in the client's interface language: a
// Windows box speaks the user's display language, and the client's language is
// that one unless the person chose another.
#pragma once

#include <string_view>

namespace pyrrox::platform {

struct DialogButtonTexts {
    std::string_view yes;
    std::string_view no;
    std::string_view ok;
    std::string_view cancel;
    std::string_view open;
};

// The texts of a UI language code ("DE", compared exactly); English for any other.
const DialogButtonTexts& dialog_button_texts(std::string_view language);

// Whether a UI language code is written right to left ("AR", "FA"): its
// dialogs are laid out mirrored, their buttons in the order that language reads.
bool dialog_right_to_left(std::string_view language);

}  // namespace pyrrox::platform
