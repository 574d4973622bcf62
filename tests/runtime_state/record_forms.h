// The table machinery the runtime-record tests share: a record's forms as
// comparable texts, and a read as the compact form of what it gave or
// "error: " and the failure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"

namespace pyrrox::runtime_state::testing_forms {

// The value form of a record, compact, or "error: " and the failure.
template <class R>
std::string value_text(const R& record) {
    auto value = record.to_value();
    return value ? json::to_compact(*value) : "error: " + value.error();
}

// A record read from the value form of `text` (a valid JSON document).
template <class R>
std::string from_value(std::string_view text) {
    auto record = R::from_value(json::Value::parse(text));
    return record ? record->serialize() : "error: " + record.error();
}

// A record read straight from a whole document `text`.
template <class R>
std::string from_text(std::string_view text) {
    auto record = R::deserialize(text);
    return record ? record->serialize() : "error: " + record.error();
}

// The compact forms of a list's records in brackets.
template <class R>
std::string list_text(const std::vector<R>& list) {
    std::string out = "[";
    for (const auto& item : list) out += (out.size() > 1 ? "," : "") + item.serialize();
    return out + "]";
}

struct ReadCase {
    std::string input;
    std::string expected;
};

template <class R>
void expect_value_reads(const std::vector<ReadCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(from_value<R>(c.input), c.expected);
    }
}

}  // namespace pyrrox::runtime_state::testing_forms
