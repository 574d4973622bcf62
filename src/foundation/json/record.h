// Records: one key table per record drives every reader and writer of it.
//
// A record R is default-constructible, its member initialisers holding the
// defaults its readers apply, and it declares its table:
//   static const json::RecordSchema<R>& schema();
// built from json::field<&R::member, Kind>("key", Absence::...) in declared
// order, once, and never destroyed
//   static const auto& s = *new json::RecordSchema<R>("R", {...});
// since threads that outlive main (the detached observers) may still read a
// record while the process's exit handlers run. The object form is keyed by
// the exact keys; the array form lists the members in declared order.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/kinds.h"

namespace pyrrox::json {

// What a missing key means: the read fails; the field is absent (an optional
// field; its array element must still be there); or the field keeps its default
// (the array form may also end before it).
enum class Absence { Required, Absent, Default };

// How a record meets a key outside its table: its value is skipped (checked
// like any value read, nesting counted), skipped by a syntax-only scan outside
// the nesting allowance (TextReader::skip_value_syntax_only), or the read
// fails naming the key and listing the table's keys. And its array form: the
// defaulted members at its end may be left out, or every position must be
// there. A schema opts in; the runtime records keep the first of each.
enum class UnknownKeys { Skip, SkipSyntaxOnly, Refuse };
enum class ArrayForm { DefaultsMayEnd, Exact };
struct RecordRules {
    UnknownKeys unknown_keys = UnknownKeys::Skip;
    ArrayForm array_form = ArrayForm::DefaultsMayEnd;
};

template <class R>
struct FieldDef {
    std::string_view key;
    Absence absence;
    Read<void> (*from_value)(R&, const Value&);
    Read<void> (*read)(R&, TextReader&);
    void (*write)(Writer&, const R&);
    Read<Value> (*to_value)(const R&);
    // For a default that is not a constant (asked only when the key is missing).
    void (*fill_default)(R&) = nullptr;
    // For a field that may move its value out of a document the reader owns
    // (record_take.h); null for every other field.
    Read<void> (*take_value)(R&, Value&) = nullptr;
    // The same field moved back out of a record its writer consumes
    // (record_take.h); null for every other field.
    Value (*give_value)(R&) = nullptr;
};

template <class M>
struct member_of;
template <class R, class T>
struct member_of<T R::*> {
    using record = R;
    using type = T;
};

template <auto Member, class Kind>
FieldDef<typename member_of<decltype(Member)>::record> field(std::string_view key, Absence absence) {
    using R = typename member_of<decltype(Member)>::record;
    static_assert(std::is_same_v<typename member_of<decltype(Member)>::type, typename Kind::type>,
                  "the kind must carry the member's type");
    return FieldDef<R>{
        key,
        absence,
        [](R& r, const Value& v) -> Read<void> {
            auto x = Kind::from_value(v);
            if (!x) return std::move(x).failure();
            r.*Member = std::move(x).value();
            return success_read();
        },
        [](R& r, TextReader& t) -> Read<void> {
            auto x = Kind::read(t);
            if (!x) return std::move(x).failure();
            r.*Member = std::move(x).value();
            return success_read();
        },
        [](Writer& w, const R& r) { Kind::write(w, r.*Member); },
        [](const R& r) { return Kind::to_value(r.*Member); },
    };
}

// A defaulted field whose default is computed when, and only when, it is missing.
template <auto Member, class Kind>
FieldDef<typename member_of<decltype(Member)>::record> field_with_default(
    std::string_view key, void (*fill_default)(typename member_of<decltype(Member)>::record&)) {
    auto def = field<Member, Kind>(key, Absence::Default);
    def.fill_default = fill_default;
    return def;
}

template <class R>
class RecordSchema {
public:
    RecordSchema(std::string_view name, std::vector<FieldDef<R>> fields, RecordRules rules = {})
        : name_(name), fields_(std::move(fields)), rules_(rules),
          expecting_("struct " + std::string(name)),
          length_expecting_("struct " + std::string(name) + " with " + std::to_string(fields_.size()) + " elements") {
        for (const auto& f : fields_) keys_.push_back(f.key);
    }

    std::string_view name() const { return name_; }
    const std::vector<FieldDef<R>>& fields() const { return fields_; }
    const RecordRules& rules() const { return rules_; }
    // The keys in table order.
    const std::vector<std::string_view>& keys() const { return keys_; }
    const std::string& expecting() const { return expecting_; }
    const std::string& length_expecting() const { return length_expecting_; }

    // The field position of a key, or nothing for a key the record ignores.
    // Compares lengths before bytes.
    std::optional<std::size_t> identify_field(std::string_view key) const {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].key.size() == key.size() && fields_[i].key == key) return i;
        }
        return std::nullopt;
    }

    // The field position of a key; for a key outside the table nothing (its
    // value is to be skipped) or, in a record that refuses such keys, the
    // failure naming it.
    Read<std::optional<std::size_t>> field_from_name(std::string_view key) const {
        auto index = identify_field(key);
        if (!index && rules_.unknown_keys == UnknownKeys::Refuse) return unknown_field(key, keys_);
        return index;
    }

    // Whether the array form must hold the member at `index`.
    bool array_needs(std::size_t index) const {
        return rules_.array_form == ArrayForm::Exact || fields_[index].absence != Absence::Default;
    }

private:
    std::string_view name_;
    std::vector<FieldDef<R>> fields_;
    RecordRules rules_;
    std::vector<std::string_view> keys_;
    std::string expecting_;
    std::string length_expecting_;
};

namespace detail {

template <class R>
void fill_default(const FieldDef<R>& field, R& record) {
    if (field.fill_default) field.fill_default(record);
}

template <class R>
Read<void> missing_after_object(const RecordSchema<R>& schema, const std::vector<bool>& seen, R& record) {
    for (std::size_t i = 0; i < schema.fields().size(); ++i) {
        if (seen[i]) continue;
        if (schema.fields()[i].absence == Absence::Required) return missing_field(schema.fields()[i].key);
        fill_default(schema.fields()[i], record);
    }
    return success_read();
}

template <class R>
Read<R> visit_seq_text(const RecordSchema<R>& schema, TextReader& t) {
    R record{};
    bool first = true;
    const auto& fields = schema.fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto more = t.next_element(first);
        if (!more) return std::move(more).failure();
        if (*more) {
            if (auto r = fields[i].read(record, t); !r) return std::move(r).failure();
        } else if (schema.array_needs(i)) {
            return invalid_length(i, schema.length_expecting());
        } else {
            fill_default(fields[i], record);
        }
    }
    return record;
}

template <class R>
Read<R> visit_map_text(const RecordSchema<R>& schema, TextReader& t) {
    R record{};
    std::vector<bool> seen(schema.fields().size(), false);
    bool first = true;
    for (;;) {
        auto more = t.next_key(first);
        if (!more) return std::move(more).failure();
        if (!*more) break;
        auto key = t.parse_key();
        if (!key) return std::move(key).failure();
        auto found = schema.field_from_name(*key);
        if (!found) return std::move(found).failure();
        auto index = *found;
        if (!index) {
            if (auto r = t.parse_object_colon(); !r) return std::move(r).failure();
            auto skipped = schema.rules().unknown_keys == UnknownKeys::SkipSyntaxOnly ? t.skip_value_syntax_only()
                                                                                    : t.ignore_value();
            if (!skipped) return std::move(skipped).failure();
            continue;
        }
        if (seen[*index]) return duplicate_field(schema.fields()[*index].key);
        if (auto r = t.parse_object_colon(); !r) return std::move(r).failure();
        if (auto r = schema.fields()[*index].read(record, t); !r) return std::move(r).failure();
        seen[*index] = true;
    }
    if (auto r = missing_after_object(schema, seen, record); !r) return std::move(r).failure();
    return record;
}

}  // namespace detail

// The record from a parsed value (object members are visited in key order).
template <class R>
Read<R> record_from_value(const Value& v) {
    const RecordSchema<R>& schema = R::schema();
    const auto& fields = schema.fields();
    R record{};
    if (v.is_array()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i < v.size()) {
                if (auto r = fields[i].from_value(record, v[i]); !r) return std::move(r).failure();
            } else if (schema.array_needs(i)) {
                return invalid_length(i, schema.length_expecting());
            } else {
                detail::fill_default(fields[i], record);
            }
        }
        if (v.size() > fields.size()) return invalid_length(v.size(), "fewer elements in array");
        return record;
    }
    if (v.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (const auto& [key, member] : v.items()) {
            auto found = schema.field_from_name(key);
            if (!found) return std::move(found).failure();
            auto index = *found;
            if (!index) continue;
            if (auto r = fields[*index].from_value(record, member); !r) return std::move(r).failure();
            seen[*index] = true;
        }
        if (auto r = detail::missing_after_object(schema, seen, record); !r) return std::move(r).failure();
        return record;
    }
    return invalid_type(Found::of(v), schema.expecting());
}

// The record from JSON text at the reader's position (object or array form).
template <class R>
Read<R> read_record(TextReader& t) {
    const RecordSchema<R>& schema = R::schema();
    auto c = t.parse_whitespace();
    if (!c) return t.peek_error(syntax::kEofValue);
    if (*c == '[') {
        return kind::nested<R>(t, [&] { return detail::visit_seq_text(schema, t); }, [&] { return t.end_seq(); });
    }
    if (*c == '{') {
        return kind::nested<R>(t, [&] { return detail::visit_map_text(schema, t); }, [&] { return t.end_map(); });
    }
    return t.peek_invalid_type(schema.expecting());
}

// A whole document holding one record, then only white space.
template <class R>
Read<R> deserialize_record(std::string_view text) {
    TextReader t(text);
    auto record = read_record<R>(t);
    if (!record) return record;
    if (auto r = t.end(); !r) return std::move(r).failure();
    return record;
}

template <class R>
void write_record(Writer& w, const R& record) {
    w.begin_object();
    for (const auto& f : R::schema().fields()) {
        w.key(f.key);
        f.write(w, record);
    }
    w.end_object();
}

template <class R>
Read<Value> record_to_value(const R& record) {
    Value out = Value::object();
    for (const auto& f : R::schema().fields()) {
        auto member = f.to_value(record);
        if (!member) return member;
        out[std::string(f.key)] = std::move(member).value();
    }
    return out;
}

namespace kind {

// A nested record as a field kind.
template <class R>
struct Record {
    using type = R;
    static Read<type> from_value(const Value& v) { return record_from_value<R>(v); }
    static Read<type> read(TextReader& t) { return read_record<R>(t); }
    static void write(Writer& w, const type& v) { write_record(w, v); }
    static Read<Value> to_value(const type& v) { return record_to_value(v); }
};

}  // namespace kind
// The usual entry points of a record, for records that derive from it:
//   struct ProtectionPlan : json::RecordForms<ProtectionPlan> { ... };
template <class R>
struct RecordForms {
    bool operator==(const RecordForms&) const = default;

    // Compact form (no white space).
    std::string serialize() const {
        Writer w(Layout::Compact);
        write_record(w, static_cast<const R&>(*this));
        return w.take();
    }
    // File layout (two spaces per level), without a line feed after the brace.
    std::string serialize_pretty() const {
        Writer w(Layout::File);
        write_record(w, static_cast<const R&>(*this));
        return w.take();
    }
    // Value form; fails only for a 128-bit number beyond 64 bits.
    Result<Value> to_value() const {
        auto value = record_to_value(static_cast<const R&>(*this));
        if (!value) return value.failure().to_error();
        return std::move(value).value();
    }
    static Result<R> from_value(const Value& value) {
        auto record = record_from_value<R>(value);
        if (!record) return record.failure().to_error();
        return std::move(record).value();
    }
    // A list of them from a parsed array: null or any other kind fails with
    // "a sequence"; the first failing element fails the list.
    static Result<std::vector<R>> from_value_list(const Value& value) {
        auto list = kind::List<kind::Record<R>>::from_value(value);
        if (!list) return list.failure().to_error();
        return std::move(list).value();
    }
    // For records their holders keep as optional: null reads as absent.
    static Result<std::optional<R>> from_value_optional(const Value& value) {
        if (value.is_null()) return std::optional<R>{};
        auto record = from_value(value);
        if (!record) return record.failure();
        return std::optional<R>{std::move(record).value()};
    }
    // A whole document holding an array of them.
    static Result<std::vector<R>> deserialize_list(std::string_view text) {
        TextReader reader(text);
        auto list = kind::List<kind::Record<R>>::read(reader);
        if (!list) return list.failure().to_error();
        if (auto end = reader.end(); !end) return end.failure().to_error();
        return std::move(list).value();
    }
    static Result<Value> to_value_list(const std::vector<R>& records) {
        auto value = kind::List<kind::Record<R>>::to_value(records);
        if (!value) return value.failure().to_error();
        return std::move(value).value();
    }
    static Result<std::optional<R>> deserialize_optional(std::string_view text) {
        auto record = kind::Optional<kind::Record<R>>::read_whole(text);
        if (!record) return record.failure().to_error();
        return std::move(record).value();
    }
    static Result<R> deserialize(std::string_view text) {
        auto record = deserialize_record<R>(text);
        if (!record) return record.failure().to_error();
        return std::move(record).value();
    }
    static std::optional<std::size_t> identify_field(std::string_view key) { return R::schema().identify_field(key); }
    // The key recogniser: the position, nothing for a skipped key, or the
    // failure of a key the record refuses.
    static Read<std::optional<std::size_t>> field_from_name(std::string_view key) {
        return R::schema().field_from_name(key);
    }

    // Reading inside a larger text: the reader stands before the value and ends
    // just after it; failures carry their position.
    static Read<R> read_from(TextReader& reader) { return read_record<R>(reader); }
    static Read<std::vector<R>> read_list_from(TextReader& reader) { return kind::List<kind::Record<R>>::read(reader); }
    static Read<std::optional<R>> read_optional_from(TextReader& reader) {
        return kind::Optional<kind::Record<R>>::read(reader);
    }
};

}  // namespace pyrrox::json
