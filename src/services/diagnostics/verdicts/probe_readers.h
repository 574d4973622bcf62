// How the throughput verdicts read free probe JSON: a wrong kind is absent, a
// count is an unsigned integer only, a rate is any number as a float.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_verdicts {

// 2^-52, the 64-bit machine epsilon: a mean or median at or below it divides nothing.
inline constexpr double kMachineEpsilon = 2.220446049250313e-16;

inline const json::Value* member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Any JSON number as a 64-bit float.
inline std::optional<double> number_value(const json::Value& value) {
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    if (value.is_number_float()) return value.get<double>();
    return std::nullopt;
}

inline std::optional<double> number_at(const json::Value& object, std::string_view key) {
    const json::Value* found = member(object, key);
    return found ? number_value(*found) : std::nullopt;
}

inline bool is_rate_valid(double x) { return std::isfinite(x) && x >= 0.0; }
inline bool is_positive_valid(double x) { return std::isfinite(x) && x > 0.0; }

inline std::optional<double> rate_valid_at(const json::Value& object, std::string_view key) {
    auto x = number_at(object, key);
    return x && is_rate_valid(*x) ? x : std::nullopt;
}
inline std::optional<double> positive_valid_at(const json::Value& object, std::string_view key) {
    auto x = number_at(object, key);
    return x && is_positive_valid(*x) ? x : std::nullopt;
}
inline std::optional<double> finite_at(const json::Value& object, std::string_view key) {
    auto x = number_at(object, key);
    return x && std::isfinite(*x) ? x : std::nullopt;
}

inline std::optional<std::uint64_t> count_at(const json::Value& object, std::string_view key) {
    return diagnostic_model::read_unsigned_field(object, {key});
}
inline std::optional<bool> flag_at(const json::Value& object, std::string_view key) {
    return diagnostic_model::read_bool_field(object, {key});
}
inline std::optional<std::string> text_at(const json::Value& object, std::string_view key) {
    return diagnostic_model::first_string_field(object, {key});
}

}  // namespace pyrrox::diagnostic_verdicts
