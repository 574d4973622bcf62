/*
 * Reads typed values out of a JSON object and keeps the first error instead of throwing. Fields
 * wraps one object and checks its keys against a table; its readers all go through raw, which
 * yields nothing once the decoder has failed, so they return defaults and a caller can read a
 * whole object and check the decoder afterwards. The wrapped object and the list elements are
 * pointers into the document, which must outlive them.
 */
#include "json_fields.h"

#include <algorithm>

namespace pyrrox::kernel {

void Decoder::fail(std::string reason) {
    // The first reason wins, since a later one may only follow from it.
    if (!decode_error_) decode_error_ = std::move(reason);
}

void Decoder::refuse(std::string message) {
    if (!build_error_) build_error_ = std::move(message);
}

std::string Decoder::message() const {
    // A decode error hides a build error even if the build error came first; with neither, the
    // text is empty.
    if (decode_error_) return "decode config at " + file_ + ": " + *decode_error_;
    return build_error_.value_or(std::string());
}

std::string json_type_word(const Json& value) {
    if (value.is_string()) return "string";
    if (value.is_boolean()) return "bool";
    if (value.is_number()) return "number";
    if (value.is_object()) return "object";
    if (value.is_array()) return "array";
    return "null";
}

Fields::Fields(Decoder& decoder, const Json* value, std::string path, KeyTable keys)
    : decoder_(decoder), path_(std::move(path)) {
    if (value == nullptr || value->is_null()) return;
    if (!value->is_object()) {
        decoder_.fail("json: cannot unmarshal " + json_type_word(*value) + " into " + path_ + " of type object");
        return;
    }
    object_ = value;
    for (const auto& [key, member] : value->items()) {
        // One unknown key fails the decoder, so a misspelt option is reported rather than ignored.
        if (std::find(keys.begin(), keys.end(), std::string_view(key)) == keys.end()) {
            decoder_.fail("json: unknown field \"" + key + "\"");
            return;
        }
    }
}

std::string Fields::path_of(std::string_view key) const {
    // With path "route" the key "rules" gives "route.rules"; with an empty path the key stands
    // alone.
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

const Json* Fields::raw(std::string_view key) const {
    if (object_ == nullptr || decoder_.failed()) return nullptr;
    auto found = object_->find(std::string(key));
    // An explicit null counts as absent here, so the readers give their default for it.
    if (found == object_->end() || found->is_null()) return nullptr;
    return &*found;
}

bool Fields::has(std::string_view key) const { return raw(key) != nullptr; }

namespace {

std::string mismatch(const Json& value, const std::string& path, std::string_view type) {
    return "json: cannot unmarshal " + json_type_word(value) + " into " + path + " of type " + std::string(type);
}

}  // namespace

std::string Fields::text(std::string_view key) const {
    const Json* value = raw(key);
    if (value == nullptr) return {};
    if (!value->is_string()) {
        decoder_.fail(mismatch(*value, path_of(key), "string"));
        return {};
    }
    return value->get<std::string>();
}

bool Fields::boolean(std::string_view key) const {
    const Json* value = raw(key);
    if (value == nullptr) return false;
    if (!value->is_boolean()) {
        decoder_.fail(mismatch(*value, path_of(key), "bool"));
        return false;
    }
    return value->get<bool>();
}

namespace {

std::optional<std::int64_t> integer_value(Decoder& decoder, const Json& value, const std::string& path,
                                          std::int64_t min, std::int64_t max) {
    // A number written as 3.0 is stored as a float and refused, while 3 passes.
    if (!value.is_number_integer()) {
        decoder.fail(mismatch(value, path, "integer"));
        return std::nullopt;
    }
    std::int64_t number = 0;
    bool in_range = false;
    if (value.is_number_unsigned()) {
        // Compared as unsigned before the cast is used, since 18446744073709551615 would turn into
        // -1. max must not be negative, or its own cast would make the limit huge. With 0 to
        // 65535, 70000 fails here and -1 fails the min test below.
        std::uint64_t u = value.get<std::uint64_t>();
        in_range = u <= static_cast<std::uint64_t>(max);
        number = static_cast<std::int64_t>(u);
    } else {
        number = value.get<std::int64_t>();
        in_range = number <= max;
    }
    if (!in_range || number < min) {
        decoder.fail("json: cannot unmarshal number " + value.dump() + " into " + path + ": out of range");
        return std::nullopt;
    }
    return number;
}

}  // namespace

std::optional<std::int64_t> Fields::integer(std::string_view key, std::int64_t min, std::int64_t max) const {
    const Json* value = raw(key);
    if (value == nullptr) return std::nullopt;
    return integer_value(decoder_, *value, path_of(key), min, max);
}

std::vector<const Json*> Fields::list(std::string_view key, bool single) const {
    std::vector<const Json*> out;
    const Json* value = raw(key);
    if (value == nullptr) return out;
    if (!value->is_array()) {
        if (single) {
            // A bare value stands for a list of one: with single set, "a" reads like ["a"].
            out.push_back(value);
        } else {
            decoder_.fail(mismatch(*value, path_of(key), "array"));
        }
        return out;
    }
    for (const auto& element : *value) out.push_back(&element);
    return out;
}

std::vector<std::string> Fields::texts(std::string_view key) const {
    std::vector<std::string> out;
    for (const Json* element : list(key, true)) {
        if (!element->is_string()) {
            decoder_.fail(mismatch(*element, path_of(key), "string"));
            // One bad element drops those already collected, and the message names the list, not
            // the position.
            return {};
        }
        out.push_back(element->get<std::string>());
    }
    return out;
}

std::vector<std::int64_t> Fields::integers(std::string_view key, std::int64_t min, std::int64_t max) const {
    std::vector<std::int64_t> out;
    for (const Json* element : list(key, true)) {
        auto number = integer_value(decoder_, *element, path_of(key), min, max);
        if (!number) return {};
        out.push_back(*number);
    }
    return out;
}

std::string Fields::word(std::string_view key, std::initializer_list<std::string_view> words) const {
    std::string value = text(key);
    // An empty text is passed on unchecked, so absence is not an unknown value; others must match
    // a word with the same letter case.
    if (value.empty() || decoder_.failed()) return value;
    if (std::find(words.begin(), words.end(), std::string_view(value)) == words.end()) {
        decoder_.fail(path_of(key) + ": unknown value: " + value);
        return {};
    }
    return value;
}

}  // namespace pyrrox::kernel
