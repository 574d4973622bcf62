#include "services/diagnostics/log_evidence/word_matcher.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

std::size_t pair_of(char a, char b) {
    return static_cast<std::size_t>(static_cast<unsigned char>(a)) << 8 | static_cast<unsigned char>(b);
}

// A plain loop: the words are short, and a call per try costs more than it.
bool holds_at(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 2; i < word.size(); ++i)
        if (text[at + i] != word[i]) return false;
    return true;
}

}  // namespace

WordMatcher::WordMatcher(std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) add(word);
}

void WordMatcher::add(std::string_view word, unsigned group) {
    pairs_.set(pair_of(word[0], word[1]));
    by_first_[static_cast<unsigned char>(word[0])].push_back({word, group});
    all_groups_ |= group;
}

bool WordMatcher::any_in(std::string_view text) const { return groups_in(text) != 0; }

unsigned WordMatcher::groups_in(std::string_view text) const {
    unsigned found = 0;
    for (std::size_t at = 0; at + 1 < text.size(); ++at) {
        if (!pairs_.test(pair_of(text[at], text[at + 1]))) continue;
        for (const Word& word : by_first_[static_cast<unsigned char>(text[at])]) {
            if ((found & word.group) || word.text[1] != text[at + 1] || !holds_at(text, at, word.text)) continue;
            found |= word.group;
            if (found == all_groups_) return found;
        }
    }
    return found;
}

}  // namespace pyrrox::diagnostic_log_evidence
