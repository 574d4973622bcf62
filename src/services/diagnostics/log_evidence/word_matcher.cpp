#include "services/diagnostics/log_evidence/word_matcher.h"

#include <algorithm>

namespace pyrrox::diagnostic_log_evidence {

namespace {

std::uint32_t pair_of(char a, char b) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 8 | static_cast<unsigned char>(b);
}

std::uint32_t pair_of(std::string_view word) { return pair_of(word[0], word[1]); }

// A plain loop: the words are short, and a call per try costs more than it.
bool holds_at(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 2; i < word.size(); ++i)
        if (text[at + i] != word[i]) return false;
    return true;
}

std::size_t slot_of(std::uint32_t pair, std::size_t slots) { return (pair * 40503u) & (slots - 1); }

}  // namespace

WordMatcher::WordMatcher(std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) add(word);
}

void WordMatcher::add(std::string_view word, unsigned group) {
    pairs_.set(pair_of(word));
    // After the last word of the same pair: words of one pair keep the order
    // they were added in.
    const auto place = std::upper_bound(words_.begin(), words_.end(), pair_of(word),
                                        [](std::uint32_t pair, const Word& w) { return pair < pair_of(w.text); });
    words_.insert(place, {word, group});
    all_groups_ |= group;
    rebuild_buckets();
}

// An open-addressed table of the pairs, four slots or more per pair, so that
// a probe seldom goes past its first slot.
void WordMatcher::rebuild_buckets() {
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < words_.size(); ++i)
        if (i == 0 || pair_of(words_[i].text) != pair_of(words_[i - 1].text)) ++pairs;
    std::size_t slots = 16;
    while (slots < pairs * 4) slots *= 2;
    buckets_.assign(slots, Bucket{});
    for (std::size_t i = 0; i < words_.size();) {
        const std::uint32_t pair = pair_of(words_[i].text);
        std::size_t end = i;
        while (end < words_.size() && pair_of(words_[end].text) == pair) ++end;
        std::size_t slot = slot_of(pair, slots);
        while (buckets_[slot].used) slot = (slot + 1) & (slots - 1);
        buckets_[slot] = {pair, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(end), true};
        i = end;
    }
}

const WordMatcher::Bucket& WordMatcher::bucket_of(std::uint32_t pair) const {
    // Only asked for a pair some word begins with, so the probe ends at it.
    std::size_t slot = slot_of(pair, buckets_.size());
    while (buckets_[slot].pair != pair || !buckets_[slot].used) slot = (slot + 1) & (buckets_.size() - 1);
    return buckets_[slot];
}

bool WordMatcher::any_in(std::string_view text) const { return groups_in(text) != 0; }

unsigned WordMatcher::groups_in(std::string_view text) const {
    unsigned found = 0;
    for (std::size_t at = 0; at + 1 < text.size(); ++at) {
        const std::uint32_t pair = pair_of(text[at], text[at + 1]);
        if (!pairs_.test(pair)) continue;
        const Bucket& bucket = bucket_of(pair);
        for (std::uint32_t i = bucket.begin; i < bucket.end; ++i) {
            const Word& word = words_[i];
            if ((found & word.group) || !holds_at(text, at, word.text)) continue;
            found |= word.group;
            if (found == all_groups_) return found;
        }
    }
    return found;
}

}  // namespace pyrrox::diagnostic_log_evidence
