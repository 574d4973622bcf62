// Whether a text holds any of a fixed set of words, in one pass over the text
// as a multi-pattern search does: only where the two bytes at a position begin
// one of the words are the words of that pair compared. For the scan of a
// capture, whose tests run on every line of an 8 MiB window. Linear in the
// text times the words of one pair.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace pyrrox::diagnostic_log_evidence {

class WordMatcher {
public:
    // Every word at least two bytes long, compared as given (the caller's
    // lower-cased text against lower-case words).
    WordMatcher(std::initializer_list<std::string_view> words);
    template <std::size_t N>
    explicit WordMatcher(const std::array<std::string_view, N>& words) {
        for (std::string_view word : words) add(word);
    }

    bool any_in(std::string_view text) const;

    // Words in groups: which groups (bits) have a word in the text, in one pass.
    WordMatcher() = default;
    void add(std::string_view word, unsigned group);
    unsigned groups_in(std::string_view text) const;

private:
    struct Word {
        std::string_view text;
        unsigned group;
    };
    // The words of one pair of first bytes: words_[begin, end).
    struct Bucket {
        std::uint32_t pair = 0;
        std::uint32_t begin = 0, end = 0;
        bool used = false;
    };
    void add(std::string_view word) { add(word, 1); }
    const Bucket& bucket_of(std::uint32_t pair) const;
    void rebuild_buckets();

    std::bitset<65536> pairs_;
    std::vector<Word> words_;  // ordered by pair, then in the order added
    std::vector<Bucket> buckets_;
    unsigned all_groups_ = 0;
};

}  // namespace pyrrox::diagnostic_log_evidence
