// The connected-runtime test, the DNS no-record filter, the status words, the
// active node and the node-connect state choice.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "services/diagnostics/lookups/node_lookups.h"
#include "services/diagnostics/lookups/runtime_connection.h"
#include "services/diagnostics/lookups/status_words.h"
#include "services/diagnostics/model/json_equal.h"

namespace pyrrox::diagnostic_lookups {
namespace runtime_lookups_test {

using diagnostic_model::json_equal;
using json::Value;

// Reports a text that does not parse and goes on with null, so a mistyped case cannot pass quietly
// where false or nothing is expected.
Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
}

TEST(DiagnosticLookups, ConnectedRuntimeNeedsTheWordAndAnActiveSession) {
    // The status ignores ASCII case but has to be the whole word, without a trailing space.
    // sessionActive has to be the boolean true; "true" and 1 do not count. A snapshot that is not
    // an object is simply not connected.
    const std::pair<const char*, bool> cases[] = {
        {R"({"runtimeStatus":"connected","sessionActive":true})", true},
        {R"({"runtimeStatus":"CoNnEcTeD","sessionActive":true})", true},
        {R"({"runtimeStatus":"connected","sessionActive":false})", false},
        {R"({"runtimeStatus":"connected"})", false},
        {R"({"runtimeStatus":"connected","sessionActive":"true"})", false},
        {R"({"runtimeStatus":"connected","sessionActive":1})", false},
        {R"({"runtimeStatus":"connected ","sessionActive":true})", false},
        {R"({"runtimeStatus":"connecting","sessionActive":true})", false},
        {R"({"runtimeStatus":"connecte","sessionActive":true})", false},
        // A Kelvin sign folds to k only in Unicode: same letters, other bytes.
        {R"({"runtimeStatus":"conne\u212Aed","sessionActive":true})", false},
        {R"({"runtimeStatus":["connected"],"sessionActive":true})", false},
        {R"({"sessionActive":true})", false},
        {"null", false}, {"true", false}, {"5", false}, {R"("connected")", false},
        {R"([{"runtimeStatus":"connected","sessionActive":true}])", false}, {"{}", false},
    };
    for (const auto& [snapshot, expected] : cases) EXPECT_EQ(is_runtime_connected(parsed(snapshot)), expected) << snapshot;
}

// Steps the cursor until it yields nothing, then checks that it is used up and that a further step
// still yields nothing.
std::vector<Value> drained(const Value& targets) {
    std::vector<Value> out;
    RecordCursor cursor = array_cursor(targets);
    while (auto target = next_dns_no_record_target(cursor)) out.push_back(*target);
    EXPECT_TRUE(cursor.empty());
    EXPECT_FALSE(next_dns_no_record_target(cursor));
    return out;
}

TEST(DiagnosticLookups, DnsNoRecordTargetsKeepTheirErrorAsWritten) {
    // Of the thirteen entries four come through: "a", the one with the numeric key, the one
    // without a key, and "h". The rest drop out as other errors, as entries that are not records,
    // or because their error is empty, absent or a list. "dnserror" fails too, as it lacks the
    // space.
    const Value targets = parsed(R"([
        {"key":"a","error":"DNS Error: lookup failed"},
        {"key":"b","error":"connection timed out"},
        "not a record", null, 7,
        {"key":"c","error":"tls handshake failed"},
        {"key":5,"error":"os error 11004"},
        {"error":"No Such Host is known"},
        {"key":"e","error":""},
        {"key":"f"},
        {"key":"g","error":["dns error"]},
        {"key":"h","error":"Failed To Lookup Address Information: x"},
        {"key":"i","error":"dnserror"}
    ])");
    // A yielded record holds the error in its own letter case and a key, which becomes "unknown"
    // where the entry has none or one that is not a string.
    const std::vector<Value> expected{
        parsed(R"({"error":"DNS Error: lookup failed","key":"a"})"),
        parsed(R"({"error":"os error 11004","key":"unknown"})"),
        parsed(R"({"error":"No Such Host is known","key":"unknown"})"),
        parsed(R"({"error":"Failed To Lookup Address Information: x","key":"h"})"),
    };
    const std::vector<Value> got = drained(targets);
    // Guards the loop below, which indexes both lists by the same number.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(json_equal(got[i], expected[i])) << got[i].dump();

    // A step resumes after the record it yielded.
    RecordCursor cursor = array_cursor(targets);
    ASSERT_TRUE(next_dns_no_record_target(cursor));
    // The first entry already matches, so one step uses up one record and leaves twelve of
    // thirteen.
    EXPECT_EQ(cursor.size(), targets.size() - 1);

    // Anything but an array gives no targets, even an object that would match as an entry.
    for (const char* none : {"[]", "null", R"({"key":"a","error":"dns error"})", R"("dns error")"}) {
        EXPECT_TRUE(drained(parsed(none)).empty()) << none;
    }
}

TEST(DiagnosticLookups, StatusWordsTrimUnicodeWhiteSpaceAndFoldAsciiOnly) {
    using S = DiagnosticStatus;
    // Four small sets of words map to a status, and any other text falls back to Limited, the
    // empty one included. The match is on the whole word: "okay", "pass:" and "failure" each
    // contain a known word or its beginning, yet are Limited. Letters outside ASCII are not folded
    // or dropped, so "pass" with an accented letter behind it is no match.
    const std::pair<std::string, S> cases[] = {
        {" Passed\n", S::Pass}, {"OK", S::Pass}, {"ok", S::Pass}, {"pass", S::Pass}, {"SUCCESS", S::Pass},
        {"WARNING", S::Warn}, {"warn", S::Warn},
        {"Error", S::Fail}, {"fail", S::Fail}, {"FAILED", S::Fail},
        {"skip ", S::Skipped}, {"Skipped", S::Skipped},
        {"", S::Limited}, {"   ", S::Limited}, {"\t\n\v\f\r", S::Limited}, {"limited", S::Limited},
        {"okay", S::Limited}, {"successful", S::Limited}, {"failure", S::Limited}, {"pass:", S::Limited},
        {"o k", S::Limited}, {"PASS\xC3\x89", S::Limited}, {"pass\xC3\xA9", S::Limited},
        // Not white space: zero width space, Mongolian vowel separator, byte order mark.
        {"\xE2\x80\x8Bok", S::Limited}, {"ok\xE2\x80\x8B", S::Limited}, {"\xE1\xA0\x8Eok", S::Limited},
        {"\xEF\xBB\xBFok", S::Limited},
        // A lone byte of a white-space character is no white space.
        {"ok\xC2", S::Limited}, {"\x85ok", S::Limited},
    };
    for (const auto& [word, expected] : cases) {
        EXPECT_EQ(map_check_result_status(word), expected) << ::testing::PrintToString(word);
    }
    // Every character of the Unicode White_Space set trims, at either end.
    const std::vector<std::string> white_space{
        "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
        "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
        "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    // One character in front and two behind show that trimming repeats and removes characters of
    // several bytes whole.
    for (const std::string& ws : white_space) {
        EXPECT_EQ(map_check_result_status(ws + "Warn" + ws + ws), S::Warn) << ::testing::PrintToString(ws);
        // Inside the word the same character has to stay, which splits "warn" and makes it
        // unknown.
        EXPECT_EQ(map_check_result_status("wa" + ws + "rn"), S::Limited) << ::testing::PrintToString(ws);
    }
}

TEST(DiagnosticLookups, ActiveNodeIsTheFirstObjectWhoseStringIdMatches) {
    struct Case {
        const char* snapshot;
        const char* node;  // nullptr: none
    };
    // Both ids have to be strings and equal byte for byte, so "abc" matches neither "ABC" nor "abc
    // ", and 5 does not match "5". The first match wins, as n 1 over n 2 shows. Entries that are
    // not objects are passed over, including an array that holds a matching node. An empty active
    // id is an id like any other and finds the node whose id is "".
    const Case cases[] = {
        {R"({"activeNodeId":"b","nodes":[{"id":"a"},{"id":"b","n":1},{"id":"b","n":2}]})", R"({"id":"b","n":1})"},
        {R"({"activeNodeId":"b","nodes":["b",5,null,{},[{"id":"b"}],{"id":"b","n":3}]})", R"({"id":"b","n":3})"},
        {R"({"activeNodeId":"","nodes":[{"id":"x"},{"id":""},{"id":"","n":2}]})", R"({"id":""})"},
        {R"({"activeNodeId":"abc","nodes":[{"id":"ABC"},{"id":"abc "},{"id":" abc"}]})", nullptr},
        {R"({"activeNodeId":"5","nodes":[{"id":5},{"id":5.0},{"id":["5"]}]})", nullptr},
        {R"({"activeNodeId":5,"nodes":[{"id":5}]})", nullptr},
        {R"({"activeNodeId":null,"nodes":[{"id":"a"}]})", nullptr},
        {R"({"activeNodeId":"a","nodes":{"id":"a"}})", nullptr},
        {R"({"activeNodeId":"a","nodes":[]})", nullptr},
        {R"({"activeNodeId":"a"})", nullptr},
        {R"({"nodes":[{"id":"a"}]})", nullptr},
        {"{}", nullptr}, {"null", nullptr}, {R"([{"id":"a"}])", nullptr}, {R"("a")", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<Value> node = find_active_node(parsed(c.snapshot));
        // nullptr stands for no node at all, which is a different result from a node that is null.
        if (c.node == nullptr) {
            EXPECT_FALSE(node) << c.snapshot;
        } else {
            // Has to stop the test on a missing node, because the next line dereferences it.
            ASSERT_TRUE(node) << c.snapshot;
            EXPECT_TRUE(json_equal(*node, parsed(c.node))) << c.snapshot << " gave " << node->dump();
        }
    }
}

TEST(DiagnosticLookups, ActiveNodeIsACopyIndependentOfTheSnapshot) {
    const Value snapshot = parsed(R"({"activeNodeId":"a","nodes":[{"id":"a","tags":["x"]}]})");
    // A second copy to compare with, taken before the node is looked up and changed.
    const Value before = snapshot;
    std::optional<Value> node = find_active_node(snapshot);
    ASSERT_TRUE(node);
    (*node)["tags"].push_back("y");
    (*node)["id"] = "changed";
    // One change went into a nested list and one to a direct member, so a result that shared even
    // its inner values with the snapshot would fail here.
    EXPECT_TRUE(json_equal(snapshot, before));
}

TEST(DiagnosticLookups, NodeConnectStateNamesATargetByStringDomainOrPinnedIp) {
    // The type decides, not the content: an empty string is a target, while null, a number or a
    // list is not. One of the two members is enough, so a numeric domain does no harm beside a
    // string address.
    const std::pair<const char*, bool> cases[] = {
        {R"({"domain":"node.example"})", true}, {R"({"domain":""})", true},
        {R"({"pinnedEndpointIp":""})", true}, {R"({"domain":5,"pinnedEndpointIp":"203.0.113.1"})", true},
        {R"({"domain":null,"pinnedEndpointIp":null})", false}, {R"({"domain":["a"]})", false},
        {R"({"resolutionOwner":"sing-box"})", false}, {"{}", false}, {"null", false},
        {R"("node.example")", false}, {R"([{"domain":"a"}])", false},
    };
    for (const auto& [state, expected] : cases) EXPECT_EQ(node_connect_state_has_target(parsed(state)), expected) << state;
}

TEST(DiagnosticLookups, AUsableNodeConnectStateNamesATrimmedTargetOrResolvedAddresses) {
    // Takes the whole snapshot, not the state itself, and is stricter on text than the test above:
    // a domain or address has to hold something after trimming, so " \t" with an ideographic space
    // fails. A list of resolved addresses also suffices if it has an element, and the element is
    // not inspected, so [null] passes. A string or object in place of the list does not.
    const std::pair<const char*, bool> cases[] = {
        {R"({"nodeConnectState":{"domain":"node.example"}})", true},
        {R"({"nodeConnectState":{"domain":" \t\u3000"}})", false},
        {R"({"nodeConnectState":{"domain":" ","pinnedEndpointIp":" 203.0.113.1 "}})", true},
        {R"({"nodeConnectState":{"domain":"","pinnedEndpointIp":""}})", false},
        {R"({"nodeConnectState":{"domain":5,"resolvedIps":["203.0.113.1"]}})", true},
        {R"({"nodeConnectState":{"resolvedIps":[],"allResolvedIps":["203.0.113.1"]}})", true},
        {R"({"nodeConnectState":{"resolvedIps":[],"allResolvedIps":[]}})", false},
        {R"({"nodeConnectState":{"resolvedIps":"203.0.113.1","allResolvedIps":{"a":1}}})", false},
        {R"({"nodeConnectState":{"resolvedIps":[null]}})", true},
        {R"({"nodeConnectState":"node.example"})", false},
        {R"({"nodeConnectState":null})", false},
        {R"({"label":"manual-stop","snapshotError":"runtime state unreadable"})", false},
        {R"({"domain":"node.example"})", false},
        {R"([{"nodeConnectState":{"domain":"node.example"}}])", false},
        {"null", false},
    };
    for (const auto& [snapshot, expected] : cases) {
        EXPECT_EQ(has_usable_node_connect_state(parsed(snapshot)), expected) << snapshot;
    }
}

TEST(DiagnosticLookups, NodeConnectSelectionPrefersAFinalStateWithATarget) {
    struct Case {
        const char* final_runtime;
        const char* after_runtime;
        const char* chosen;
    };
    // The final state is kept when it has a target in the sense of node_connect_state_has_target,
    // so even an empty domain beats a filled one from the later snapshot. Otherwise the other
    // snapshot's state is returned whatever it is: {"domain":7} gives way to "text", to a number
    // or to a state without a target. Null comes out where that snapshot has no such member or is
    // not an object. The two states are not merged.
    const Case cases[] = {
        {R"({"nodeConnectState":{"domain":""}})", R"({"nodeConnectState":{"domain":"after"}})", R"({"domain":""})"},
        {R"({"nodeConnectState":{"pinnedEndpointIp":"203.0.113.1"}})",
         R"({"nodeConnectState":{"domain":"after","pinnedEndpointIp":"198.51.100.1"}})",
         R"({"pinnedEndpointIp":"203.0.113.1"})"},
        // A final state without a target is never kept, not even over nothing.
        {R"({"nodeConnectState":{"resolutionOwner":"sing-box"}})", "{}", "null"},
        {R"({"nodeConnectState":{"resolutionOwner":"sing-box"}})", R"({"nodeConnectState":null})", "null"},
        {R"({"nodeConnectState":{"domain":7}})", R"({"nodeConnectState":"text"})", R"("text")"},
        {R"({"nodeConnectState":{}})", R"({"nodeConnectState":5})", "5"},
        {R"({"nodeConnectState":{"x":1}})", R"({"nodeConnectState":{"resolutionOwner":"a"}})",
         R"({"resolutionOwner":"a"})"},
        {"null", R"({"nodeConnectState":{"domain":"after"}})", R"({"domain":"after"})"},
        {R"([{"nodeConnectState":{"domain":"in array"}}])", R"({"nodeConnectState":[1]})", "[1]"},
        {R"({"nodeConnectState":{"domain":"final"}})", "null", R"({"domain":"final"})"},
        {"{}", R"([{"nodeConnectState":{"domain":"in array"}}])", "null"},
    };
    // Compared through json_equal, with the expected null parsed like any other value.
    for (const Case& c : cases) {
        const Value chosen = select_node_connect_state(parsed(c.final_runtime), parsed(c.after_runtime));
        EXPECT_TRUE(json_equal(chosen, parsed(c.chosen))) << c.final_runtime << " / " << c.after_runtime << " gave "
                                                          << chosen.dump();
    }
}

// The overload for the runner's input has to draw on the right two snapshots in the right order.
// The second half replaces only the final one, so the change of result can come from nothing else.
TEST(DiagnosticLookups, NodeConnectSelectionReadsTheRunnerInputsSnapshots) {
    diagnostic_model::RunnerInput input;
    // A note is no target, so the choice falls to the state in after_runtime.
    input.final_runtime = parsed(R"({"nodeConnectState":{"note":"final"}})");
    input.after_runtime = parsed(R"({"nodeConnectState":{"domain":"after"}})");
    EXPECT_TRUE(json_equal(select_node_connect_state(input), parsed(R"({"domain":"after"})")));
    // Now the final state names a domain and wins, although after_runtime still holds its own.
    input.final_runtime = parsed(R"({"nodeConnectState":{"domain":"final"}})");
    EXPECT_TRUE(json_equal(select_node_connect_state(input), parsed(R"({"domain":"final"})")));
}

}  // namespace runtime_lookups_test
}  // namespace pyrrox::diagnostic_lookups
