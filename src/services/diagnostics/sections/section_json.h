// The small JSON shapes the sections' details share: a copy of the value a
// key path reaches, lists as arrays, a boolean or text member or null, and an
// optional value or null.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/evaluation/rule_coverage.h"
#include "services/diagnostics/lookups/members.h"

namespace pyrrox::diagnostic_sections {

// A copy of the value reached through objects holding each key in turn; null
// at a miss.
inline json::Value copy_at_path(const json::Value& value, std::initializer_list<std::string_view> path) {
    const json::Value* found =
        diagnostic_evaluation::value_at_path(value, diagnostic_evaluation::KeyPath(path.begin(), path.size()));
    return found == nullptr ? json::Value(nullptr) : *found;
}

inline json::Value values_array(const std::vector<json::Value>& values) {
    json::Value array = json::Value::array();
    for (const json::Value& value : values) array.push_back(value);
    return array;
}

inline json::Value texts_array(const std::vector<std::string>& texts) {
    json::Value array = json::Value::array();
    for (const std::string& text : texts) array.push_back(text);
    return array;
}

// The member when it is a boolean, else null.
inline json::Value boolean_or_null(const json::Value& object, std::string_view key) {
    const json::Value* value = diagnostic_lookups::find_member(object, key);
    return value != nullptr && value->is_boolean() ? *value : json::Value(nullptr);
}

// The member when it is a string (the empty one too), else null.
inline json::Value string_or_null(const json::Value& object, std::string_view key) {
    const std::string* text = diagnostic_lookups::string_member(object, key);
    return text == nullptr ? json::Value(nullptr) : json::Value(*text);
}

template <class T>
json::Value value_or_null(const std::optional<T>& value) {
    return value ? json::Value(*value) : json::Value(nullptr);
}

}  // namespace pyrrox::diagnostic_sections
