/*
 * Turns the optional results of the field readers into JSON values ready to be written to an
 * evidence field. A missing or unsuitable input becomes null or false, so callers can assign the
 * result without a check of their own.
 */
#include "services/diagnostics/model/evidence_rules.h"

#include <cstdint>

namespace pyrrox::diagnostic_model {
using json::or_null;

json::Value evidence_bool_or_null(const json::Value& value, std::string_view key) {
    return or_null(read_bool_field(value, {key}));
}

json::Value evidence_bool_or_false(const json::Value& value, std::string_view key) {
    return read_bool_field(value, {key}).value_or(false);
}

json::Value evidence_status_word(const json::Value& value, std::string_view key, Keys allowed) {
    return or_null(read_allowed_string(value, key, allowed));
}

json::Value evidence_unsigned(const json::Value& value, std::string_view key) {
    return or_null(read_unsigned_field(value, {key}));
}

json::Value evidence_index32(const json::Value& value, std::string_view key) {
    auto index = read_unsigned_field(value, {key});
    // The range is tested on the 64-bit value, with nothing narrowed: 4294967295 is kept and
    // 4294967296 gives null.
    if (!index || *index >= (std::uint64_t{1} << 32)) return nullptr;
    return *index;
}

json::Value evidence_timestamp(const json::Value& value, std::string_view key) {
    return or_null(read_rfc3339_field(value, key));
}

json::Value evidence_string_presence(const json::Value& value, std::string_view key) {
    return first_string_field(value, {key}).has_value();
}

json::Value evidence_text_presence(const json::Value& value, std::string_view key) {
    auto text = first_string_field(value, {key});
    // The presence test comes first because an absent text must not be dereferenced.
    return text.has_value() && !text->empty();
}

}  // namespace pyrrox::diagnostic_model
