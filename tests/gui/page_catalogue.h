// The page's own texts, read from its language packs, so that a test reads
// the screen in the person's language.
#pragma once

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "support/build_paths.h"

namespace pyrrox::testing {

// A text of the page's catalogue in `code`, placeholders filled.
class Catalogue {
public:
    explicit Catalogue(const std::string& code) {
        std::ifstream in(source_dir() / "frontend" / "src" / "i18n" / "packs" / (code + ".json"));
        pack_ = nlohmann::json::parse(in);
    }
    std::string operator()(const std::string& key, const std::map<std::string, std::string>& values = {}) const {
        std::string text = pack_.at(key).get<std::string>();
        for (const auto& [name, value] : values) {
            for (auto at = text.find("{" + name + "}"); at != std::string::npos; at = text.find("{" + name + "}"))
                text.replace(at, name.size() + 2, value);
        }
        return text;
    }
    // The form `category` of a plural text, "#" as `count`.
    std::string plural(const std::string& key, const std::string& category, int count) const {
        const std::string text = pack_.at(key).get<std::string>();
        std::smatch form;
        const std::regex pattern("[{ ]" + category + " \\{([^{}]*)\\}");
        if (!std::regex_search(text, form, pattern)) return "<no " + category + " form in " + key + ">";
        std::string chosen = form[1];
        for (auto at = chosen.find('#'); at != std::string::npos; at = chosen.find('#')) chosen.replace(at, 1, std::to_string(count));
        return chosen;
    }

private:
    nlohmann::json pack_;
};

}  // namespace pyrrox::testing
