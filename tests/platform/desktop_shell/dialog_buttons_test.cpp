// The words on the shell's own dialog buttons: each of the 15 interface
// languages has its own, any other code is English.
#include "platform/dialog_buttons.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

namespace pyrrox::platform {
namespace {

using ButtonWords = std::tuple<std::string, std::string, std::string, std::string, std::string>;

// Copies the five words into strings that own their text, in the order yes, no, OK, cancel, open,
// so whole languages compare by content in one step. The expected tuples below must keep that
// order.
ButtonWords button_words(std::string_view language) {
    const auto& words = dialog_button_texts(language);
    return {std::string(words.yes), std::string(words.no), std::string(words.ok), std::string(words.cancel),
            std::string(words.open)};
}

TEST(DialogButtons, EachInterfaceLanguageHasItsOwnWordsAndAnyOtherCodeEnglish) {
    EXPECT_EQ(button_words("EN"), ButtonWords("Yes", "No", "OK", "Cancel", "Open"));
    EXPECT_EQ(button_words("DE"), ButtonWords("Ja", "Nein", "OK", "Abbrechen", "Öffnen"));
    EXPECT_EQ(button_words("AR"), ButtonWords("نعم", "لا", "موافق", "إلغاء", "فتح"));
    std::set<std::string> yes_words;
    for (const char* code : {"EN", "CN", "FA", "RU", "DE", "ES", "FR", "PT", "JA", "TR", "VI", "MS", "AR", "ID", "HI"}) {
        const auto& words = dialog_button_texts(code);
        EXPECT_FALSE(words.yes.empty() || words.no.empty() || words.ok.empty() || words.cancel.empty() || words.open.empty())
            << code;
        EXPECT_NE(words.yes, words.no) << code;
        // English is left out because its word is the yardstick here: a code that quietly fell
        // back to English would pass the checks above and fail this one.
        if (std::string(code) != "EN") {
            EXPECT_NE(words.yes, "Yes") << code << " answers in English";
        }
        yes_words.insert(std::string(words.yes));
    }
    // Malay and Indonesian share their words; every other language its own.
    EXPECT_EQ(yes_words.size(), 14u);
    for (const char* other : {"de", "de-DE", "", "XX"}) EXPECT_EQ(button_words(other), button_words("EN")) << other;
}

TEST(DialogButtons, ArabicAndPersianDialogsAreMirrored) {
    for (const char* code : {"AR", "FA"}) EXPECT_TRUE(dialog_right_to_left(code)) << code;
    // The lower-case "ar" is left to right although "AR" is not, since codes match by exact case
    // here too.
    for (const char* code : {"EN", "DE", "HI", "ar", "", "XX"}) EXPECT_FALSE(dialog_right_to_left(code)) << code;
}

}  // namespace
}  // namespace pyrrox::platform
