/*
 * Checks how text becomes an enum value and which message comes out when it does not, along three
 * routes: a bare name, a parsed JSON value and JSON text. One helper per route turns the result
 * into a string, either the value found or the failure text, so a single comparison covers both
 * outcomes. Messages from the text route also carry a line and column. They are compared whole, so
 * renaming or reordering variants breaks the expectations.
 */
#include "runtime_state/enumerations.h"

#include <gtest/gtest.h>

#include "foundation/json/text_reader.h"

namespace pyrrox::runtime_state {
namespace {

using json::Value;

// Success is given as the enumerator's number, not its name, so the tests pin the numeric values
// too. E appears in no parameter and has to be named at each call.
template <class E>
std::string identified(std::string_view name) {
    auto v = json::identify_variant<E>(name);
    return v ? std::to_string(static_cast<int>(*v)) : v.failure().text();
}

template <class E>
std::string from_value(const char* document) {
    auto v = json::kind::Enum<E>::from_value(Value::parse(document));
    return v ? std::string(json::enum_name(*v)) : v.failure().text();
}

template <class E>
std::string from_text(std::string_view document) {
    json::TextReader reader(document);
    auto v = json::kind::Enum<E>::read(reader);
    if (v) {
        // Looks for input left over after the value. It runs only after a successful read, so a
        // read error is reported first.
        if (auto end = reader.end(); !end) return end.failure().text();
    }
    return v ? std::string(json::enum_name(*v)) : v.failure().text();
}

TEST(Enumerations, IdentifyVariantByExactName) {
    // Numbers follow the order listed in the message below, starting with `off` at 0, which puts
    // `connected` at 4.
    EXPECT_EQ(identified<RuntimeStatus>("preparing"), "1");
    EXPECT_EQ(identified<RuntimeStatus>("connected"), "4");
    EXPECT_EQ(identified<RuntimeStatus>("switching"), "5");
    EXPECT_EQ(identified<RuntimeStatus>("degraded"), "6");
    EXPECT_EQ(identified<RuntimeStatus>("disconnecting"), "7");
    EXPECT_EQ(identified<ProxyType>("tun"), "1");
    EXPECT_EQ(identified<ProxyMode>("global"), "1");
    EXPECT_EQ(identified<IpStrategy>("ipv6"), "2");
    EXPECT_EQ(identified<ProgramRuleAction>("reject"), "2");
    EXPECT_EQ(identified<SwitchPhase>("rolledBack"), "5");

    EXPECT_EQ(identified<RuntimeStatus>("Connected"),
              "unknown variant `Connected`, expected one of `off`, `preparing`, `connecting`, `stabilizing`, "
              "`connected`, `switching`, `degraded`, `disconnecting`, `error`");
    // Two variants are joined with "or", while three or more are introduced by "expected one of".
    // Names are matched exactly: case counts and spaces are not trimmed.
    EXPECT_EQ(identified<ProxyType>("TUN"), "unknown variant `TUN`, expected `proxy` or `tun`");
    EXPECT_EQ(identified<ProxyType>(" tun"), "unknown variant ` tun`, expected `proxy` or `tun`");
    EXPECT_EQ(identified<ProxyMode>(""), "unknown variant ``, expected `rule` or `global`");
    EXPECT_EQ(identified<ProxyMode>("Global"), "unknown variant `Global`, expected `rule` or `global`");
    EXPECT_EQ(identified<IpStrategy>("IPv4"), "unknown variant `IPv4`, expected one of `ipv4`, `auto`, `ipv6`");
    EXPECT_EQ(identified<ProgramRuleAction>("block"),
              "unknown variant `block`, expected one of `proxy`, `direct`, `reject`");
}

TEST(Enumerations, ValueForms) {
    // A variant may be written as a plain string or as an object with the name as its only key and
    // null as its value.
    EXPECT_EQ(from_value<ProxyType>(R"({"tun":null})"), "tun");
    EXPECT_EQ(from_value<ProxyType>(R"("tun")"), "tun");
    EXPECT_EQ(from_value<ProxyMode>(R"({"global":false})"), "invalid type: boolean `false`, expected unit");
    // The name is identified before its value is looked at.
    EXPECT_EQ(from_value<ProxyMode>(R"({"fast":1})"), "unknown variant `fast`, expected `rule` or `global`");
    // The single-key check comes before any name.
    EXPECT_EQ(from_value<IpStrategy>(R"({"ipv4":null,"ipv6":null})"), "invalid value: map, expected map with a single key");
    EXPECT_EQ(from_value<IpStrategy>("{}"), "invalid value: map, expected map with a single key");
    EXPECT_EQ(from_value<ProxyType>("1"), "invalid type: integer `1`, expected string or map");
    EXPECT_EQ(from_value<ProxyType>("null"), "invalid type: null, expected string or map");
}

TEST(Enumerations, TextForms) {
    EXPECT_EQ(from_text<RuntimeStatus>(R"("connected")"), "connected");
    EXPECT_EQ(from_text<RuntimeStatus>(R"({"connected":null})"), "connected");
    EXPECT_EQ(from_text<RuntimeStatus>(R"({ "connected" : null })"), "connected");
    const char* kUnknown = "expected one of `off`, `preparing`, `connecting`, `stabilizing`, `connected`, `switching`, "
                           "`degraded`, `disconnecting`, `error`";
    // The column is that of the closing quote: nine letters and two quotes make 11. The trailing
    // space in the next case moves it to 12.
    EXPECT_EQ(from_text<RuntimeStatus>(R"("Connected")"),
              std::string("unknown variant `Connected`, ") + kUnknown + " at line 1 column 11");
    EXPECT_EQ(from_text<RuntimeStatus>(R"("connected ")"),
              std::string("unknown variant `connected `, ") + kUnknown + " at line 1 column 12");
    // The brace, the quoted name and the colon fill columns 1 to 13, so the offending number
    // stands at 14.
    EXPECT_EQ(from_text<RuntimeStatus>(R"({"connected":1})"), "invalid type: integer `1`, expected unit at line 1 column 14");
    // The text route has no single-key message. It expects the object to close after null, which
    // ends at column 17, and finds a comma.
    EXPECT_EQ(from_text<RuntimeStatus>(R"({"connected":null,"off":null})"), "expected value at line 1 column 17");
    EXPECT_EQ(from_text<RuntimeStatus>("{}"), "expected value at line 1 column 2");
    EXPECT_EQ(from_text<RuntimeStatus>("4"), "expected value at line 1 column 1");
    // The input is 17 characters long, so the position is the end of the text.
    EXPECT_EQ(from_text<RuntimeStatus>(R"({"connected":null)"), "EOF while parsing an object at line 1 column 17");
}

TEST(Enumerations, MessageTextsAreCapitalised) {
    // These are texts for messages, apart from the JSON names: the same status is `disconnecting`
    // in JSON.
    EXPECT_EQ(message_text(RuntimeStatus::Disconnecting), "Disconnecting");
    EXPECT_EQ(message_text(RuntimeUiPhase::Reconnecting), "Reconnecting");
}

}  // namespace
}  // namespace pyrrox::runtime_state
