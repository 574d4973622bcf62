/*
 * Checks the exact bytes that records and values turn into, in the compact and the file layout. A
 * shared sample record is written directly through a `Writer`, which keeps the order of the key
 * table, or turned into a `Value` first, which sorts the keys. Further cases join separately
 * written parts into one document and take numbers to the limits of both routes. The comparisons
 * are mostly on whole texts, so a change in escaping, order or spacing shows up here.
 */
#include "foundation/json/writer.h"

#include <gtest/gtest.h>

#include "sample_records.h"

namespace pyrrox::json {
namespace {

using testing::Inner;
using testing::Sample;

Sample sample() {
    Sample s;
    s.id = "a\n\t\x1b/\xc3\xa9\"\\";
    s.level = 7;
    s.items = {Inner{"x", 5}, Inner{"y", std::nullopt}};
    s.strategy = runtime_state::IpStrategy::Auto;
    return s;
}

TEST(RecordWriters, CompactFormKeepsDeclaredOrderAndWritesEveryMember) {
    Writer w(Layout::Compact);
    write_record(w, sample());
    EXPECT_EQ(w.text(),
              R"({"id":"a\n\t\u001b/é\"\\","level":7,"note":null,"items":[{"name":"x","count":5},{"name":"y","count":null}],)"
              R"("strategy":"auto","enabled":true})");
}

TEST(RecordWriters, FileLayoutIndentsByTwoSpaces) {
    Sample s = sample();
    // Only the item `x` remains, so the expected array holds a single object.
    s.items.pop_back();
    Writer w(Layout::File);
    write_record(w, s);
    EXPECT_EQ(w.text(), "{\n"
                        "  \"id\": \"a\\n\\t\\u001b/é\\\"\\\\\",\n"
                        "  \"level\": 7,\n"
                        "  \"note\": null,\n"
                        "  \"items\": [\n"
                        "    {\n"
                        "      \"name\": \"x\",\n"
                        "      \"count\": 5\n"
                        "    }\n"
                        "  ],\n"
                        "  \"strategy\": \"auto\",\n"
                        "  \"enabled\": true\n"
                        "}");
    // Empty containers stay closed on one line even in the indented layout, both for an empty list
    // in a record and for an empty object as the whole document.
    Writer empty(Layout::File);
    write_record(empty, Sample{});
    EXPECT_NE(empty.text().find("\"items\": [],"), std::string::npos);
    EXPECT_EQ(to_file_layout(Value::object()), "{}");
}

// Parts written apart, each at its depth, and placed into a larger document
// give the bytes of writing it whole (how the attempt summary keeps its events).
TEST(RecordWriters, PartsRenderedAtTheirDepthJoinAsTheWholeDocument) {
    for (Layout layout : {Layout::File, Layout::Compact}) {
        Sample s = sample();
        s.items.push_back(Inner{"z", 0});
        Writer whole(layout);
        whole.begin_object();
        whole.key("samples");
        whole.begin_array();
        // Two records are written so that the separator between array elements is part of the
        // comparison.
        for (int i = 0; i < 2; ++i) write_record(whole, s);
        whole.end_array();
        whole.key("nested");
        whole.value(Value::parse(R"({"list":[[],{},[1,{"a":null}]]})"));
        whole.end_object();

        Writer joined(layout);
        joined.begin_object();
        joined.key("samples");
        joined.begin_array();
        for (int i = 0; i < 2; ++i) {
            // Depth 2 stands for the two containers open around the record, the outer object and
            // the array. Another depth would indent the inner lines of the file layout wrongly.
            Writer part(layout, 2);
            write_record(part, s);
            // The part was written without knowledge of its neighbours, so the comma and line
            // break between parts have to come from the joining writer.
            joined.rendered(part.text());
        }
        joined.end_array();
        joined.key("nested");
        // This value belongs directly to a key of the outer object, so only one container is open
        // around it.
        Writer part(layout, 1);
        part.value(Value::parse(R"({"list":[[],{},[1,{"a":null}]]})"));
        joined.rendered(part.text());
        joined.end_object();
        EXPECT_EQ(joined.text(), whole.text());
    }
}

TEST(RecordWriters, ValueFormSortsKeysAndKeepsNullMembers) {
    // Same record as in the compact test, but the keys now come out sorted at both levels, `count`
    // before `name` inside the items too.
    auto value = record_to_value(sample());
    ASSERT_TRUE(value);
    EXPECT_EQ(to_compact(*value),
              R"({"enabled":true,"id":"a\n\t\u001b/é\"\\","items":[{"count":5,"name":"x"},{"count":null,"name":"y"}],)"
              R"("level":7,"note":null,"strategy":"auto"})");
}

TEST(RecordWriters, NumbersInEveryForm) {
    testing::Widths w;
    w.offset = -5;
    w.ratio = 1e16;
    // Inverting zero sets all 128 bits, which gives the largest value of the type,
    // 340282366920938463463374607431768211455.
    w.latency = ~static_cast<unsigned __int128>(0);
    w.table = {{"b", 2}, {"a", 1}};
    // These floats have to keep their form through the value: `1.0` its fraction and `-0.0` its
    // sign.
    w.extra = Value::parse(R"({"z":1.0,"a":[-0.0,1e-7]})");
    Writer writer(Layout::Compact);
    write_record(writer, w);
    EXPECT_EQ(writer.text(), R"({"port":0,"count":0,"revision":0,"size":0,"offset":-5,"ratio":1e16,)"
                             R"("latency":340282366920938463463374607431768211455,"table":{"a":1,"b":2},)"
                             R"("extra":{"a":[-0.0,1e-7],"z":1.0}})");
    // The value form holds 64 bits at most.
    auto value = record_to_value(w);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.failure().text(), "number out of range");
    // The largest 64-bit value still fits, so the failure above comes from the size of the number
    // and not from the 128-bit type of the member.
    w.latency = 18446744073709551615u;
    EXPECT_TRUE(record_to_value(w));
}

}  // namespace
}  // namespace pyrrox::json
