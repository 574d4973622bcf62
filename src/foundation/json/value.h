// The JSON value model: null, boolean, numbers kept as unsigned 64-bit, signed
// 64-bit or double, text, arrays, and objects whose keys are unique and kept
// sorted by byte order.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pyrrox::json {

using Value = nlohmann::json;

// An optional member as a value: its value, or null when it is absent.
template <class T>
Value or_null(const std::optional<T>& value) {
    return value ? Value(*value) : Value(nullptr);
}

// The member `key` of an object, or null when there is none or `object` is no object.
inline Value member_or_null(const Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? Value(nullptr) : *found;
}

}  // namespace pyrrox::json
