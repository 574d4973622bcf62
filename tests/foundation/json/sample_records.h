// Small records that exercise every part of the record mechanism.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record.h"
#include "runtime_state/enumerations.h"

namespace pyrrox::json::testing {

// Serves as the element of a list in the other sample, so nested records are covered. An empty
// `count` is written as null, not left out.
struct Inner {
    std::string name;
    std::optional<std::uint64_t> count;

    static const RecordSchema<Inner>& schema() {
        static const RecordSchema<Inner> s("Inner", {
            field<&Inner::name, kind::Text>("name", Absence::Required),
            field<&Inner::count, kind::Optional<kind::U64>>("count", Absence::Absent),
        });
        return s;
    }
};

// `id` is the one required key. The writer tests spell out the full output of this record, so a
// change to a field, its initial value or the table order changes their expected text too.
struct Sample {
    std::string id;
    std::uint8_t level = 0;
    std::optional<std::string> note;
    std::vector<Inner> items;
    runtime_state::IpStrategy strategy = runtime_state::IpStrategy::Ipv4;
    bool enabled = true;

    static const RecordSchema<Sample>& schema() {
        // Keys are written in the order of this table, which here matches the order of the
        // members.
        static const RecordSchema<Sample> s("Sample", {
            field<&Sample::id, kind::Text>("id", Absence::Required),
            field<&Sample::level, kind::U8>("level", Absence::Default),
            field<&Sample::note, kind::Optional<kind::Text>>("note", Absence::Absent),
            field<&Sample::items, kind::List<kind::Record<Inner>>>("items", Absence::Default),
            field<&Sample::strategy, kind::Enum<runtime_state::IpStrategy>>("strategy", Absence::Default),
            field<&Sample::enabled, kind::Bool>("enabled", Absence::Default),
        });
        return s;
    }
};

// One member of every other kind.
struct Widths {
    std::uint16_t port = 0;
    std::uint32_t count = 0;
    // `revision` and `size` share one C++ type; what tells them apart is the kind named in the
    // table, U64 or Usize.
    std::uint64_t revision = 0;
    std::uint64_t size = 0;
    std::int64_t offset = 0;
    double ratio = 0;
    // This member can exceed what the value form holds. The text writer prints all 128 bits, but
    // `record_to_value` fails once the number passes 18446744073709551615.
    unsigned __int128 latency = 0;
    // The map orders its keys, so the written table is sorted whatever the order of insertion.
    std::map<std::string, std::uint32_t> table;
    Value extra;

    static const RecordSchema<Widths>& schema() {
        static const RecordSchema<Widths> s("Widths", {
            field<&Widths::port, kind::U16>("port", Absence::Default),
            field<&Widths::count, kind::U32>("count", Absence::Default),
            field<&Widths::revision, kind::U64>("revision", Absence::Default),
            field<&Widths::size, kind::Usize>("size", Absence::Default),
            field<&Widths::offset, kind::I64>("offset", Absence::Default),
            field<&Widths::ratio, kind::F64>("ratio", Absence::Default),
            field<&Widths::latency, kind::U128>("latency", Absence::Default),
            field<&Widths::table, kind::MapOf<kind::U32>>("table", Absence::Default),
            field<&Widths::extra, kind::JsonValue>("extra", Absence::Default),
        });
        return s;
    }
};

// The outcome of a read as one comparable text: the compact form of what was
// read, or "error: " and the failure.
template <class R>
std::string outcome(const Read<R>& read) {
    // A failed read holds no record, so this check has to come before `*read` is used below.
    if (!read) return "error: " + read.failure().text();
    Writer w(Layout::Compact);
    write_record(w, *read);
    return w.take();
}

}  // namespace pyrrox::json::testing
