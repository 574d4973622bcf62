/*
 * Walks a JSON tree recursively and builds a cleaned copy, deciding for each object member by its
 * key before looking at its value. Keys are judged in two ways: lower-cased as a whole for
 * substrings and endings, and split into words so that "node" counts only beside certain
 * neighbours. The first matching rule wins, in the order secret key, node list, node name, and
 * whatever is left is walked further down. No state is kept between calls, and the helpers need no
 * set-up.
 */
#include "services/recording/redaction/json_secret_redaction.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "services/recording/redaction/free_text_redaction.h"
#include "services/recording/redaction/proxy_url_redaction.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_redaction {
namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Byte by byte: every byte of a multi-byte UTF-8 character is outside ASCII,
// so it separates words and is neither a letter nor a digit, exactly as the
// whole character would be.
std::vector<std::string> key_words(std::string_view key) {
    std::vector<std::string> words;
    std::string word;
    auto end_word = [&] {
        if (!word.empty()) words.push_back(std::move(word));
        // A moved-from string has an unspecified content, so it is emptied before the next word
        // starts.
        word.clear();
    };
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (!is_lower(c) && !is_upper(c) && !is_digit(c)) {
            end_word();
            continue;
        }
        // A capital starts a new word after a lower-case letter or digit, or as the last capital
        // of a run before a lower-case letter: "HTTPNodeId" gives http, node, id, while
        // "lastNodeID" keeps its end together as id. A digit never starts a word, so "node2" is
        // one word and not "node".
        if (is_upper(c) && !word.empty() && i > 0) {
            const char before = key[i - 1];
            const bool next_lower = i + 1 < key.size() && is_lower(key[i + 1]);
            if (is_lower(before) || is_digit(before) || (is_upper(before) && next_lower)) end_word();
        }
        word += is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
    }
    end_word();
    return words;
}

constexpr std::array<std::string_view, 11> kSecretParts = {
    "token", "secret", "auth", "password", "deviceid", "device_id", "devicetoken", "serverhost", "server_host",
    "connecthost", "effectivehost"};

bool is_secret_key(std::string_view key) {
    // Takes the key in its original case, since lower-casing it first would erase the capitals
    // that `key_words` splits at.
    if (is_node_reference_key(key)) return true;
    const std::string k = text::ascii_lower(key);
    for (std::string_view part : kSecretParts) {
        // Matches anywhere in the key, so "tokenCount" and "author" (through "auth") count as
        // secret too.
        if (k.find(part) != std::string::npos) return true;
    }
    // "sni" must be the whole key, so "sniffing" does not match; the endings take "shareUrl" but
    // not "urlCount".
    return k == "sni" || k.ends_with("url") || k.ends_with("uuid");
}

// A node list already reduced to its count: left as it is, so that a second
// pass (manual diagnostics redacts when it builds an event and again when it
// writes it) keeps the count instead of turning it into 0.
bool is_node_count_summary(const json::Value& value) {
    if (!value.is_object() || value.size() != 1) return false;
    const auto count = value.find("redactedNodeCount");
    if (count == value.end()) return false;
    // A non-negative count may be held as a signed or an unsigned integer, and both pass. A
    // negative or fractional one is no summary.
    return count->is_number_unsigned() || (count->is_number_integer() && count->get<std::int64_t>() >= 0);
}

}  // namespace

bool is_node_id_key(std::string_view key) {
    const std::string lower = text::ascii_lower(key);
    // Without a capital or separator between the parts, "NODEID" is one word to the split below,
    // so the whole key is compared first.
    if (lower == "nodeid" || lower == "nodeids") return true;
    const std::vector<std::string> words = key_words(key);
    // Written as `i + 1 < size` because `size() - 1` would wrap round for a key without words.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] != "node" || (words[i + 1] != "id" && words[i + 1] != "ids")) continue;
        // "selectedNodeIdPresent" only tells whether an id exists, so its value stays readable;
        // the search goes on in case a later pair matches.
        if (i + 2 < words.size() && words[i + 2] == "present") continue;
        return true;
    }
    return false;
}

namespace {

constexpr std::array<std::string_view, 13> kNodeQualifiers = {"active",  "selected", "current",  "previous", "prev",
                                                             "next",    "pending",  "fallback", "target",   "last",
                                                             "old",     "new",      "requested"};

}  // namespace

bool is_node_reference_key(std::string_view key) {
    if (is_node_id_key(key)) return true;
    const std::vector<std::string> words = key_words(key);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "node") continue;
        if (i + 1 < words.size() && (words[i + 1] == "before" || words[i + 1] == "after")) return true;
        // "node" has to end the key here: "selectedNode" matches, "selectedNodeCount" does not,
        // and neither does a bare "node", whose members are then cleaned one by one.
        if (i + 1 == words.size() && i > 0 &&
            std::find(kNodeQualifiers.begin(), kNodeQualifiers.end(), words[i - 1]) != kNodeQualifiers.end()) {
            return true;
        }
    }
    return false;
}

bool is_node_name_key(std::string_view key) {
    const std::vector<std::string> words = key_words(key);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "node" && words[i + 1] == "name") return true;
    }
    return false;
}

json::Value redact_json_secrets(const json::Value& value) {
    if (value.is_string()) return redact_proxy_urls(value.get_ref<const std::string&>());
    if (value.is_array()) {
        json::Value out = json::Value::array();
        for (const auto& element : value) out.push_back(redact_json_secrets(element));
        return out;
    }
    // Numbers, booleans and null carry no text and are copied as they are.
    if (!value.is_object()) return value;
    json::Value out = json::Value::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        const json::Value& member = it.value();
        // Tested first, so a key that also fits a later rule loses its whole value: "nodeNameUrl"
        // holds "[REDACTED]", not a cleaned name. The replacement is a string even where a number
        // or an object stood.
        if (is_secret_key(key)) {
            out[key] = std::string(kRedactedSecret);
        } else if (text::ascii_lower(key) == "nodes") {
            // An array of three nodes becomes {"redactedNodeCount": 3}; null or any object other
            // than a finished summary becomes 0.
            out[key] = is_node_count_summary(member)
                           ? member
                           : json::Value{{"redactedNodeCount", member.is_array() ? member.size() : std::size_t{0}}};
        } else if (member.is_string() && is_node_name_key(key)) {
            // Passing false selects the default mode, which also removes host words from the name.
            out[key] = redact_node_name(member.get_ref<const std::string&>(), false);
        } else {
            out[key] = redact_json_secrets(member);
        }
    }
    return out;
}

}  // namespace pyrrox::diagnostic_redaction
