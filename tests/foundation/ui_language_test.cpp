#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "foundation/ui_language.h"
#include "support/temp_machine.h"

namespace pyrrox {
namespace {

TEST(UiLanguageFor, MapsThePrimarySubtag) {
    struct Case {
        const char* name;
        const char* code;
    };
    const Case cases[] = {
        // One row per language, in the forms Windows reports.
        {"zh-Hans-CN", "CN"}, {"fa-IR", "FA"}, {"ru-RU", "RU"}, {"de-DE", "DE"}, {"es-419", "ES"},
        {"fr-CA", "FR"},      {"pt-BR", "PT"}, {"ja-JP", "JA"}, {"tr-TR", "TR"}, {"vi-VN", "VI"},
        {"ms-MY", "MS"},      {"ar-SA", "AR"}, {"id-ID", "ID"}, {"in-ID", "ID"}, {"hi-IN", "HI"},
        {"en-US", "EN"},
        // Case and separators: ASCII letters fold, '_' counts as '-'.
        {"EN_gb", "EN"}, {"ZH_tw", "CN"}, {"De-CH", "DE"}, {"PT", "PT"}, {"ja", "JA"},
        // Anything else is English.
        {"fil-PH", "EN"},  // three-letter primary subtag
        {"deu", "EN"},
        {"zho-CN", "EN"},
        {"it-IT", "EN"},
        {"d-DE", "EN"},
        {"-de", "EN"},
        {"de DE", "EN"},
        {"", "EN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui_language_for(c.name), c.code) << "language " << c.name;
    }
}

TEST(DetectUiLanguage, FirstPreferredLanguageOfTheMachineWins) {
    testing::TempMachine machine;
    struct Case {
        nlohmann::json languages;
        const char* code;
    };
    const Case cases[] = {
        {nlohmann::json::array({"pt-BR", "de-DE"}), "PT"},
        {nlohmann::json::array({"de-DE", "pt-BR"}), "DE"},
        {nlohmann::json::array({"fil-PH", "de-DE"}), "EN"},  // an unmatched first entry does not fall through
        {nlohmann::json::array({"in-ID"}), "ID"},
        {nlohmann::json::array(), "EN"},
    };
    // Each case follows the previous one on the same machine: nothing is remembered
    // between calls.
    for (const Case& c : cases) {
        machine.set("preferredUiLanguages", c.languages);
        EXPECT_EQ(detect_ui_language(), c.code) << c.languages.dump();
    }
}

}  // namespace
}  // namespace pyrrox
