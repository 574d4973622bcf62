// Member look-ups the normalisers share: exact keys, only in objects, looked
// at in place (never copied).
#pragma once

#include <string>
#include <string_view>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_evidence {

// The member `key` of an object; null for none or for any value but an object.
inline const json::Value* find_member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The member `key` when it is a string (the empty one counts).
inline const std::string* string_member(const json::Value& object, std::string_view key) {
    const json::Value* value = find_member(object, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

}  // namespace pyrrox::diagnostic_evidence
