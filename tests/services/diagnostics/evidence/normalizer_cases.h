// What the normaliser tests share: values from JSON text, kind-strict
// comparison of a result's keys and fields, and the nesting of a result.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json/text_reader.h"
#include "foundation/json/value.h"
#include "services/diagnostics/model/json_equal.h"

namespace pyrrox::diagnostic_evidence::cases {

using json::Value;

inline Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
}

inline std::set<std::string> keys_of(const Value& object) {
    std::set<std::string> keys;
    if (object.is_object()) {
        for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
    }
    return keys;
}

inline const char* const kMarker = R"({"observationLimited":true,"reason":"unsupported_collection_type","redacted":true})";

// `actual` has exactly the keys of `shape`, and every member of `fields`
// equals its own, kind for kind (5 is not 5.0).
inline void expect_fields(const Value& actual, const Value& shape, const Value& fields, const std::string& context) {
    EXPECT_EQ(keys_of(actual), keys_of(shape)) << context << "\n" << actual.dump();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        auto found = actual.find(it.key());
        ASSERT_NE(found, actual.end()) << context << ": no " << it.key();
        EXPECT_TRUE(diagnostic_model::json_equal(*found, it.value()))
            << context << ": " << it.key() << " is " << found->dump() << ", expected " << it.value().dump();
    }
}

inline void expect_same(const Value& actual, const Value& expected, const std::string& context) {
    EXPECT_TRUE(diagnostic_model::json_equal(actual, expected))
        << context << "\n  got      " << actual.dump() << "\n  expected " << expected.dump();
}

// How many levels of arrays and objects the value stands on (a scalar: 0),
// without recursion.
inline int nesting_of(const Value& value) {
    int deepest = 0;
    std::vector<std::pair<const Value*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [v, above] = pending.back();
        pending.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, above + 1);
        for (const Value& member : *v) pending.emplace_back(&member, above + 1);
    }
    return deepest;
}

}  // namespace pyrrox::diagnostic_evidence::cases
