// The route baseline as the reports carry it: which keys may be missing, nulls
// for the absent interface facts in every form, and the sorted value form.
#include <gtest/gtest.h>

#include "services/network/system_route/physical_baseline.h"

namespace pyrrox::system_route {
namespace {

// Twelve of the eighteen keys. Left out are the journal phase, the four interface facts and
// offlineRetirementSafe, which are the ones a reader must do without.
constexpr const char* kWithoutOptionals =
    R"({"checked":true,"routeStatePresent":false,"routeJournalValid":true,"defensiveScanAttempted":true,)"
    R"("orphanedTunRoutesRemoved":2,"ipv4DefaultPresent":true,"ipv6DefaultPresent":false,"ipv6Expected":false,)"
    R"("tunDefaultPresent":false,"restoredIpv4":true,"restoredIpv6":false,"errors":["x"]})";

TEST(RouteBaselineForms, MissingKeysFollowTheirRules) {
    auto read = PhysicalRouteBaseline::deserialize(kWithoutOptionals);
    ASSERT_TRUE(read.ok()) << read.error();
    // A missing flag reads as false and a missing fact as no value. The error list has no such
    // default, as the first case below shows.
    EXPECT_FALSE(read->offline_retirement_safe);
    EXPECT_FALSE(read->route_journal_phase.has_value());
    EXPECT_FALSE(read->ipv4_interface_index.has_value());
    EXPECT_EQ(read->orphaned_tun_routes_removed, 2u);

    struct Case {
        std::string text;
        std::string error;
    };
    std::string without_errors = kWithoutOptionals;
    const std::string errors_key = R"(,"errors":["x"])";
    // If the key text were not found, replace would get npos and throw, so a changed constant
    // cannot turn this case into a silent repeat of the full text.
    without_errors.replace(without_errors.find(errors_key), errors_key.size(), "");
    std::string with_large_index = kWithoutOptionals;
    // 4294967296 is 2^32, one more than a u32 holds. Inserted right after the brace, the number
    // ends at column 32: brace 1, quoted key 20, colon 1, digits 10.
    with_large_index.insert(1, R"("ipv4InterfaceIndex":4294967296,)");
    std::string twice = kWithoutOptionals;
    // The refusal comes at the second key itself, before its value: the inserted member fills
    // columns 2 to 17, and the nine characters of the next "checked" end at column 26.
    twice.insert(1, R"("checked":false,)");
    // The last case holds sixteen values, up to restoredIpv6. The seventeenth,
    // offlineRetirementSafe, may be missing, so the length named is 17, where the required error
    // list should stand.
    const Case cases[] = {
        {without_errors, "missing field `errors` at line 1 column 267"},
        {with_large_index, "invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
        {twice, "duplicate field `checked` at line 1 column 26"},
        {"[true,false,true,null,true,0,true,false,false,null,null,null,null,false,true,false]",
         "invalid length 17, expected struct PhysicalRouteBaseline with 18 elements at line 1 column 83"},
    };
    for (const auto& c : cases) {
        auto failed = PhysicalRouteBaseline::deserialize(c.text);
        ASSERT_FALSE(failed.ok()) << c.text;
        EXPECT_EQ(failed.error(), c.error);
    }
}

TEST(RouteBaselineForms, AbsentInterfaceFactsRoundTripAsNullAndForeignKeysAreDropped) {
    // The keys stand in the order the writer uses, so that the text can be compared with the
    // output as it is. The key "later" is the foreign one.
    const std::string text =
        R"({"checked":true,"routeStatePresent":true,"routeJournalValid":false,"routeJournalPhase":"applied",)"
        R"("defensiveScanAttempted":false,"orphanedTunRoutesRemoved":0,"ipv4DefaultPresent":false,)"
        R"("ipv6DefaultPresent":false,"ipv6Expected":true,"ipv4InterfaceIndex":null,"ipv4Gateway":null,)"
        R"("ipv6InterfaceIndex":null,"ipv6Gateway":null,"tunDefaultPresent":true,"restoredIpv4":false,)"
        R"("restoredIpv6":false,"offlineRetirementSafe":false,"errors":[],"later":1})";
    auto read = PhysicalRouteBaseline::deserialize(text);
    ASSERT_TRUE(read.ok()) << read.error();
    // One check for four facts: the expression is true as soon as one of them has a value, so a
    // null must have read as absent in all four.
    EXPECT_FALSE(read->ipv4_interface_index || read->ipv4_gateway || read->ipv6_interface_index || read->ipv6_gateway);
    std::string expected = text;
    // The ten characters are the comma, the quoted key, the colon and the digit. What is left is
    // the whole output expected, nulls included.
    expected.replace(expected.find(R"(,"later":1)"), 10, "");
    EXPECT_EQ(read->serialize(), expected);
    // The pretty form differs in white space, so it is compared by reading it back and not by its
    // text.
    EXPECT_EQ(PhysicalRouteBaseline::deserialize(read->serialize_pretty()).value(), *read);
}

TEST(RouteBaselineForms, ValueFormKeepsNullsAndSortsItsKeys) {
    auto read = PhysicalRouteBaseline::deserialize(kWithoutOptionals).value();
    auto value = read.to_value();
    ASSERT_TRUE(value.ok()) << value.error();
    // All eighteen keys are there although the text read had twelve: a missing fact becomes a null
    // member, not a missing one.
    EXPECT_EQ(value->size(), 18u);
    EXPECT_TRUE(value->at("routeJournalPhase").is_null());
    EXPECT_TRUE(value->at("ipv6Gateway").is_null());
    // In the text form routeStatePresent follows checked; here defensiveScanAttempted does, as the
    // keys are sorted. The first 40 characters reach just past that second key.
    EXPECT_EQ(value->dump().substr(0, 40), R"({"checked":true,"defensiveScanAttempted")");
}

}  // namespace
}  // namespace pyrrox::system_route
