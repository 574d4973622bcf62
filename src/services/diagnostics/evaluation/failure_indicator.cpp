#include "services/diagnostics/evaluation/failure_indicator.h"

#include <array>
#include <string>
#include <string_view>

#include "vocabulary/text.h"

namespace pyrrox::diagnostic_evaluation {

namespace {

bool is_failure_key(std::string_view key) {
    static constexpr std::array<std::string_view, 5> kFailureKeys = {"error", "errors", "failed", "failurereason",
                                                                     "policyfailurereason"};
    std::string reduced;
    for (char c : key) {
        if (c >= 'A' && c <= 'Z')
            reduced.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            reduced.push_back(c);
    }
    for (std::string_view failure_key : kFailureKeys)
        if (reduced == failure_key) return true;
    return false;
}

bool is_harmless_word(std::string_view text) {
    static constexpr std::array<std::string_view, 7> kHarmless = {"0",    "ok",    "null",   "none",
                                                                  "pass", "false", "success"};
    const std::string word = text::ascii_lower(text::trim(text));
    if (word.empty()) return true;
    for (std::string_view harmless : kHarmless)
        if (word == harmless) return true;
    return false;
}

}  // namespace

bool contains_failure_indicator(const json::Value& value) {
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (is_failure_key(key) && is_failure_value(member)) return true;
            if (contains_failure_indicator(member)) return true;
        }
        return false;
    }
    if (value.is_array()) {
        for (const auto& element : value)
            if (contains_failure_indicator(element)) return true;
    }
    return false;
}

bool is_failure_value(const json::Value& value) {
    switch (value.type()) {
        case json::Value::value_t::boolean:
            return value.get<bool>();
        case json::Value::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case json::Value::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case json::Value::value_t::number_float:
            return value.get<double>() != 0.0;
        case json::Value::value_t::string:
            return !is_harmless_word(value.get_ref<const std::string&>());
        case json::Value::value_t::array:
        case json::Value::value_t::object:
            for (const auto& element : value)
                if (is_failure_value(element)) return true;
            return false;
        default:
            return false;
    }
}

}  // namespace pyrrox::diagnostic_evaluation
