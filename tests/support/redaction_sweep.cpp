/*
 * Searches files and JSON values for forbidden texts and returns the label and place of what it
 * found. sweep_files looks at a file's raw bytes first, then parses them as JSON and hands the
 * result to sweep_json, which recurses through walk, so a text behind an escape still matches.
 * Both passes decide a match in holds, and the label ties them together. The functions at the end
 * build lists of texts to pass in.
 */
#include "support/redaction_sweep.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <utility>

namespace pyrrox::testing {
namespace {

namespace fs = std::filesystem;

// The lambda takes unsigned char because std::tolower is undefined for a negative char, which a
// byte above 127 becomes where char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// An empty text matches nothing; find would otherwise report it at position 0 of every haystack.
bool holds(const std::string& haystack, const ForbiddenText& needle) {
    if (needle.text.empty()) return false;
    if (!needle.any_case) return haystack.find(needle.text) != std::string::npos;
    return lower(haystack).find(lower(needle.text)) != std::string::npos;
}

// The JSON pointer's escapes of one key ("~" and "/").
std::string pointer_token(const std::string& key) {
    // Built in one pass over the key, so the "~" of an added escape is not escaped again: "a/b~c"
    // becomes "a~1b~0c".
    std::string token;
    for (char c : key) {
        if (c == '~') token += "~0";
        else if (c == '/') token += "~1";
        else token += c;
    }
    return token;
}

// Goes depth first, the pointer growing by one token per level. A key and its value share a
// pointer and are told apart by " (key)". Numbers, booleans and null are passed over.
void walk(const std::string& where, const std::string& pointer, const nlohmann::json& value,
          const std::vector<ForbiddenText>& forbidden, std::vector<SweepFinding>& findings) {
    const auto check = [&](const std::string& text, const std::string& at) {
        for (const auto& needle : forbidden) {
            if (holds(text, needle)) findings.push_back({where + " " + (at.empty() ? "/" : at), needle.label});
        }
    };
    if (value.is_string()) {
        check(value.get<std::string>(), pointer);
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            const std::string at = pointer + "/" + pointer_token(key);
            check(key, at + " (key)");
            walk(where, at, item, forbidden, findings);
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) walk(where, pointer + "/" + std::to_string(i), value[i], forbidden, findings);
    }
}

}  // namespace

std::vector<SweepFinding> sweep_json(const std::string& where, const nlohmann::json& value,
                                     const std::vector<ForbiddenText>& forbidden) {
    std::vector<SweepFinding> findings;
    walk(where, "", value, forbidden, findings);
    return findings;
}

SweepResult sweep_files(const std::vector<fs::path>& folders, const std::vector<ForbiddenText>& forbidden) {
    SweepResult result;
    const auto sweep_file = [&](const fs::path& path) {
        result.files.push_back(path);
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::set<std::string> found;
        for (const auto& needle : forbidden) {
            if (holds(bytes, needle)) {
                result.findings.push_back({path.string(), needle.label});
                found.insert(needle.label);
            }
        }
        // A text only an escape hides ("\u0076less://") is found in the
        // decoded strings: of the whole file when it is one JSON document,
        // else of each line that is one (JSON Lines).
        const auto add_decoded = [&](const std::string& where, const std::string& text) {
            // With false as the last argument a parse error gives a discarded value instead of an
            // exception; plain text is ordinary input here.
            const auto parsed = nlohmann::json::parse(text, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_structured()) return false;
            for (auto& finding : sweep_json(where, parsed, forbidden)) {
                // insert tells whether the label is new, so a text already found in the raw bytes
                // or in an earlier line is not listed again for this file.
                if (found.insert(finding.label).second) result.findings.push_back(std::move(finding));
            }
            return true;
        };
        if (add_decoded(path.string(), bytes)) return;
        std::istringstream lines(bytes);
        std::string line;
        for (int number = 1; std::getline(lines, line); ++number) {
            add_decoded(path.string() + " line " + std::to_string(number), line);
        }
    };
    for (const auto& folder : folders) {
        std::error_code error;
        // is_regular_file follows links, so the link has to be ruled out first.
        if (!fs::is_symlink(folder, error) && fs::is_regular_file(folder, error)) {
            sweep_file(folder);
            continue;
        }
        if (!fs::is_directory(folder, error)) continue;
        // By default this iterator does not descend into linked directories; links to files are
        // skipped in the body.
        for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (it->is_symlink(error) || !it->is_regular_file(error)) continue;
            sweep_file(it->path());
        }
    }
    // Directory iteration has no fixed order, so the files are sorted to be comparable. Findings
    // stay in the order of the sweep.
    std::sort(result.files.begin(), result.files.end());
    return result;
}

std::vector<ForbiddenText> uuid_forms(const std::string& label, const std::string& uuid) {
    std::string bare;
    for (char c : uuid) {
        if (c != '-') bare += c;
    }
    return {{label, uuid, true}, {label + " without dashes", bare, true}};
}

std::vector<ForbiddenText> share_link_forms() {
    std::vector<ForbiddenText> forms;
    for (const char* scheme : {"vless", "vmess", "trojan", "ss", "ssr", "hysteria", "hysteria2", "tuic"}) {
        forms.push_back({std::string("a ") + scheme + " share link", std::string(scheme) + "://", true});
        forms.push_back({std::string("a ") + scheme + " share link percent-encoded", std::string(scheme) + "%3a%2f%2f", true});
        forms.push_back({std::string("a ") + scheme + " share link percent-encoded twice",
                         std::string(scheme) + "%253a%252f%252f", true});
    }
    return forms;
}

// An address in brackets matches both forms and gives two findings, the bare label first.
std::vector<ForbiddenText> address_forms(const std::string& label, const std::string& address) {
    return {{label, address, true}, {label + " in brackets", "[" + address + "]", true}};
}

std::string describe_findings(const std::vector<SweepFinding>& findings) {
    std::string text;
    for (const auto& finding : findings) text += finding.label + " in " + finding.where + "\n";
    return text;
}

}  // namespace pyrrox::testing
