// The members of a kernel diagnostic logs report as its readers take them: a
// text only as a JSON string, a count only as a non-negative integer, a flag
// only as true; anything else, or a value that is no object, has none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_log_evidence::report_members {

inline const json::Value* find(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

inline std::optional<std::string> text(const json::Value& object, std::string_view key) {
    const json::Value* value = find(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

inline std::optional<std::uint64_t> count(const json::Value& object, std::string_view key) {
    const json::Value* value = find(object, key);
    return value ? diagnostic_model::unsigned_integer_value(*value) : std::nullopt;
}

inline bool flag(const json::Value& object, std::string_view key) {
    const json::Value* value = find(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

// The member when it is an array, else none.
inline const json::Value* array(const json::Value& object, std::string_view key) {
    const json::Value* value = find(object, key);
    return value && value->is_array() ? value : nullptr;
}

}  // namespace pyrrox::diagnostic_log_evidence::report_members
