// Field kinds: how one C++ type travels in JSON. Each kind reads from a parsed
// Value (failures without position), reads from JSON text (failures placed where
// the reader stood), writes to compact or file text, and builds the value form.
//
//   struct Kind {
//       using type = ...;
//       static Read<type> from_value(const Value&);
//       static Read<type> read(TextReader&);
//       static void write(Writer&, const type&);
//       static Read<Value> to_value(const type&);
//   };
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/failure.h"
#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"

namespace pyrrox::json::kind {

// Reads `[`/`{` values: counts one nesting level, runs `body`, closes with `end`
// (run even after a failing body, as the reader would go on to look for the
// closing bracket), and places an unplaced failure where the reader then stands.
template <class T, class Body, class End>
Read<T> nested(TextReader& reader, Body body, End end) {
    // The level is counted before the bracket is consumed; if it is refused, neither `body` nor
    // `end` runs.
    if (auto r = reader.enter_nested(); !r) return std::move(r).failure();
    reader.eat_char();
    Read<T> result = body();
    // Undone whether or not `body` succeeded, so the nesting count stays balanced for whatever is
    // read next.
    reader.leave_nested();
    Read<void> closed = end();
    // When both fail, the failure of `body` is reported and the one from `end` is dropped.
    if (!result) return reader.fix_position(std::move(result).failure());
    if (!closed) return reader.fix_position(std::move(closed).failure());
    return result;
}

// JSON strings. Nothing is converted: a number or null is a type failure, not text.
struct Text {
    using type = std::string;
    static constexpr std::string_view expecting = "a string";
    static Read<type> from_value(const Value& v) {
        if (!v.is_string()) return invalid_type(Found::of(v), expecting);
        return v.get<std::string>();
    }
    static Read<type> read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) return r.peek_error(syntax::kEofValue);
        if (*c != '"') return r.peek_invalid_type(expecting);
        // The opening quote is consumed here, so `parse_str` starts at the first byte of the
        // content.
        r.eat_char();
        auto s = r.parse_str();
        if (!s) return std::move(s).failure();
        // Returns an owned copy, so the result does not depend on the reader.
        return std::string(*s);
    }
    static void write(Writer& w, const type& v) { w.string(v); }
    static Read<Value> to_value(const type& v) { return Value(v); }
};

struct Bool {
    using type = bool;
    static constexpr std::string_view expecting = "a boolean";
    static Read<type> from_value(const Value& v) {
        if (!v.is_boolean()) return invalid_type(Found::of(v), expecting);
        return v.get<bool>();
    }
    static Read<type> read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) return r.peek_error(syntax::kEofValue);
        if (*c == 't' || *c == 'f') {
            r.eat_char();
            bool value = *c == 't';
            // The first letter has been consumed already, so only the remainder of the word is
            // matched. A word that starts right and goes wrong, such as "trap", gives the failure
            // from `parse_ident`, not a type failure.
            if (auto ok = r.parse_ident(value ? "rue" : "alse"); !ok) return std::move(ok).failure();
            return value;
        }
        return r.peek_invalid_type(expecting);
    }
    static void write(Writer& w, type v) { w.boolean(v); }
    static Read<Value> to_value(type v) { return Value(v); }
};

// Integers of a fixed width. `Name` is the width's expecting text.
template <class Int, const std::string_view& Name>
struct Integer {
    using type = Int;
    static constexpr bool is_signed = std::numeric_limits<Int>::is_signed;

    // Both ways of reading end here, so a parsed value and JSON text follow the same range rules
    // and get the same wording.
    static Read<type> from_number(const Number& n) {
        switch (n.kind) {
            case Number::Kind::Unsigned:
                // The widest `Int` has 64 bits, so its maximum fits the cast. For `U8`, 255 passes
                // and 256 is an invalid value.
                if (n.u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return invalid_value(n.found(), Name);
                return static_cast<Int>(n.u);
            case Number::Kind::Signed:
                // An unsigned `Int` refuses every number of the `Signed` kind; `from_value` uses
                // that kind for negative numbers only.
                if (!is_signed || n.i < static_cast<std::int64_t>(std::numeric_limits<Int>::min())) {
                    return invalid_value(n.found(), Name);
                }
                return static_cast<Int>(n.i);
            // A float is the wrong type even when it is whole, so 5.0 is not read as 5.
            case Number::Kind::Float: return invalid_type(n.found(), Name);
        }
        return invalid_type(n.found(), Name);
    }
    static Read<type> from_value(const Value& v) {
        Number n;
        // The first two branches set only `n.u` and rely on a fresh `Number` being of the
        // `Unsigned` kind. Non-negative numbers held as signed join them, so how a value was built
        // makes no difference.
        if (v.is_number_unsigned()) n.u = v.get<std::uint64_t>();
        else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) n.u = static_cast<std::uint64_t>(v.get<std::int64_t>());
        else if (v.is_number_integer()) { n.kind = Number::Kind::Signed; n.i = v.get<std::int64_t>(); }
        else if (v.is_number_float()) { n.kind = Number::Kind::Float; n.f = v.get<double>(); }
        else return invalid_type(Found::of(v), Name);
        return from_number(n);
    }
    static Read<type> read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) return r.peek_error(syntax::kEofValue);
        // The first byte decides: without a minus sign or a digit this is a type failure, and
        // `parse_number` is not called.
        if (*c != '-' && (*c < '0' || *c > '9')) return r.peek_invalid_type(Name);
        bool positive = *c != '-';
        // The sign is consumed here and handed to `parse_number` as a flag.
        if (!positive) r.eat_char();
        auto n = r.parse_number(positive);
        if (!n) return std::move(n).failure();
        auto value = from_number(*n);
        // `from_number` knows nothing of the text, so its failure gets its position here.
        if (!value) return r.fix_position(std::move(value).failure());
        return value;
    }
    static void write(Writer& w, type v) {
        // Chosen at compile time, so each width uses only the writer call that fits its sign.
        if constexpr (is_signed) w.signed_integer(v);
        else w.unsigned_integer(v);
    }
    static Read<Value> to_value(type v) { return Value(v); }
};

// These names are template arguments of `Integer` by reference, so they must be objects with
// static storage, not literals. Being `inline`, each is one object across the program, which keeps
// a kind such as `U8` the same type in every source file.
inline constexpr std::string_view kU8 = "u8";
inline constexpr std::string_view kU16 = "u16";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kU64 = "u64";
// `Usize` has the range of `U64`; the separate name changes the failure text and makes it a
// distinct type.
inline constexpr std::string_view kUsize = "usize";
inline constexpr std::string_view kI64 = "i64";
inline constexpr std::string_view kF64 = "f64";

using U8 = Integer<std::uint8_t, kU8>;
using U16 = Integer<std::uint16_t, kU16>;
using U32 = Integer<std::uint32_t, kU32>;
using U64 = Integer<std::uint64_t, kU64>;
using Usize = Integer<std::uint64_t, kUsize>;
using I64 = Integer<std::int64_t, kI64>;

// Takes any JSON number, integers included, where the integer kinds refuse floats.
struct F64 {
    using type = double;
    static Read<type> from_value(const Value& v) {
        if (!v.is_number()) return invalid_type(Found::of(v), kF64);
        return v.get<double>();
    }
    static Read<type> read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) return r.peek_error(syntax::kEofValue);
        if (*c != '-' && (*c < '0' || *c > '9')) return r.peek_invalid_type(kF64);
        bool positive = *c != '-';
        if (!positive) r.eat_char();
        auto n = r.parse_number(positive);
        if (!n) return std::move(n).failure();
        // Integer literals are converted, so 5 reads as 5.0. Above 2^53 the conversion may round
        // to a neighbouring double.
        if (n->kind == Number::Kind::Unsigned) return static_cast<double>(n->u);
        if (n->kind == Number::Kind::Signed) return static_cast<double>(n->i);
        return n->f;
    }
    static void write(Writer& w, type v) { w.floating(v); }
    static Read<Value> to_value(type v) { return Value(v); }
};

// Unsigned 128-bit integers. From text, an integer literal of up to 2^128 - 1:
// a minus sign or a larger value is out of range, anything else not a plain
// integer literal is an invalid number. The value model holds 64 bits at most.
struct U128 {
    using type = unsigned __int128;
    static constexpr std::string_view expecting = "u128";
    static Read<type> from_value(const Value& v) {
        if (v.is_number_unsigned()) return static_cast<type>(v.get<std::uint64_t>());
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<type>(v.get<std::int64_t>());
        // A negative integer has the right type but a wrong value; floats and everything else fall
        // through to the type failure.
        if (v.is_number_integer()) return invalid_value(Found::of(v), expecting);
        return invalid_type(Found::of(v), expecting);
    }
    static Read<type> read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) return r.peek_error(syntax::kEofValue);
        if (*c == '-') {
            r.eat_char();
            // Fails on the sign alone without looking at what follows, so "-0" is out of range
            // too.
            return r.error(syntax::kNumberOutOfRange);
        }
        if (*c == '0') {
            r.eat_char();
            // A zero ends the number: "0" is read as 0, while "01" is invalid.
            if (auto d = r.peek(); d && *d >= '0' && *d <= '9') return r.peek_error(syntax::kInvalidNumber);
            return type{0};
        }
        if (*c < '1' || *c > '9') {
            r.eat_char();
            if (*c == 'n') {
                // A complete `null` still ends as an invalid number below; a misspelt one returns
                // the failure from `parse_ident`.
                if (auto ok = r.parse_ident("ull"); !ok) return std::move(ok).failure();
            }
            return r.error(syntax::kInvalidNumber);
        }
        constexpr type kMax = ~type{0};
        type value = 0;
        bool overflow = false;
        // Stops at the first byte that is not a digit and leaves it unread: "12," yields 12 with
        // the comma still waiting for the caller.
        while (auto d = r.peek()) {
            if (*d < '0' || *d > '9') break;
            r.eat_char();
            auto digit = static_cast<unsigned>(*d - '0');
            // Tests whether value * 10 + digit would exceed `kMax` without computing it. `kMax`
            // ends in 5, so after all its other digits a 5 still passes and a 6 sets the flag.
            if (value > (kMax - digit) / 10) overflow = true;
            // Unsigned arithmetic wraps without harm here. The loop goes on after an overflow so
            // that the whole literal is consumed before the failure is raised, and the flag is
            // never cleared.
            value = value * 10 + digit;
        }
        if (overflow) return r.error(syntax::kNumberOutOfRange);
        return value;
    }
    static void write(Writer& w, type v) { w.unsigned_128(v); }
    static Read<Value> to_value(type v) {
        // Only the value form has this limit; `write` hands all 128 bits to the writer.
        if (v > std::numeric_limits<std::uint64_t>::max()) return read_failure("number out of range");
        return Value(static_cast<std::uint64_t>(v));
    }
};

// Adds null to another kind. An empty optional and JSON null stand for each other, and anything
// else is left to `K`.
template <class K>
struct Optional {
    using type = std::optional<typename K::type>;
    static Read<type> from_value(const Value& v) {
        if (v.is_null()) return type{};
        auto inner = K::from_value(v);
        if (!inner) return std::move(inner).failure();
        return type{std::move(inner).value()};
    }
    // A whole document holding one value of this kind.
    static Read<type> read_whole(std::string_view text) {
        TextReader r(text);
        auto value = read(r);
        if (!value) return value;
        // `read` stops after the value, so the rest of the document is checked separately.
        if (auto end = r.end(); !end) return std::move(end).failure();
        return value;
    }
    static Read<type> read(TextReader& r) {
        auto c = r.parse_whitespace();
        // A leading `n` commits to null, so `K` never sees text that starts with that letter. At
        // the end of the input `c` is empty and `K::read` reports the failure.
        if (c && *c == 'n') {
            r.eat_char();
            if (auto ok = r.parse_ident("ull"); !ok) return std::move(ok).failure();
            return type{};
        }
        auto inner = K::read(r);
        if (!inner) return std::move(inner).failure();
        return type{std::move(inner).value()};
    }
    static void write(Writer& w, const type& v) {
        if (v) K::write(w, *v);
        else w.null();
    }
    static Read<Value> to_value(const type& v) {
        if (!v) return Value(nullptr);
        return K::to_value(*v);
    }
};

// Arrays whose elements are all of kind `K`. The first bad element ends the reading, and no
// partial list is returned.
template <class K>
struct List {
    using type = std::vector<typename K::type>;
    static constexpr std::string_view expecting = "a sequence";
    static Read<type> from_value(const Value& v) {
        if (!v.is_array()) return invalid_type(Found::of(v), expecting);
        // Grown as elements pass: a huge array whose first element is wrong
        // costs nothing beyond the value already parsed.
        type out;
        for (const auto& element : v) {
            auto item = K::from_value(element);
            if (!item) return std::move(item).failure();
            out.push_back(std::move(item).value());
        }
        return out;
    }
    static Read<type> read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) return r.peek_error(syntax::kEofValue);
        if (*c != '[') return r.peek_invalid_type(expecting);
        return nested<type>(
            r,
            [&]() -> Read<type> {
                type out;
                bool first = true;
                for (;;) {
                    auto more = r.next_element(first);
                    if (!more) return std::move(more).failure();
                    // No further element: the list is complete, and `nested` then calls `end_seq`
                    // for the closing bracket.
                    if (!*more) return out;
                    auto item = K::read(r);
                    if (!item) return std::move(item).failure();
                    out.push_back(std::move(item).value());
                }
            },
            [&] { return r.end_seq(); });
    }
    // Items are written without separators here; placing them is the writer's part.
    static void write(Writer& w, const type& v) {
        w.begin_array();
        for (const auto& item : v) K::write(w, item);
        w.end_array();
    }
    static Read<Value> to_value(const type& v) {
        // Starting from an explicit array makes an empty list come out as `[]`, not null.
        Value out = Value::array();
        for (const auto& item : v) {
            auto element = K::to_value(item);
            // One element without a value form, such as a `U128` above 64 bits, fails the whole
            // list.
            if (!element) return element;
            out.push_back(std::move(element).value());
        }
        return out;
    }
};

// Objects whose every value is of one kind; a repeated key keeps its last value.
template <class K>
struct MapOf {
    using type = std::map<std::string, typename K::type>;
    static constexpr std::string_view expecting = "a map";
    static Read<type> from_value(const Value& v) {
        if (!v.is_object()) return invalid_type(Found::of(v), expecting);
        type out;
        for (const auto& [key, member] : v.items()) {
            auto item = K::from_value(member);
            if (!item) return std::move(item).failure();
            out.insert_or_assign(key, std::move(item).value());
        }
        return out;
    }
    static Read<type> read(TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) return r.peek_error(syntax::kEofValue);
        if (*c != '{') return r.peek_invalid_type(expecting);
        return nested<type>(
            r,
            [&]() -> Read<type> {
                type out;
                bool first = true;
                for (;;) {
                    auto more = r.next_key(first);
                    if (!more) return std::move(more).failure();
                    if (!*more) return out;
                    auto key = r.parse_key();
                    if (!key) return std::move(key).failure();
                    // The key is copied before the reader moves on to the colon and the value, so
                    // it does not rely on what `parse_key` handed back.
                    std::string name(*key);
                    if (auto colon = r.parse_object_colon(); !colon) return std::move(colon).failure();
                    auto item = K::read(r);
                    if (!item) return std::move(item).failure();
                    // {"a":1,"a":2} gives a = 2. The earlier value must still read properly, since
                    // each member is parsed before it is stored.
                    out.insert_or_assign(std::move(name), std::move(item).value());
                }
            },
            [&] { return r.end_map(); });
    }
    static void write(Writer& w, const type& v) {
        w.begin_object();
        // `std::map` iterates in key order, so members are written sorted by key and the order
        // they were read in is lost.
        for (const auto& [key, item] : v) {
            w.key(key);
            K::write(w, item);
        }
        w.end_object();
    }
    static Read<Value> to_value(const type& v) {
        // An explicit object, so that an empty map becomes `{}`, not null.
        Value out = Value::object();
        for (const auto& [key, item] : v) {
            auto member = K::to_value(item);
            if (!member) return member;
            out[key] = std::move(member).value();
        }
        return out;
    }
};

// The kinds the records use most.
using OptText = Optional<Text>;
using TextList = List<Text>;

// Any JSON value, kept whole (numbers keep their integer or floating form).
struct JsonValue {
    using type = Value;
    // Accepts everything, null included. Inside `Optional`, though, null becomes the empty
    // optional before this kind is asked.
    static Read<type> from_value(const Value& v) { return v; }
    static Read<type> read(TextReader& r) { return r.parse_value(); }
    static void write(Writer& w, const type& v) { w.value(v); }
    static Read<Value> to_value(const type& v) { return v; }
};

}  // namespace pyrrox::json::kind
