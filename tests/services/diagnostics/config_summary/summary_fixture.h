// What the configuration summary tests share: JSON from text, and a check that
// a summary holds the expected members (compared by kind, 53 is not 53.0).
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "foundation/json/text_reader.h"
#include "services/diagnostics/model/json_equal.h"

namespace pyrrox::diagnostic_config_summary::testing {

inline json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << (value ? "" : value.failure().text()) << "\n" << text;
    return value ? *value : json::Value();
}

// Every member of `expected` is in `actual` with an equal value (JSON pointer
// keys such as "/routing/ruleCount" reach into nested objects).
inline void expect_members(const json::Value& actual, const json::Value& expected, const std::string& what) {
    for (const auto& [key, value] : expected.items()) {
        const json::Value::json_pointer at(key.starts_with("/") ? key : "/" + key);
        if (!actual.contains(at)) {
            ADD_FAILURE() << what << ": no " << key << " in " << actual.dump();
            continue;
        }
        EXPECT_TRUE(diagnostic_model::json_equal(actual.at(at), value))
            << what << ": " << key << " is " << actual.at(at).dump() << ", expected " << value.dump();
    }
}

}  // namespace pyrrox::diagnostic_config_summary::testing
