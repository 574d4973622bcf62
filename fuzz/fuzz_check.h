// What every fuzz target shares: a check that stops the run with a message
// (libFuzzer keeps the input that made it fail), and the round-trip checks of
// records written then read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/json/text_reader.h"
#include "foundation/json/value.h"
#include "foundation/json/writer.h"

namespace pyrrox::fuzz {

inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The first byte picks a reader; the rest is its input.
struct Selected {
    unsigned choice = 0;
    std::string_view text;
};
inline Selected select(const std::uint8_t* data, std::size_t size, unsigned choices) {
    if (size == 0) return {0, {}};
    return {static_cast<unsigned>(data[0] % choices), as_text(data + 1, size - 1)};
}

// The text reader skips an unknown member without decoding its strings or
// numbers or counting its nesting, so bytes that are not UTF-8, escapes of
// lone surrogates, numbers beyond a double and nesting beyond the limit there
// reach only the value parser: the one way the readers may differ on what
// they accept.
inline bool refused_only_in_skipped_members(const json::ReadFailure& failure) {
    for (std::string_view decoding :
         {json::syntax::kInvalidCodePoint, json::syntax::kLoneSurrogate, json::syntax::kUnexpectedEndOfHexEscape,
          json::syntax::kNumberOutOfRange, json::syntax::kRecursionLimit}) {
        if (failure.message.starts_with(decoding)) return true;
    }
    return false;
}

// For records whose reader fills an absent member with the time of reading:
// makes `read` carry `reference`'s time before the two are compared.
struct NoTimeOfReading {
    template <class R>
    void operator()(R&, const R&) const {}
};

// A record type with the usual forms (deserialize, from_value, serialize,
// serialize_pretty): the text reader and the value reader agree on what they
// accept, and what is written reads back as the same record.
template <class R, class SameTime = NoTimeOfReading>
void check_record_forms(std::string_view text, SameTime same_time = {}) {
    auto by_text = R::deserialize(text);
    auto parsed = json::parse(text);
    if (by_text) {
        if (!parsed) {
            require(refused_only_in_skipped_members(parsed.failure()),
                    "a record the text reader accepts is valid JSON");
        } else {
            auto by_value = R::from_value(*parsed);
            require(static_cast<bool>(by_value), "the value reader accepts what the text reader accepts");
            same_time(*by_value, *by_text);
            require(by_value->serialize() == by_text->serialize(), "both readers read the same record");
        }
        const std::string compact = by_text->serialize();
        auto again = R::deserialize(compact);
        require(static_cast<bool>(again), "the compact form reads back");
        require(again->serialize() == compact, "the compact form reads back as the same record");
        auto pretty = R::deserialize(by_text->serialize_pretty());
        require(static_cast<bool>(pretty), "the file layout reads back");
        require(pretty->serialize() == compact, "the file layout reads back as the same record");
    } else if (parsed) {
        // A value keeps one member per key, so repeated keys are seen only by
        // the text reader: compare on the value's own text.
        if (auto by_value = R::from_value(*parsed)) {
            auto rewritten = R::deserialize(json::to_compact(*parsed));
            require(static_cast<bool>(rewritten), "the text reader accepts what the value reader accepts");
            same_time(*rewritten, *by_value);
            require(rewritten->serialize() == by_value->serialize(), "both readers read the same record");
        }
    }
}

}  // namespace pyrrox::fuzz
