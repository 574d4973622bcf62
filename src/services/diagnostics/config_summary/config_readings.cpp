/*
 * Looks up one member of a JSON value and maps a missing member, or one of an unwanted kind, to a
 * fixed fallback. Callers can therefore fill a summary without checking each member first. Reads
 * can also be chained, because the null given for an absent object has no members itself.
 */
#include "services/diagnostics/config_summary/config_readings.h"

#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_config_summary {

using diagnostic_lookups::find_member;
using diagnostic_lookups::string_member;

const json::Value& member_ref(const json::Value& object, std::string_view key) {
    // One static null serves the absent case, so that reference outlives the call. A found member
    // is borrowed from `object`, which must outlive the reference, so a temporary must not be
    // passed if the result is kept.
    static const json::Value kAbsent;
    const json::Value* value = find_member(object, key);
    return value != nullptr ? *value : kAbsent;
}

json::Value string_or_null(const json::Value& object, std::string_view key) {
    const std::string* text = string_member(object, key);
    return text != nullptr ? json::Value(*text) : json::Value();
}

json::Value unsigned_or_null(const json::Value& object, std::string_view key) {
    const json::Value* value = find_member(object, key);
    if (value == nullptr) return nullptr;
    auto number = diagnostic_model::unsigned_integer_value(*value);
    return number ? json::Value(*number) : json::Value();
}

json::Value copy_or_null(const json::Value& object, std::string_view key) {
    const json::Value* value = find_member(object, key);
    return value != nullptr ? *value : json::Value();
}

json::Value flag_or_null(const json::Value& object, std::string_view key) {
    const json::Value* value = find_member(object, key);
    return value != nullptr && value->is_boolean() ? *value : json::Value();
}

bool has_member(const json::Value& object, std::string_view key) { return find_member(object, key) != nullptr; }

bool has_non_null_member(const json::Value& object, std::string_view key) {
    const json::Value* value = find_member(object, key);
    return value != nullptr && !value->is_null();
}

bool has_text(const json::Value& object, std::string_view key) {
    const std::string* value = string_member(object, key);
    // A string of white space alone counts as no text: "  " gives false, " a " gives true.
    return value != nullptr && !text::trim(*value).empty();
}

bool bool_or(const json::Value& object, std::string_view key, bool fallback) {
    const json::Value* value = find_member(object, key);
    return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

std::uint64_t count_or_zero(const json::Value& object, std::string_view key) {
    const json::Value* value = find_member(object, key);
    if (value == nullptr) return 0;
    // A real 0, a missing member and a negative number all give 0 here; unsigned_or_null keeps the
    // first apart from the others.
    return diagnostic_model::unsigned_integer_value(*value).value_or(0);
}

}  // namespace pyrrox::diagnostic_config_summary
