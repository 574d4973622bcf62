// Reading a record out of a parsed document that the reader may consume: a
// field declared with `taken_field` moves its value out of the document in
// place of copying it, so a record of large free values reads in the time of
// its member count. Every other field reads as record_from_value reads it, and
// the forms, defaults and failures are those of record_from_value.
#pragma once

#include <utility>

#include "foundation/json/record.h"

namespace pyrrox::json {

// A field of any JSON value (kind::JsonValue) that the consuming reader moves.
template <auto Member>
FieldDef<typename member_of<decltype(Member)>::record> taken_field(std::string_view key, Absence absence) {
    using R = typename member_of<decltype(Member)>::record;
    auto def = field<Member, kind::JsonValue>(key, absence);
    def.take_value = [](R& r, Value& v) -> Read<void> {
        r.*Member = std::move(v);
        return success_read();
    };
    def.give_value = [](R& r) -> Value { return std::exchange(r.*Member, Value(nullptr)); };
    return def;
}

namespace detail {

template <class R>
Read<void> take_field(const FieldDef<R>& field, R& record, Value& value) {
    return field.take_value ? field.take_value(record, value) : field.from_value(record, value);
}

}  // namespace detail

// The record from a document it consumes (moved-from members are left behind
// whether the read succeeds or not).
template <class R>
Read<R> record_take_value(Value&& v) {
    const RecordSchema<R>& schema = R::schema();
    const auto& fields = schema.fields();
    R record{};
    if (v.is_array()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i < v.size()) {
                if (auto r = detail::take_field(fields[i], record, v[i]); !r) return std::move(r).failure();
            } else if (fields[i].absence != Absence::Default) {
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
        for (auto& [key, member] : v.items()) {
            auto index = schema.identify_field(key);
            if (!index) continue;
            if (auto r = detail::take_field(fields[*index], record, member); !r) return std::move(r).failure();
            seen[*index] = true;
        }
        if (auto r = detail::missing_after_object(schema, seen, record); !r) return std::move(r).failure();
        return record;
    }
    return invalid_type(Found::of(v), schema.expecting());
}

// The value form of a record it consumes, as record_to_value writes it, but
// the `taken_field` members moved in place of copied (each left null behind).
template <class R>
Read<Value> record_give_value(R&& record) {
    Value out = Value::object();
    for (const auto& f : R::schema().fields()) {
        if (f.give_value) {
            out[std::string(f.key)] = f.give_value(record);
            continue;
        }
        auto member = f.to_value(record);
        if (!member) return member;
        out[std::string(f.key)] = std::move(member).value();
    }
    return out;
}

}  // namespace pyrrox::json
