// Enumerations without data: written as the variant's name; read from the name
// or from an object whose single key is the name and whose value is null.
//
// An enumeration E declares its names in order with a specialisation:
//   template <> struct EnumInfo<E> {
//       static constexpr std::array<std::string_view, N> names{...};
//   };
// The variant with number i is static_cast<E>(i).
#pragma once

#include <array>
#include <string_view>

#include "foundation/json/kinds.h"

namespace pyrrox::json {

template <class E>
struct EnumInfo;

template <class E>
std::string_view enum_name(E value) {
    return EnumInfo<E>::names[static_cast<std::size_t>(value)];
}

// The variant named exactly `name` (length first, then bytes).
template <class E>
Read<E> identify_variant(std::string_view name) {
    const auto& names = EnumInfo<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].size() == name.size() && names[i] == name) return static_cast<E>(i);
    }
    return unknown_variant(name, names);
}

// The variant named `name` as read from a name (no member value) or from the
// single member of an object (its value, which must be null).
template <class E>
Read<E> match_unit_variant(std::string_view name, const Value* member) {
    auto variant = identify_variant<E>(name);
    if (!variant) return variant;
    if (member && !member->is_null()) return invalid_type(Found::of(*member), "unit");
    return variant;
}

namespace kind {

template <class E>
struct Enum {
    using type = E;
    static Read<type> from_value(const Value& v) {
        if (v.is_string()) return match_unit_variant<E>(v.get_ref<const std::string&>(), nullptr);
        if (v.is_object()) {
            if (v.size() != 1) return invalid_value(Found::map(), "map with a single key");
            auto entry = v.items().begin();
            return match_unit_variant<E>(entry.key(), &entry.value());
        }
        return invalid_type(Found::of(v), "string or map");
    }

    static Read<type> read_name(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) return r.peek_error(syntax::kEofValue);
        if (*c != '"') return r.peek_invalid_type("variant identifier");
        r.eat_char();
        auto name = r.parse_str();
        if (!name) return std::move(name).failure();
        auto variant = identify_variant<E>(*name);
        if (!variant) return r.fix_position(std::move(variant).failure());
        return variant;
    }

    static Read<type> read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) return r.peek_error(syntax::kEofValue);
        if (*c == '"') return read_name(r);
        if (*c != '{') return r.peek_error(syntax::kExpectedValue);
        if (auto entered = r.enter_nested(); !entered) return std::move(entered).failure();
        r.eat_char();
        auto variant = read_name(r);
        if (!variant) return variant;
        if (auto colon = r.parse_object_colon(); !colon) return std::move(colon).failure();
        auto unit = r.parse_whitespace();
        if (!unit) return r.peek_error(syntax::kEofValue);
        if (*unit != 'n') return r.peek_invalid_type("unit");
        r.eat_char();
        if (auto ok = r.parse_ident("ull"); !ok) return std::move(ok).failure();
        r.leave_nested();
        auto close = r.parse_whitespace();
        if (!close) return r.error(syntax::kEofObject);
        if (*close != '}') return r.error(syntax::kExpectedValue);
        r.eat_char();
        return variant;
    }

    static void write(Writer& w, type v) { w.string(enum_name(v)); }
    static Read<Value> to_value(type v) { return Value(std::string(enum_name(v))); }
};

}  // namespace kind
}  // namespace pyrrox::json
