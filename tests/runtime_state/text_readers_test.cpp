// The text readers of the runtime records: records, lists and enumerations read
// straight from JSON text, with the failure text and the line and column at
// which the reader gave up. Each table row is a document and either the record
// read (its compact form) or the failure and where it is placed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "record_forms.h"
#include "runtime_state/intent_snapshot.h"

namespace pyrrox::runtime_state {
namespace {

using U128 = unsigned __int128;

// Peels digits off the low end with n % 10 and inserts each at the front: 42 gives "2", then "42".
// Zero needs its own return because the loop body would not run for it and the result would be
// empty. Written by hand since std::to_string has no overload for a 128-bit integer.
std::string decimal(U128 n) {
    if (n == 0) return "0";
    std::string out;
    for (; n > 0; n /= 10) out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    return out;
}

// ---------------------------------------------------------------------------
// Table machinery

using Reader = std::string (*)(std::string_view);

using testing_forms::from_text;

// A whole document holding a list read by `List`: the compact forms of the
// elements in brackets, or "error: " and the failure.
template <class R, json::Read<std::vector<R>> (*List)(json::TextReader&)>
std::string list_document(std::string_view text) {
    // The list function is a template argument, not a parameter, so each instantiation has the
    // plain Reader signature and can sit in a table row beside readers of other records.
    json::TextReader reader(text);
    auto list = List(reader);
    if (!list) return "error: " + list.failure().text();
    // The list reader stops after its closing bracket. This second step makes it a whole-document
    // read: without it, text after the list would go unnoticed and the row would pass.
    if (auto end = reader.end(); !end) return "error: " + end.failure().text();
    return testing_forms::list_text(*list);
}

// Counterpart of list_document for one enumeration value. The value read is turned back into its
// name, so the string form and the single-key object form of the same value give the same text and
// can be compared with a plain string.
template <class E>
std::string enumeration(std::string_view text) {
    json::TextReader reader(text);
    auto value = json::kind::Enum<E>::read(reader);
    if (!value) return "error: " + value.failure().text();
    if (auto end = reader.end(); !end) return "error: " + end.failure().text();
    return std::string(json::enum_name(*value));
}

// Where a failure is placed on a one-line document: just past its last byte,
// just past the last occurrence of the anchor (consumed), on the anchor's first
// byte (peeked at), or before it (the reader has not moved onto it).
enum class Place { Read, End, After, On, Before };

// One table row. place decides how expected is understood: with Read it is the full text returned
// by the reader, otherwise it is only the message, and check_rows adds the "error: " prefix and
// the position. The defaults let a successful row stop after three members.
struct Row {
    Reader read;
    std::string doc;
    std::string expected;  // the compact record when read, else the failure message
    Place place = Place::Read;
    // Needed for After, On and Before only. The last occurrence in the document counts, so an
    // anchor that appears several times must have the failing spot as its final one; adding a
    // neighbouring bracket or quote narrows it down.
    std::string anchor = {};
};

// Turns a zero-based byte offset into the reported column, which equals the number of bytes up to
// and including the one named. In {"interfaceIndex":1.0} the value starts at offset 18: Before
// gives 18 (the colon), On gives 19 (the first digit) and After gives 21 (the last byte of the
// value). Columns count bytes, so a multi-byte letter adds more than one.
std::size_t column(const Row& row) {
    std::size_t at = row.anchor.empty() ? std::string::npos : row.doc.rfind(row.anchor);
    switch (row.place) {
        case Place::End: return row.doc.size();
        case Place::After: return at + row.anchor.size();
        case Place::On: return at + 1;
        case Place::Before: return at;
        case Place::Read: break;
    }
    return 0;
}

// Runs each row and compares one complete string, so the message and its position are checked
// together. It returns void because the ASSERT inside it needs to leave the function early.
void check_rows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.doc);
        // An anchor that is not in the document would make column() calculate with npos. The
        // assertion stops the table at that row, so the rows after it are not run until the anchor
        // is corrected.
        if (row.place != Place::Read && row.place != Place::End) {
            ASSERT_NE(row.doc.rfind(row.anchor), std::string::npos) << "anchor " << row.anchor;
        }
        // The line number is fixed at 1, so a failing row must fail on the first line of its
        // document. Failures further down are checked outside the tables with their position
        // written out.
        std::string want = row.place == Place::Read
                               ? row.expected
                               : "error: " + row.expected + " at line 1 column " + std::to_string(column(row));
        EXPECT_EQ(row.read(row.doc), want);
    }
}

// Replaces the first occurrence only, so the piece to be replaced must be long enough to be unique
// or must come first. Tests use it to vary one member of a long valid document and keep the rest
// identical.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    auto at = text.find(from);
    // EXPECT is used because an ASSERT cannot return from a function with a result. A missing
    // piece is recorded as a failure and the text comes back unchanged, which protects the replace
    // call from npos.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// k is the zero-based index of the first element that is absent and has no default, which need not
// be the number of elements present. A baseline array of 7 elements reports 14, because the
// elements at indexes 7 to 13 can be defaulted and the one at 14 cannot.
std::string length(std::size_t k, std::string_view name, std::size_t n) {
    return "invalid length " + std::to_string(k) + ", expected struct " + std::string(name) + " with " + std::to_string(n) +
           " elements";
}

// Kept as text because the tests splice them into documents. Both have 39 digits, so a reader that
// judged only by length could not tell the allowed value from the refused one.
const std::string kMaxLatency = "340282366920938463463374607431768211455";   // 2^128 - 1
const std::string kOverLatency = "340282366920938463463374607431768211456";  // 2^128

// ---------------------------------------------------------------------------
// The 128-bit latency

TEST(LatencyText, DigitsOnlyUpToTwoTo128Minus1) {
    // latencyMs first, so the value starts at byte 13.
    const std::string head = R"({"latencyMs":)";
    // Supplies the other keys the sample insists on, so that a good latency leads to a complete
    // record. Its leading comma also matters to the failing cases: it is the first byte met after
    // a value that stops short.
    const std::string tail = R"(,"domain":"d","server":"s","transport":"udp","source":"direct","resolvedAt":"t"})";
    struct Case {
        std::string value;
        std::string outcome;  // the latency, "absent", or the failure with its column
    };
    // The head is 13 bytes long, so the first byte of a value is column 14. The 39 digits of the
    // oversized number end at 13 + 39 = 52. For nul the three letters fill columns 14 to 16 and
    // the reader gives up at 17, on the comma that opens the tail. For 12.5 the digits 1 and 2 are
    // taken and the point stands at column 16.
    const Case cases[] = {
        {"0", "0"},
        {"7", "7"},
        {"18446744073709551616", "18446744073709551616"},  // beyond 64 bits
        {kMaxLatency, kMaxLatency},
        {" \n 42", "42"},
        {"null", "absent"},
        // Past the last digit: the whole literal was read before it was found too large.
        {kOverLatency, "number out of range at line 1 column 52"},
        // A minus sign is out of range at once, whatever follows.
        {"-5", "number out of range at line 1 column 14"},
        {"-0", "number out of range at line 1 column 14"},
        // On the digit after a leading zero.
        {"007", "invalid number at line 1 column 15"},
        {"01", "invalid number at line 1 column 15"},
        // Any other first byte, consumed.
        {"\"5\"", "invalid number at line 1 column 14"},
        {"+5", "invalid number at line 1 column 14"},
        {"true", "invalid number at line 1 column 14"},
        {"nul", "expected ident at line 1 column 17"},
        // Reading stops after the digits; the record then meets the rest.
        {"12.5", "expected `,` or `}` at line 1 column 16"},
        {"1e3", "expected `,` or `}` at line 1 column 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto read = DnsResolutionAttemptSample::deserialize(head + c.value + tail);
        // One outcome column serves both results. A case that expects a value but fails to read is
        // still caught, because an error text cannot equal a number or the word absent.
        if (!read) {
            EXPECT_EQ(read.error(), c.outcome);
            continue;
        }
        // An empty optional is shown as a word, which keeps a null latency distinct from a latency
        // of 0.
        EXPECT_EQ(read->latency_ms ? decimal(*read->latency_ms) : "absent", c.outcome);
    }
}

// The same two boundary values are tried in three records. The largest value must be stored
// exactly, and the next one must be refused at the same relative spot, so no record may read its
// latency through a narrower type or a floating-point number.
TEST(LatencyText, SameRuleInEveryRecordThatCarriesIt) {
    // In these three openings latencyMs comes last and its value is left open. A test only has to
    // append the digits and a closing brace, and the last digit is then the second last byte of
    // the document.
    const std::string target = R"({"key":"k","url":"u","reachable":true,"latencyMs":)";
    const std::string result = R"({"domain":"d","server":"s","transport":"udp","answers":[],"source":"x","resolvedAt":"t","latencyMs":)";
    const std::string sample = R"({"domain":"d","server":"s","transport":"udp","source":"x","resolvedAt":"t","latencyMs":)";

    auto probe_max = ProbeTargetStatus::deserialize(target + kMaxLatency + "}");
    ASSERT_TRUE(probe_max) << probe_max.error();
    // Inverting a 128-bit zero sets all 128 bits, which is 2^128 - 1. Comparing with the number
    // itself, not with its text, shows that no high bits were lost.
    EXPECT_EQ(probe_max->latency_ms, ~U128{0});
    auto result_max = DnsResolutionResult::deserialize(result + kMaxLatency + "}");
    ASSERT_TRUE(result_max) << result_max.error();
    EXPECT_EQ(result_max->latency_ms, ~U128{0});
    auto sample_max = DnsResolutionAttemptSample::deserialize(sample + kMaxLatency + "}");
    ASSERT_TRUE(sample_max) << sample_max.error();
    EXPECT_EQ(sample_max->latency_ms, ~U128{0});

    // 2^128 is refused just past its last digit.
    auto over = [](const std::string& head) { return head + kOverLatency + "}"; };
    // The document ends in the digits and one brace, so the column of the last digit is its size
    // minus one. Deriving it from the size lets the three documents, whose openings differ in
    // length, share one rule.
    auto past_digits = [](const std::string& doc) {
        return "error: number out of range at line 1 column " + std::to_string(doc.size() - 1);
    };
    EXPECT_EQ(from_text<ProbeTargetStatus>(over(target)), past_digits(over(target)));
    EXPECT_EQ(from_text<DnsResolutionResult>(over(result)), past_digits(over(result)));
    EXPECT_EQ(from_text<DnsResolutionAttemptSample>(over(sample)), past_digits(over(sample)));

    // A result's array form must hold the latency's element (null for none); a
    // sample's may end before it, and then fails only at the time stamp after it.
    check_rows({
        {from_text<DnsResolutionResult>, R"(["d","s","udp","A",["1.2.3.4"],300,"direct",null,"t"])",
         R"({"domain":"d","server":"s","transport":"udp","recordType":"A","answers":["1.2.3.4"],"ttlSeconds":300,)"
         R"("source":"direct","latencyMs":null,"resolvedAt":"t","samples":[]})"},
        {from_text<DnsResolutionResult>, R"(["d","s","udp","A",["1.2.3.4"],300,"direct"])",
         length(7, "DnsResolutionResult", 10), Place::End},
        {from_text<DnsResolutionAttemptSample>, R"(["d","s","udp","A",[],null,"direct"])",
         length(8, "DnsResolutionAttemptSample", 11), Place::End},
        {from_text<ProbeTargetStatus>, R"(["a","u",true,null,null,null])",
         R"({"key":"a","url":"u","reachable":true,"statusCode":null,"latencyMs":null,"error":null})"},
        {from_text<ProbeTargetStatus>, R"({"key":"a","url":"u","reachable":true})",
         R"({"key":"a","url":"u","reachable":true,"statusCode":null,"latencyMs":null,"error":null})"},
        {from_text<ProbeTargetStatus>, R"(["a","u",true,null,null])", length(5, "ProbeTargetStatus", 6), Place::End},
        {from_text<ProbeTargetStatus>, R"(["a","u",true,null,5.5,null])", "expected `,` or `]`", Place::On, ".5"},
    });
}

// ---------------------------------------------------------------------------
// Array forms: how short and how long each record's array may be

TEST(ArrayForms, LengthRulesOfEachRecord) {
    // The first seven elements of the baseline array, kept without brackets so that the rows can
    // close the array here or go on. They reach as far as the DNS server list and hold a null for
    // the local network.
    const std::string seven = R"(12,"Ethernet","192.168.1.20",24,null,"192.168.1.1",["192.168.1.1"])";
    const std::string base15 = "[" + seven + R"(,null,null,null,null,null,false,null,"t0"])";
    // These are seven keys but not the seven elements above: localNetworkCidr is left out and
    // capturedAt is added. An optional member may be missing from the object form, while an array
    // can only leave out elements at its end.
    const std::string seven_keys =
        R"({"interfaceIndex":12,"interfaceAlias":"Ethernet","localIpv4":"192.168.1.20","prefixLength":24,)"
        R"("nextHop":"192.168.1.1","dnsServers":["192.168.1.1"],"capturedAt":"t0"})";
    // Both the full array and the short object must arrive at this text. Writing a record puts out
    // each key, so members that were not given appear as null, and ipv6Checked appears as false.
    const std::string base_read =
        R"({"interfaceIndex":12,"interfaceAlias":"Ethernet","localIpv4":"192.168.1.20","prefixLength":24,)"
        R"("localNetworkCidr":null,"nextHop":"192.168.1.1","dnsServers":["192.168.1.1"],"ipv6InterfaceIndex":null,)"
        R"("ipv6InterfaceAlias":null,"localIpv6":null,"ipv6PrefixLength":null,"ipv6NextHop":null,"ipv6Checked":false,)"
        R"("networkSignature":null,"capturedAt":"t0"})";
    // Counted from zero, lastRefreshedAt is element 5 and failureReason is element 11; those are
    // the indexes reported when the array ends too soon. The same two keys may be missing from the
    // object form. The element after 11 has a default, so twelve elements are enough. The refresh
    // interval is 2^64 - 1, the largest value its 64-bit type can hold.
    const std::string dns13 = R"(["o",["a.com"],[],[],[],"t1","t2",60,18446744073709551615,"t3",true,"f","p"])";
    const std::string dns_read =
        R"({"resolverOwner":"o","protectedDomains":["a.com"],"resolutions":[],"directResolutions":[],)"
        R"("bootstrapResolutions":[],"lastRefreshedAt":"t1","lastRefreshAttemptAt":"t2","minTtlSeconds":60,)"
        R"("recommendedRefreshAfterSeconds":18446744073709551615,"nextRefreshAt":"t3","usingStaleResults":true,)"
        R"("failureReason":"f","policyFailureReason":"p"})";
    // Shared by a seven-element array and an object with two keys. In the array form, ending after
    // three elements reports index 5, as the elements at 3 and 4 can be defaulted but
    // lastUpdatedAt cannot; ending after six reports failureReason at index 6.
    const std::string enforcement_read =
        R"({"routesApplied":true,"wfpEnabled":false,"ipv6RouteApplied":false,"ipv6RouteFailureReason":null,)"
        R"("lastRefreshFingerprint":null,"lastUpdatedAt":null,"failureReason":null})";
    // Nine of twelve elements, the shortest array that reads as a receipt. The target inside it is
    // an array too, so this also covers one array form nested in another. Without "launch" the
    // count stops at 8 and the read fails.
    const std::string receipt9 = R"([["p","h","ph",1,"op"],4,7,"1336","i","b","c","t","launch"])";
    const std::string receipt_read =
        R"({"target":{"policyRef":"p","policyHash":"h","payloadHash":"ph","sourceSavedRevision":1,"operationId":"op"},)"
        R"("intentRevision":4,"corePid":7,"coreCreationTime":"1336","coreImageHash":"i","coreBinaryHash":"b",)"
        R"("launchConfigDigest":"c","loadedAt":"t","evidenceKind":"launch","enabled":false,"enabledRuleCount":0,)"
        R"("unmatchedAction":"direct"})";

    // Two kinds of length failure are placed differently. A short array is noticed once its
    // closing bracket has been consumed, which is the last byte here, hence End. A long array is
    // noticed when an element turns up after the last member, and that element is only peeked at,
    // hence On. Documents are derived from one valid text, so each row differs from it in a single
    // point.
    check_rows({
        // The baseline: positions 8 to 14 have defaults but the time stamp after
        // them has none, so any array that ends among them reports 14.
        {from_text<BaseNetworkSnapshot>, base15, base_read},
        {from_text<BaseNetworkSnapshot>, seven_keys, base_read},
        {from_text<BaseNetworkSnapshot>, "[" + seven + "]", length(14, "BaseNetworkSnapshot", 15), Place::End},
        {from_text<BaseNetworkSnapshot>, "[" + seven + ",null,null,null,null,null,false,null]",
         length(14, "BaseNetworkSnapshot", 15), Place::End},
        {from_text<BaseNetworkSnapshot>, R"([12,"Ethernet","192.168.1.20",24,null])", length(5, "BaseNetworkSnapshot", 15),
         Place::End},
        {from_text<BaseNetworkSnapshot>, replaced(base15, R"("t0"])", R"("t0",null])"), "trailing characters", Place::On,
         "null]"},
        {from_text<BaseNetworkSnapshot>, replaced(base15, R"("t0"])", R"("t0",])"), "trailing comma", Place::On, "]"},
        // Something that is not a comma after the last element: the record is
        // complete, so what follows is trailing, not a missing separator.
        {from_text<BaseNetworkSnapshot>, replaced(base15, R"("t0"])", R"("t0" null])"), "trailing characters", Place::On,
         "null]"},

        // The DNS state: positions 5 and 11 have no default.
        {from_text<DnsState>, dns13, dns_read},
        {from_text<DnsState>, replaced(dns13, R"(,"p"])", "]"), replaced(dns_read, R"("p"})", "null}")},
        {from_text<DnsState>, replaced(dns13, R"(,"f","p"])", "]"), length(11, "DnsState", 13), Place::End},
        {from_text<DnsState>, R"(["o",["a.com"],[]])", length(5, "DnsState", 13), Place::End},
        {from_text<DnsState>, replaced(dns13, R"("p"])", R"("p",null])"), "trailing characters", Place::On, "null]"},

        // Every member of the node connection state has a default.
        {from_text<NodeConnectState>, "[]", NodeConnectState{}.serialize()},
        {from_text<NodeConnectState>, "{}", NodeConnectState{}.serialize()},

        {from_text<RuntimeDnsPolicy>, R"([["1.1.1.1"],[],[],[],"auto",null])",
         R"({"directDnsServers":["1.1.1.1"],"bootstrapDnsServers":[],"protectDomains":[],"dnsServerDomains":[],)"
         R"("ipStrategy":"auto","resolvedAt":null})"},
        {from_text<RuntimeDnsPolicy>, R"([[],[],[],[],"auto"])", length(5, "RuntimeDnsPolicy", 6), Place::End},
        {from_text<RuntimeDnsPolicy>, R"([[],[],[],[]])", length(5, "RuntimeDnsPolicy", 6), Place::End},
        {from_text<RuntimeDnsPolicy>, R"([[],[],[],[],"auto",null,null])", "trailing characters", Place::On, "null]"},

        {from_text<ProtectionPlan>, R"([[],["1.2.3.4"],[],false,null])",
         R"({"protectedDomains":[],"protectedIps":["1.2.3.4"],"dnsServerIps":[],"protectDnsRoutes":false,"refreshedAt":null})"},
        {from_text<ProtectionPlan>, R"([[],[],[]])", length(4, "ProtectionPlan", 5), Place::End},
        {from_text<ProtectionPlan>, R"([[],[],[],true])", length(4, "ProtectionPlan", 5), Place::End},
        {from_text<ProtectionPlan>, R"([[],[],[],true,null,null])", "trailing characters", Place::On, "null]"},

        {from_text<EnforcementState>, "[true,false,false,null,null,null,null]", enforcement_read},
        {from_text<EnforcementState>, R"({"routesApplied":true,"wfpEnabled":false})", enforcement_read},
        {from_text<EnforcementState>, "[true,false,false,null,null,null]", length(6, "EnforcementState", 7), Place::End},
        {from_text<EnforcementState>, "[true,false,false]", length(5, "EnforcementState", 7), Place::End},

        {from_text<CoreDialObservation>, R"(["d","1.2.3.4","t","at"])", length(4, "CoreDialObservation", 5), Place::End},
        {from_text<Ipv6EgressState>, "[null,null,null,null]", length(4, "Ipv6EgressState", 5), Place::End},

        {from_text<RoutingRuleBundle>, "[]", R"({"version":null,"updatedAt":null,"rules":[]})"},
        {from_text<RoutingRuleBundle>, R"(["v1","2024-05-01"])", R"({"version":"v1","updatedAt":"2024-05-01","rules":[]})"},
        {from_text<RoutingRuleBundle>, "[null,null,[],null]", "trailing characters", Place::On, "null]"},
        {from_text<RoutingRuleState>, "[]", RoutingRuleState{}.serialize()},

        {from_text<ProgramPolicyTarget>, R"(["p","h","ph",1])", length(4, "ProgramPolicyTarget", 5), Place::End},
        {from_text<ProgramPolicyReceipt>, receipt9, receipt_read},
        {from_text<ProgramPolicyReceipt>, replaced(receipt9, R"(,"launch"])", "]"), length(8, "ProgramPolicyReceipt", 12),
         Place::End},
        {from_text<ProgramPolicyReceipt>, replaced(receipt9, R"("launch"])", R"("launch",true,2,"proxy",null])"),
         "trailing characters", Place::On, "null]"},
        {from_text<ProgramPolicyReceipt>, replaced(receipt9, R"("launch"])", R"("launch",true])"),
         replaced(receipt_read, R"("enabled":false)", R"("enabled":true)")},
    });

    // An empty array as a sample fails at its first member.
    EXPECT_EQ((list_document<DnsResolutionAttemptSample, &DnsResolutionAttemptSample::read_list_from>("[[]]")),
              "error: " + length(0, "DnsResolutionAttemptSample", 11) + " at line 1 column 3");

    // A short node connection state fills its first members and defaults the rest;
    // 27 elements fill every member and a 28th is one too many.
    auto three = NodeConnectState::deserialize(R"(["sing-box","n1","Node"])");
    // Stops the test before the record is dereferenced and prints the reader's own message, which
    // names the column where the text went wrong.
    ASSERT_TRUE(three) << three.error();
    EXPECT_EQ(three->resolution_owner, "sing-box");
    EXPECT_EQ(three->node_id, "n1");
    EXPECT_EQ(three->node_name, "Node");
    EXPECT_EQ(three->domain, std::nullopt);
    EXPECT_TRUE(three->resolved_ips.empty());
    // One literal per member, in member order. Index 12 is the number 60 and index 26 the text
    // "why", both checked below. The only false stands at index 21 with booleans of the other
    // value after it, so a member read one place late would show up in
    // refresh_contains_pinned_endpoint.
    const std::vector<std::string> all = {
        R"("o")", R"("n1")", R"("Node")", R"("d.com")", R"("sub")", R"(["1.1.1.1"])", R"(["1.1.1.1","2.2.2.2"])",
        R"("1.1.1.1")", R"("dns")", R"("8.8.8.8")", R"("udp")", R"("A")", "60", R"("t1")", R"("high")", "true", "[]",
        "true", R"("t2")", "true", R"(["3.3.3.3"])", "false", "true", "true", "true", "true", R"("why")"};
    // Guards the list itself: if the record gains or loses a member, this tells a maintainer to
    // adjust the literals before the harder to read parse errors appear.
    ASSERT_EQ(all.size(), 27u);
    std::string full = "[";
    for (std::size_t i = 0; i < all.size(); ++i) full += (i > 0 ? "," : "") + all[i];
    auto every = NodeConnectState::deserialize(full + "]");
    ASSERT_TRUE(every) << every.error();
    EXPECT_EQ(every->ttl_seconds, 60u);
    EXPECT_EQ(every->refresh_contains_pinned_endpoint, false);
    EXPECT_TRUE(every->using_stale_results);
    EXPECT_EQ(every->failure_reason, "why");
    // The extra element is a null, which would suit an optional member, so the refusal comes from
    // the position alone. rfind picks this last null and + 1 turns its offset into a column.
    const std::string too_long = full + ",null]";
    EXPECT_EQ(NodeConnectState::deserialize(too_long).error(),
              "trailing characters at line 1 column " + std::to_string(too_long.rfind("null") + 1));
}

// ---------------------------------------------------------------------------
// Object forms: null per field, absent keys, repeated and unknown keys

TEST(ObjectForms, NullAbsenceAndKeysPerRecord) {
    // Expected text taken from a default-constructed record, so the rows say that left-out keys
    // equal the defaults of the type without spelling out those 27 members.
    const std::string ncs_default = NodeConnectState{}.serialize();
    // Reading stops at the first problem met from left to right, so a row may omit other required
    // keys: {"interfaceIndex":1.0} fails on the number before any key is missed. A scalar of the
    // wrong kind is consumed and then refused (After), an opening brace or bracket is only looked
    // at (Before), and a missing key is known once the object closes (End). Key names are case
    // sensitive, so a name with other capitals counts as unknown and the proper key as missing.
    check_rows({
        // Baseline.
        {from_text<BaseNetworkSnapshot>, "{}", "missing field `interfaceIndex`", Place::End},
        {from_text<BaseNetworkSnapshot>,
         R"({"InterfaceIndex":12,"interfaceAlias":"a","localIpv4":"l","prefixLength":24,"nextHop":"n","dnsServers":[],"capturedAt":"t"})",
         "missing field `interfaceIndex`", Place::End},
        {from_text<BaseNetworkSnapshot>,
         R"({"interfaceIndex":12,"interfaceAlias":"a","localIpv4":"l","prefixLength":24,"nextHop":"n","dnsServers":[],"capturedAt":"t","ipv6Checked":null})",
         "invalid type: null, expected a boolean", Place::After, "null"},
        {from_text<BaseNetworkSnapshot>,
         R"({"interfaceIndex":12,"interfaceAlias":"a","localIpv4":"l","prefixLength":256,"nextHop":"n","dnsServers":[],"capturedAt":"t"})",
         "invalid value: integer `256`, expected u8", Place::After, "256"},
        {from_text<BaseNetworkSnapshot>, R"({"interfaceIndex":1.0})", "invalid type: floating point `1.0`, expected u32",
         Place::After, "1.0"},
        {from_text<BaseNetworkSnapshot>, R"({"interfaceIndex":4294967296})", "invalid value: integer `4294967296`, expected u32",
         Place::After, "4294967296"},

        // IPv6 egress: nothing is required, but null is the only non-boolean `available` takes.
        {from_text<Ipv6EgressState>, R"({"available":null})",
         R"({"available":null,"checkedAt":null,"networkSignature":null,"publicIp":null,"failureReason":null})"},
        {from_text<Ipv6EgressState>, R"({"available":"yes"})", "invalid type: string \"yes\", expected a boolean",
         Place::After, "\"yes\""},

        // Probe result.
        {from_text<ProbeResult>,
         R"({"localProxyReady":true,"domesticReachable":true,"globalReachable":true,"googleReachable":true})",
         "missing field `targets`", Place::End},
        {from_text<ProbeResult>,
         R"({"localProxyReady":true,"domesticReachable":true,"globalReachable":true,"googleReachable":true,"targets":null})",
         "invalid type: null, expected a sequence", Place::After, "null"},
        {from_text<ProbeResult>, R"({"targets":[null]})", "invalid type: null, expected struct ProbeTargetStatus", Place::After,
         "null"},
        {from_text<ProbeResult>, R"({"failureReason":null,"failureReason":null})", "duplicate field `failureReason`",
         Place::After, "\"failureReason\""},
        {from_text<ProbeTargetStatus>, R"({"key":"k","url":"u","reachable":true,"statusCode":65536})",
         "invalid value: integer `65536`, expected u16", Place::After, "65536"},

        // DNS state and its records.
        {from_text<DnsState>, R"({"protectedDomains":[]})", DnsState{}.serialize()},
        {from_text<DnsState>, "{}", "missing field `protectedDomains`", Place::End},
        {from_text<DnsState>, R"({"protectedDomains":[],"resolutions":{"a.com":[]}})", "invalid type: map, expected a sequence",
         Place::Before, R"({"a.com")"},
        {from_text<DnsState>, R"({"protectedDomains":[],"resolutions":[5]})",
         "invalid type: integer `5`, expected struct DnsResolutionResult", Place::After, "5"},
        {from_text<DnsState>, R"({"resolverOwner":null,"protectedDomains":[],"resolverOwner":"x"})",
         "duplicate field `resolverOwner`", Place::After, "\"resolverOwner\""},
        {from_text<DnsState>, R"({"protectedDomains":[],"minTtlSeconds":4294967296})",
         "invalid value: integer `4294967296`, expected u32", Place::After, "4294967296"},
        {from_text<DnsResolutionResult>, R"({"domain":"d","server":"s","transport":"udp","source":"x","resolvedAt":"t"})",
         "missing field `answers`", Place::End},
        {from_text<DnsResolutionResult>,
         R"({"domain":"d","server":"s","transport":"udp","recordType":null,"answers":[],"source":"x","resolvedAt":"t"})",
         "invalid type: null, expected a string", Place::After, "null"},
        // A sample without answers has none; a "samples" key inside a sample is
        // not one of its keys and is skipped.
        {from_text<DnsResolutionAttemptSample>,
         R"({"domain":"d","server":"s","transport":"udp","source":"x","resolvedAt":"t","samples":[1,{"a":[]}]})",
         R"({"domain":"d","server":"s","transport":"udp","recordType":"","answers":[],"ttlSeconds":null,"source":"x",)"
         R"("latencyMs":null,"resolvedAt":"t","error":null,"attemptIndex":0})"},
        {from_text<DnsResolutionAttemptSample>, R"({"recordType":null})", "invalid type: null, expected a string",
         Place::After, "null"},

        // Node connection state: every key may be left out, no list takes null.
        {from_text<NodeConnectState>, R"({"resolverOwner":"x","NodeId":"n","refreshContainsPinnedEndpoint":null})",
         ncs_default},
        {from_text<NodeConnectState>, R"({"nodeId":null,"nodeId":"n"})", "duplicate field `nodeId`", Place::After,
         "\"nodeId\""},
        {from_text<NodeConnectState>, R"({"usingStaleResults":null})", "invalid type: null, expected a boolean",
         Place::After, "null"},
        {from_text<NodeConnectState>, R"({"resolvedIps":null})", "invalid type: null, expected a sequence", Place::After,
         "null"},
        {from_text<NodeConnectState>, R"({"resolvedIps":["1.1.1.1",2]})", "invalid type: integer `2`, expected a string",
         Place::After, "2"},
        {from_text<NodeConnectState>, R"({"ttlSeconds":-0})", "invalid type: floating point `-0.0`, expected u32",
         Place::After, "-0"},
        {from_text<NodeConnectState>, R"({"perServerResults":{}})", "invalid type: map, expected a sequence", Place::Before,
         "{}"},
        {from_text<NodeConnectState>, R"({"perServerResults":[null]})",
         "invalid type: null, expected struct DnsResolutionAttemptSample", Place::After, "null"},

        // DNS policy and protection plan.
        {from_text<RuntimeDnsPolicy>,
         R"({"directDnsServers":[],"bootstrapDnsServers":[],"protectDomains":[],"dnsServerDomains":[],"ipStrategy":{"ipv6":null}})",
         R"({"directDnsServers":[],"bootstrapDnsServers":[],"protectDomains":[],"dnsServerDomains":[],"ipStrategy":"ipv6","resolvedAt":null})"},
        {from_text<RuntimeDnsPolicy>,
         R"({"directDnsServers":[],"bootstrapDnsServers":[],"protectDomains":[],"dnsServerDomains":[],"ipStrategy":"IPV4"})",
         "unknown variant `IPV4`, expected one of `ipv4`, `auto`, `ipv6`", Place::After, "\"IPV4\""},
        {from_text<RuntimeDnsPolicy>, R"({"directDnsServers":[],"protectDomains":[]})", "missing field `bootstrapDnsServers`",
         Place::End},
        {from_text<ProtectionPlan>, R"({"protectedDomains":[],"protectedIps":[],"dnsServerIps":[]})",
         R"({"protectedDomains":[],"protectedIps":[],"dnsServerIps":[],"protectDnsRoutes":true,"refreshedAt":null})"},
        {from_text<ProtectionPlan>, R"({"protectedDomains":[],"protectedIps":[],"dnsServerIps":[],"protectDnsRoutes":null})",
         "invalid type: null, expected a boolean", Place::After, "null"},
        {from_text<ProtectionPlan>, "{}", "missing field `protectedDomains`", Place::End},

        // Enforcement and the dial observation.
        {from_text<EnforcementState>, R"({"routesApplied":true,"wfpEnabled":false,"ipv6RouteApplied":null})",
         "invalid type: null, expected a boolean", Place::After, "null"},
        {from_text<EnforcementState>, R"({"routesApplied":true})", "missing field `wfpEnabled`", Place::End},
        {from_text<CoreDialObservation>, R"({"ip":"1.2.3.4","outboundTag":"direct-lan","observedAt":"t","source":"s"})",
         R"({"domain":null,"ip":"1.2.3.4","outboundTag":"direct-lan","observedAt":"t","source":"s"})"},
        {from_text<CoreDialObservation>, R"({"domain":"d","ip":"1.2.3.4","outboundTag":"direct","observedAt":"t"})",
         "missing field `source`", Place::End},

        // Routing-rule source state.
        {from_text<RoutingRuleState>, "{}", RoutingRuleState{}.serialize()},
        {from_text<RoutingRuleState>, R"({"compiledRuleCount":18446744073709551615})",
         replaced(RoutingRuleState{}.serialize(), R"("compiledRuleCount":0)", R"("compiledRuleCount":18446744073709551615)")},
        {from_text<RoutingRuleState>, R"({"activeSource":null})", "invalid type: null, expected a string", Place::After,
         "null"},
        {from_text<RoutingRuleState>, R"({"compiledRuleCount":-1})", "invalid value: integer `-1`, expected usize",
         Place::After, "-1"},
        {from_text<RoutingRuleState>, R"({"compiledRuleCount":1.5})", "invalid type: floating point `1.5`, expected usize",
         Place::After, "1.5"},
        {from_text<RoutingRuleState>, R"({"compiledRuleCount":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected usize", Place::After, "18446744073709551616"},
        {from_text<RoutingRuleState>, R"({"lastError":null,"lastError":"x"})", "duplicate field `lastError`", Place::After,
         "\"lastError\""},
        {from_text<RoutingRuleState>, R"({"compiledRuleCount":1,"compiledRuleCount":1})",
         "duplicate field `compiledRuleCount`", Place::After, "\"compiledRuleCount\""},
    });

    // Records kept as optional read null as absent; the word must be exactly null.
    auto no_base = BaseNetworkSnapshot::deserialize_optional(" null ");
    // Two layers have to be told apart here: the outer result says that reading worked, and the
    // inner optional says that there is no record. Testing only the outer one would accept a
    // default record in place of null.
    ASSERT_TRUE(no_base) << no_base.error();
    EXPECT_FALSE(no_base->has_value());
    // The first letter n commits the reader to the word null. If the text ends inside the word,
    // the end of input is reported; if a letter differs, as in the next check, the failure sits on
    // that letter, column 4.
    EXPECT_EQ(BaseNetworkSnapshot::deserialize_optional("nul").error(), "EOF while parsing a value at line 1 column 3");
    EXPECT_EQ(BaseNetworkSnapshot::deserialize_optional("nulL").error(), "expected ident at line 1 column 4");
    // Allowing null does not loosen anything else, and the message still names the record instead
    // of calling it optional.
    EXPECT_EQ(BaseNetworkSnapshot::deserialize_optional("5").error(),
              "invalid type: integer `5`, expected struct BaseNetworkSnapshot at line 1 column 1");
    auto no_policy = RuntimeDnsPolicy::deserialize_optional("null");
    ASSERT_TRUE(no_policy) << no_policy.error();
    EXPECT_FALSE(no_policy->has_value());
    auto no_dial = CoreDialObservation::deserialize_optional("null");
    ASSERT_TRUE(no_dial) << no_dial.error();
    EXPECT_FALSE(no_dial->has_value());
    // The others refuse it, naming the record.
    EXPECT_EQ(DnsState::deserialize("null").error(), "invalid type: null, expected struct DnsState at line 1 column 4");
    EXPECT_EQ(ProtectionPlan::deserialize("null").error(), "invalid type: null, expected struct ProtectionPlan at line 1 column 4");
    EXPECT_EQ(Ipv6EgressState::deserialize("null").error(), "invalid type: null, expected struct Ipv6EgressState at line 1 column 4");
}

// A record can be embedded in a larger text, so its reader must leave the position right behind
// itself for the caller to continue. Only whole-document functions go on to check for trailing
// characters.
TEST(ObjectForms, ReaderStopsJustAfterTheRecord) {
    // Nothing after the record is looked at by the record reader itself.
    json::TextReader dns(R"(  {"protectedDomains":[]}, garbage)");
    ASSERT_TRUE(DnsState::read_from(dns));
    // Two spaces, the opening brace, 18 bytes of quoted key, a colon, two brackets and the closing
    // brace make 25 consumed bytes. The comma behind them is untouched.
    EXPECT_EQ(dns.index(), 25u);
    json::TextReader baseline(" null]");
    auto absent = json::kind::Optional<json::kind::Record<BaseNetworkSnapshot>>::read(baseline);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());
    // One space and the four letters of null. The bracket is left for an enclosing list or object
    // to handle.
    EXPECT_EQ(baseline.index(), 5u);
}

// ---------------------------------------------------------------------------
// The snapshot field reader

const std::string kHead = R"({"schemaVersion":2,"appliedIntentRevision":0)";

// kHead holds the two required keys and no closing brace, so tests can append further members
// before closing it. The defaults are checked one by one as literals here because other tests
// compare against default-constructed objects and would not notice a changed default.
// protect_dns_routes is the one boolean in this test that starts as true.
TEST(SnapshotFieldReader, MinimalDocumentTakesDocumentedDefaults) {
    auto read = RuntimeSnapshotV2::deserialize(kHead + "}");
    ASSERT_TRUE(read) << read.error();
    const RuntimeSnapshotV2& s = *read;
    EXPECT_EQ(s.schema_version, 2u);
    EXPECT_EQ(s.applied_intent_revision, 0u);
    EXPECT_EQ(s.runtime_status, RuntimeStatus::Off);
    EXPECT_FALSE(s.session_active);
    EXPECT_EQ(s.updated_at, "");
    EXPECT_EQ(s.effective_ip_strategy, IpStrategy::Ipv4);
    // Default records.
    EXPECT_TRUE(s.protection_plan.protect_dns_routes);
    EXPECT_TRUE(s.protection_plan.protected_domains.empty() && s.protection_plan.protected_ips.empty() &&
                s.protection_plan.dns_server_ips.empty());
    EXPECT_EQ(s.protection_plan.refreshed_at, std::nullopt);
    EXPECT_EQ(s.routing_rule_state.active_source, "none");
    EXPECT_EQ(s.routing_rule_state.compiled_rule_count, 0u);
    EXPECT_FALSE(s.routing_rule_state.remote_applied);
    EXPECT_EQ(s.routing_rule_bundle.version, std::nullopt);
    EXPECT_TRUE(s.routing_rule_bundle.rules.empty());
    EXPECT_TRUE(s.dns_state.protected_domains.empty() && s.dns_state.resolutions.empty());
    EXPECT_FALSE(s.dns_state.using_stale_results);
    EXPECT_EQ(s.dns_state.last_refreshed_at, std::nullopt);
    // This member is an optional boolean, so not known is a third state beside true and false. The
    // plain boolean on the next line has no such state and starts as false.
    EXPECT_EQ(s.node_connect_state.refresh_contains_pinned_endpoint, std::nullopt);
    EXPECT_FALSE(s.node_connect_state.dns_result_diverged);
    EXPECT_FALSE(s.enforcement_state.routes_applied || s.enforcement_state.wfp_enabled ||
                 s.enforcement_state.ipv6_route_applied);
    EXPECT_FALSE(s.probe_result.local_proxy_ready || s.probe_result.domestic_reachable ||
                 s.probe_result.global_reachable || s.probe_result.google_reachable);
    EXPECT_TRUE(s.probe_result.targets.empty());
    EXPECT_EQ(s.ipv6_egress_state.available, std::nullopt);
    EXPECT_EQ(s.runtime_attempt_trace.attempt_id, std::nullopt);
    EXPECT_TRUE(s.runtime_attempt_trace.events.empty());
    // Every optional member absent.
    EXPECT_FALSE(s.program_policy_receipt || s.program_policy_observation_error || s.actual_proxy_type || s.started_at ||
                 s.connection_started_at || s.startup_timing || s.failure_reason || s.state_error || s.base_network ||
                 s.session_baseline || s.ip_strategy_fallback_reason || s.runtime_dns_policy || s.core_dial_state ||
                 s.last_transition_at || s.last_transition_reason || s.network_change_reason);
}

// Puts null under one key at a time and expects one of three results: absent for optional members,
// a type failure past the word for records, strings and booleans, and a failure on the first
// letter for enumerations. Adding a snapshot member calls for a new case here.
TEST(SnapshotFieldReader, NullPerField) {
    // The reference for the keys that accept null: giving null must leave the same snapshot as not
    // giving the key.
    auto minimal = RuntimeSnapshotV2::deserialize(kHead + "}");
    ASSERT_TRUE(minimal);
    struct Case {
        std::string key;
        std::string failure;  // empty: null reads as absent
        // An enumeration looks at the next byte and accepts only a quote or an opening brace, so
        // it refuses the n without consuming it. The other readers take the whole word first and
        // then find its type unsuitable.
        bool on_null = false;  // placed on the n of null rather than past it
    };
    const Case cases[] = {
        {"dnsState", "invalid type: null, expected struct DnsState"},
        {"nodeConnectState", "invalid type: null, expected struct NodeConnectState"},
        {"protectionPlan", "invalid type: null, expected struct ProtectionPlan"},
        {"enforcementState", "invalid type: null, expected struct EnforcementState"},
        {"probeResult", "invalid type: null, expected struct ProbeResult"},
        {"ipv6EgressState", "invalid type: null, expected struct Ipv6EgressState"},
        {"runtimeAttemptTrace", "invalid type: null, expected struct RuntimeAttemptTrace"},
        {"routingRuleBundle", "invalid type: null, expected struct RoutingRuleBundle"},
        {"routingRuleState", "invalid type: null, expected struct RoutingRuleState"},
        {"updatedAt", "invalid type: null, expected a string"},
        {"sessionActive", "invalid type: null, expected a boolean"},
        {"runtimeStatus", "expected value", true},
        {"effectiveIpStrategy", "expected value", true},
        {"programPolicyReceipt", ""},
        {"programPolicyObservationError", ""},
        {"actualProxyType", ""},
        {"startedAt", ""},
        {"connectionStartedAt", ""},
        {"startupTiming", ""},
        {"failureReason", ""},
        {"stateError", ""},
        {"baseNetwork", ""},
        {"sessionBaseline", ""},
        {"ipStrategyFallbackReason", ""},
        {"runtimeDnsPolicy", ""},
        {"coreDialState", ""},
        {"lastTransitionAt", ""},
        {"lastTransitionReason", ""},
        {"networkChangeReason", ""},
    };
    for (const auto& c : cases) {
        const std::string doc = kHead + ",\"" + c.key + "\":null}";
        SCOPED_TRACE(doc);
        auto read = RuntimeSnapshotV2::deserialize(doc);
        if (c.failure.empty()) {
            ASSERT_TRUE(read) << read.error();
            // The comparison covers the entire snapshot, so a null that was stored under a
            // neighbouring member or that disturbed a default would be found too.
            EXPECT_EQ(*read, *minimal);
            continue;
        }
        std::size_t null_at = doc.rfind("null");
        // null_at is a zero-based offset. Adding 1 gives the column of the n, and adding 4 gives
        // the column of the last letter.
        EXPECT_EQ(read.error(), c.failure + " at line 1 column " + std::to_string(null_at + (c.on_null ? 1 : 4)));
    }
    // The required numbers do not take null either. The opening up to the colon is 17 bytes, and
    // the word null ends four bytes later at column 21. The message names the integer type of the
    // member, u32 here and u64 in the next check.
    EXPECT_EQ(RuntimeSnapshotV2::deserialize(R"({"schemaVersion":null,"appliedIntentRevision":0})").error(),
              "invalid type: null, expected u32 at line 1 column 21");
    EXPECT_EQ(RuntimeSnapshotV2::deserialize(R"({"schemaVersion":2,"appliedIntentRevision":null})").error(),
              "invalid type: null, expected u64 at line 1 column 47");
    // A word starting with n that is not null, under a key that takes null.
    EXPECT_EQ(RuntimeSnapshotV2::deserialize(kHead + R"(,"actualProxyType":nil})").error(),
              "expected ident at line 1 column " + std::to_string(kHead.size() + 21));
}

TEST(SnapshotFieldReader, RequiredKeysAndTheirValues) {
    // The revision is 2^64 - 1, which checks that it is read as a full unsigned 64-bit number;
    // passing through a signed or floating-point type would change or refuse it.
    auto seven = RuntimeSnapshotV2::deserialize(R"({"schemaVersion":7,"appliedIntentRevision":18446744073709551615})");
    ASSERT_TRUE(seven) << seven.error();
    EXPECT_EQ(seven->schema_version, 7u);  // the store, not the reader, refuses other versions
    EXPECT_EQ(seven->applied_intent_revision, UINT64_MAX);

    Reader snapshot = from_text<RuntimeSnapshotV2>;
    // Out-of-range integers and wrong kinds are worded differently. 4294967296 is 2^32, one more
    // than u32 can hold, so the value is invalid, and so is -1. 2.0 and "2" are invalid by type
    // even though they could be taken for the number 2. An empty array is accepted as a form but
    // reports index 0, since the first of the 31 elements has no default.
    check_rows({
        {snapshot, "{}", "missing field `schemaVersion`", Place::End},
        {snapshot, R"({"appliedIntentRevision":0})", "missing field `schemaVersion`", Place::End},
        {snapshot, R"({"SchemaVersion":2,"appliedIntentRevision":0})", "missing field `schemaVersion`", Place::End},
        {snapshot, R"({"schemaVersion":4294967296,"appliedIntentRevision":0})",
         "invalid value: integer `4294967296`, expected u32", Place::After, "4294967296"},
        {snapshot, R"({"schemaVersion":-1,"appliedIntentRevision":0})", "invalid value: integer `-1`, expected u32",
         Place::After, "-1"},
        {snapshot, R"({"schemaVersion":2.0,"appliedIntentRevision":0})", "invalid type: floating point `2.0`, expected u32",
         Place::After, "2.0"},
        {snapshot, R"({"schemaVersion":"2","appliedIntentRevision":0})", "invalid type: string \"2\", expected u32",
         Place::After, "\"2\""},
        {snapshot, "[]", length(0, "RuntimeSnapshotV2", 31), Place::End},
        {snapshot, "\"snapshot\"", "invalid type: string \"snapshot\", expected struct RuntimeSnapshotV2", Place::End},
    });
}

// Covers what holds for the object as a whole and not for a single value: how keys are matched,
// that their order is free, what repeating one means and how broken punctuation is reported.
TEST(SnapshotFieldReader, KeysEscapesOrderAndObjectSyntax) {
    // A key written with escapes is the key it decodes to.
    auto escaped = RuntimeSnapshotV2::deserialize(R"({"\u0073chemaVersion":3,"appliedIntent\u0052evision":5})");
    // The escapes stand for s and R, so both names match only if they are decoded before the
    // comparison. Matching the raw bytes would treat them as unknown keys and then miss two
    // required ones.
    ASSERT_TRUE(escaped) << escaped.error();
    EXPECT_EQ(escaped->schema_version, 3u);
    EXPECT_EQ(escaped->applied_intent_revision, 5u);

    // The keys may come in any order.
    const std::vector<std::pair<std::string, std::string>> members = {
        {"schemaVersion", "2"},
        {"appliedIntentRevision", "9"},
        {"actualProxyType", R"("tun")"},
        {"sessionActive", "true"},
        {"startedAt", R"("s")"},
        {"runtimeAttemptTrace", R"({"events":[["t","s","ok","m",{"k":1}]]})"},
        {"updatedAt", R"("u")"},
        {"runtimeStatus", R"({"connected":null})"},
        {"failureReason", R"("f")"},
        {"baseNetwork", "null"},
        {"effectiveIpStrategy", R"("auto")"},
        {"dnsState", R"({"protectedDomains":["a.com"]})"},
        {"protectionPlan", R"({"protectedDomains":[],"protectedIps":["1.2.3.4"],"dnsServerIps":[],"protectDnsRoutes":false})"},
        {"routingRuleBundle", R"({"rules":[["r1",true,[],[],null,null,"blocked"]]})"},
        {"routingRuleState", R"({"activeSource":"remote","compiledRuleCount":3})"},
    };
    // Builds one document from the table front to back or back to front. Reversed, the index runs
    // from size - 1 down to 0, which puts the two required keys at the very end, after the nested
    // records.
    auto joined = [&](bool reverse) {
        std::string out = "{";
        for (std::size_t i = 0; i < members.size(); ++i) {
            const auto& [key, value] = members[reverse ? members.size() - 1 - i : i];
            out += (i > 0 ? "," : "") + ("\"" + key + "\":" + value);
        }
        return out + "}";
    };
    auto forward = RuntimeSnapshotV2::deserialize(joined(false));
    auto backward = RuntimeSnapshotV2::deserialize(joined(true));
    ASSERT_TRUE(forward) << forward.error();
    ASSERT_TRUE(backward) << backward.error();
    // Equality alone could hide a member that both reads lose, so the checks that follow compare
    // one of the two snapshots with known values.
    EXPECT_EQ(*forward, *backward);
    EXPECT_EQ(forward->applied_intent_revision, 9u);
    EXPECT_EQ(forward->actual_proxy_type, ProxyType::Tun);
    EXPECT_EQ(forward->runtime_status, RuntimeStatus::Connected);
    EXPECT_EQ(forward->effective_ip_strategy, IpStrategy::Auto);
    EXPECT_FALSE(forward->protection_plan.protect_dns_routes);
    // The size is asserted first because indexing an empty vector on the next line would be
    // undefined.
    ASSERT_EQ(forward->routing_rule_bundle.rules.size(), 1u);
    EXPECT_EQ(forward->routing_rule_bundle.rules[0].outbound_tag, RuleOutbound::Blocked);
    EXPECT_EQ(forward->routing_rule_state.compiled_rule_count, 3u);
    ASSERT_EQ(forward->runtime_attempt_trace.events.size(), 1u);
    EXPECT_EQ(forward->dns_state.protected_domains, std::vector<std::string>{"a.com"});

    Reader snapshot = from_text<RuntimeSnapshotV2>;
    // A first, valid dnsState that the rows repeat. It starts with a comma so that it can follow
    // kHead directly.
    const std::string dns = R"(,"dnsState":{"protectedDomains":[]})";
    // The rows with unknown keys expect a default-constructed snapshot, which works because kHead
    // carries that type's own version and revision. Skipping a value still parses it, so [1,]
    // fails under a key nobody reads. The end of the text is worded by what was awaited: after a
    // complete member it is the object that is unfinished, while after a comma another token was
    // due.
    check_rows({
        // A second known key fails at once, before its value is looked at, so a
        // malformed value or the end of the text after it does not matter.
        {snapshot, kHead + dns + R"(,"dnsState":{"protectedDomains":[})", "duplicate field `dnsState`", Place::After,
         "\"dnsState\""},
        {snapshot, kHead + dns + R"(,"dnsState")", "duplicate field `dnsState`", Place::End},
        {snapshot, kHead + R"(,"failureReason":null,"failureReason":"x"})", "duplicate field `failureReason`", Place::After,
         "\"failureReason\""},
        {snapshot, kHead + R"(,"\u0073chemaVersion":2})", "duplicate field `schemaVersion`", Place::After,
         "\"\\u0073chemaVersion\""},
        // Unknown keys may repeat; their values must still be well-formed JSON.
        {snapshot, kHead + R"(,"future":{"a":[1,2]},"future":"x"})", RuntimeSnapshotV2{}.serialize()},
        {snapshot, kHead + R"(,"future":[1,]})", "expected value", Place::On, "]}"},
        {snapshot, kHead + R"(,"future":{"a" 1}})", "expected `:`", Place::On, "1}}"},
        // Object syntax.
        {snapshot, kHead + ",}", "trailing comma", Place::End},
        {snapshot, kHead, "EOF while parsing an object", Place::End},
        {snapshot, kHead + ",", "EOF while parsing a value", Place::End},
        {snapshot, kHead + R"( "x":1})", "expected `,` or `}`", Place::On, "\"x\""},
        {snapshot, kHead + R"(,"updatedAt" "u"})", "expected `:`", Place::On, "\"u\""},
        {snapshot, kHead + ",5:1}", "key must be a string", Place::On, "5:"},
        {snapshot, kHead + "} x", "trailing characters", Place::End},
    });
}

// ---------------------------------------------------------------------------
// Nesting

TEST(Nesting, AllowanceOf128LevelsAcrossNestedRecords) {
    // snapshot (1) > attempt trace (2) > events (3) > event (4) > details: the
    // details array at depth n is level 4 + n.
    const std::string head = kHead + R"(,"runtimeAttemptTrace":{"events":[{"at":"t","stage":"s","status":"ok","message":"m","details":)";
    // Opens depth arrays one inside the other and closes them again, then closes the event, the
    // event list, the trace and the snapshot. For depth 2 the details are [[]].
    auto nested_details = [&](std::size_t depth) {
        return head + std::string(depth, '[') + std::string(depth, ']') + "}]}}";
    };
    // Four levels are taken before details begin, so 123 arrays reach 4 + 123 = 127, the deepest
    // level that is still read.
    auto deepest = RuntimeSnapshotV2::deserialize(nested_details(123));  // level 127
    ASSERT_TRUE(deepest) << deepest.error();
    // Points at the outermost details array, which is the first of the 123. The pointer stays
    // valid because the snapshot that owns the value is not changed while walking down.
    const json::Value* level = &*deepest->runtime_attempt_trace.events.at(0).details;
    // Takes 122 steps, from the first array to the 123rd. Starting at 1 matters: one step more
    // would ask the innermost, empty array for an element.
    for (int i = 1; i < 123; ++i) level = &level->at(0);
    EXPECT_TRUE(level->is_array() && level->empty());
    // Level 128 is refused on its opening bracket.
    EXPECT_EQ(RuntimeSnapshotV2::deserialize(nested_details(124)).error(),
              "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 124));
    // However deep details go, the limit ends the read without exhausting the stack.
    EXPECT_EQ(RuntimeSnapshotV2::deserialize(nested_details(100000)).error(),
              "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 124));

    // Values under unknown keys are skipped, their levels counted from the same
    // allowance: at the top of the snapshot (level 1) and inside one of its
    // records (level 2), the value reaching level 128 is refused on the bracket
    // that opens it, however deep it goes on.
    struct Unknown {
        std::string prefix;  // up to the unknown value
        std::string suffix;  // after it
        // How many levels the unknown value may use itself: 127 minus those already open at that
        // place, so 126 with one level open and 125 with two.
        std::size_t levels_left;
    };
    const Unknown places[] = {
        {kHead + ",\"future\":", "}", 126},
        {kHead + R"(,"dnsState":{"protectedDomains":["a"],"future":)", "}}", 125},
    };
    for (const Unknown& u : places) {
        SCOPED_TRACE(u.levels_left);
        // Uses the allowance up exactly, which must succeed. With the failing depths tried below,
        // this pins the limit from both sides.
        auto skipped = RuntimeSnapshotV2::deserialize(u.prefix + std::string(u.levels_left, '[') +
                                                      std::string(u.levels_left, ']') + u.suffix);
        ASSERT_TRUE(skipped) << skipped.error();
        // Both depths must give the same column, prefix + levels_left + 1, because the refusal
        // comes at the first bracket beyond the allowance and the remaining text is not looked at.
        // The explicit std::size_t gives both list items one type, which the loop needs to deduce
        // its own.
        for (std::size_t depth : {u.levels_left + 1, std::size_t{100000}}) {
            EXPECT_EQ(RuntimeSnapshotV2::deserialize(u.prefix + std::string(depth, '[') + std::string(depth, ']') +
                                                     u.suffix)
                          .error(),
                      "recursion limit exceeded at line 1 column " + std::to_string(u.prefix.size() + u.levels_left + 1));
        }
    }
    // Mixes arrays and an object in the skipped value, with the closing braces of the record and
    // the snapshot right behind it. If skipping stopped one bracket too early or too late, the
    // rest of the document would no longer parse.
    auto skipped_inside = RuntimeSnapshotV2::deserialize(kHead + R"(,"dnsState":{"protectedDomains":["a"],"future":[[{"k":0}]]}})");
    ASSERT_TRUE(skipped_inside) << skipped_inside.error();
    // The domain list was read before the skipped value, and skipping has to leave it as it was.
    EXPECT_EQ(skipped_inside->dns_state.protected_domains, std::vector<std::string>{"a"});
}

// The object form of an enumeration counts against the nesting allowance like any other object,
// although it only wraps a name. An enumeration that works as an object near the top of a document
// can therefore fail when placed deeper.
TEST(Nesting, EnumerationObjectTakesOneLevel) {
    // Pretends that the value sits inside a number of open levels by entering them on the reader
    // without any matching text. The brace therefore stays at column 1 whatever the depth, and the
    // failure message is easy to predict.
    auto after_levels = [](int taken) {
        json::TextReader reader(R"({"tun":null})");
        // EXPECT is used because this lambda returns a string, and an ASSERT can only return from
        // a void function.
        for (int i = 0; i < taken; ++i) EXPECT_TRUE(reader.enter_nested());
        auto value = json::kind::Enum<ProxyType>::read(reader);
        return value ? std::string(json::enum_name(*value)) : value.failure().text();
    };
    EXPECT_EQ(after_levels(126), "tun");  // the object is level 127
    EXPECT_EQ(after_levels(127), "recursion limit exceeded at line 1 column 1");
    // The string form opens nothing.
    json::TextReader plain(R"("tun")");
    // Uses up all 127 levels. The name as a plain string must still be read, which separates the
    // cost of the object form from the cost of the value.
    for (int i = 0; i < 127; ++i) ASSERT_TRUE(plain.enter_nested());
    EXPECT_TRUE(json::kind::Enum<ProxyType>::read(plain));
}

// ---------------------------------------------------------------------------
// Startup timing and the attempt trace: every member has a default

TEST(TimingAndTraceText, DefaultsNullsAndRepeats) {
    // The text of a timing record with nothing filled in. Durations start at 0, except
    // configCheckMs and stdioPrepareMs, which are null like the failure reason, so a step without
    // a measurement can be told from one that took no time.
    const std::string zero =
        R"({"baselineCheckMs":0,"preDnsCleanupMs":0,"baseNetworkMs":0,"dnsPlanMs":0,"routingRulesMs":0,)"
        R"("prelaunchCleanupMs":0,"kernelSpawnMs":0,"configCheckMs":null,"stdioPrepareMs":null,"portsReadyMs":0,)"
        R"("tunReadyMs":0,"routeSyncMs":0,"ipv6RouteFailureReason":null,"totalConnectMs":0})";
    const Reader timing = from_text<StartupTiming>;
    const Reader trace = from_text<RuntimeAttemptTrace>;
    // With a default for each member, a short array cannot fail: [7] sets baselineCheckMs and
    // leaves the other thirteen alone. Only the upper bound remains, and the row with fifteen
    // elements is refused on its last 0. Having a default does not mean accepting null, as
    // totalConnectMs and events show.
    check_rows({
        {timing, "[]", zero},
        {timing, "[7]", replaced(zero, R"("baselineCheckMs":0)", R"("baselineCheckMs":7)")},
        {timing, R"({"configCheckMs":null,"totalConnectMs":3,"laterStepMs":{"x":1}})",
         replaced(zero, R"("totalConnectMs":0)", R"("totalConnectMs":3)")},
        {timing, "[0,0,0,0,0,0,0,null,null,0,0,0,null,0,0]", "trailing characters", Place::On, "0]"},
        {timing, R"({"totalConnectMs":null})", "invalid type: null, expected u64", Place::After, "null"},
        {timing, R"({"kernelSpawnMs":-1})", "invalid value: integer `-1`, expected u64", Place::After, "-1"},
        {timing, R"({"kernelSpawnMs":2.5})", "invalid type: floating point `2.5`, expected u64", Place::After, "2.5"},
        {timing, R"({"totalConnectMs":1,"totalConnectMs":1})", "duplicate field `totalConnectMs`", Place::After,
         "\"totalConnectMs\""},
        {from_text<RuntimeSnapshotV2>, kHead + R"(,"startupTiming":"fast"})",
         "invalid type: string \"fast\", expected struct StartupTiming", Place::After, "\"fast\""},

        {trace, R"({"finishedAt":null,"finalStatus":null,"finalError":null})", RuntimeAttemptTrace{}.serialize()},
        {trace, R"({"events":null})", "invalid type: null, expected a sequence", Place::After, "null"},
        {trace, R"({"uiTransitionSurfaced":1})", "invalid type: integer `1`, expected a boolean", Place::After, "1"},
        {trace, R"({"intentRevision":-1})", "invalid value: integer `-1`, expected u64", Place::After, "-1"},
        {trace, R"({"events":[],"events":[]})", "duplicate field `events`", Place::After, "\"events\""},
    });
}

// ---------------------------------------------------------------------------
// Attempt events

const Reader events = list_document<RuntimeAttemptEvent, &RuntimeAttemptEvent::deserialize_list>;

// Covers events as they appear in a list, either as objects or as arrays of five. details is the
// only member that may be left out, and in the array form it is the last one, so four elements are
// enough and three report index 3.
TEST(AttemptEventsText, ListAndEventForms) {
    const std::string plain = R"({"at":"t","stage":"s","status":"ok","message":"m","details":null})";
    // An event ends before the document does, so End would be off by the list's own bracket. The
    // anchors "ok"] and "ok"} contain the closing byte of the event, which is where a short array
    // or a missing key is found. For a top-level object, Before gives column 0, because nothing
    // has been consumed when the brace is seen.
    check_rows({
        {events, "[]", "[]"},
        {events, " [ ] ", "[]"},
        {events, R"([{"at":"t","stage":"s","status":"ok","message":"m"}])", "[" + plain + "]"},
        {events, R"([{"at":"t","stage":"s","status":"ok","message":"m","details":null}])", "[" + plain + "]"},
        {events, R"([["t","s","ok","m"]])", "[" + plain + "]"},
        {events, R"([{"at":"t","stage":"s","status":"ok","message":"m","extra":{"x":[1]}}])", "[" + plain + "]"},
        // Details of any kind are kept as they are.
        {events, R"([["t","s","ok","m",-3],["t","s","ok","m","why"],["t","s","ok","m",[1,"a",null,false]],["t","s","ok","m",2.5]])",
         R"([{"at":"t","stage":"s","status":"ok","message":"m","details":-3},)"
         R"({"at":"t","stage":"s","status":"ok","message":"m","details":"why"},)"
         R"({"at":"t","stage":"s","status":"ok","message":"m","details":[1,"a",null,false]},)"
         R"({"at":"t","stage":"s","status":"ok","message":"m","details":2.5}])"},
        {events, "null", "invalid type: null, expected a sequence", Place::End},
        {events, R"({"at":"t"})", "invalid type: map, expected a sequence", Place::Before, "{"},
        {events, R"([["t","s","ok","m"],null])", "invalid type: null, expected struct RuntimeAttemptEvent", Place::After,
         "null"},
        {events, R"([["t","s","ok"]])", length(3, "RuntimeAttemptEvent", 5), Place::After, "\"ok\"]"},
        {events, R"([["t","s","ok","m",null,null]])", "trailing characters", Place::On, "null]"},
        {events, R"([{"at":"t","stage":"s","status":null,"message":"m"}])", "invalid type: null, expected a string",
         Place::After, "null"},
        {events, R"([{"at":5,"stage":"s","status":"ok","message":"m"}])", "invalid type: integer `5`, expected a string",
         Place::After, "5"},
        {events, R"([{"at":"t","stage":"s","status":"ok"}])", "missing field `message`", Place::After, "\"ok\"}"},
        {events, R"([{"at":"t","stage":"s","status":"ok","message":"m","details":null,"details":1}])",
         "duplicate field `details`", Place::After, "\"details\""},
    });
}

// details is free-form JSON kept as a value tree, so writing it back need not reproduce the order
// of the input. Code that compares stored text depends on the fixed order checked here.
TEST(AttemptEventsText, DetailsObjectsAreHeldInByteOrderOfTheirNames) {
    // The names are deliberately unsorted at both levels, and a2 appears twice. Unlike the keys of
    // a record, a repeated name inside details is not a failure.
    const std::string text =
        R"([{"at":"t","stage":"s","status":"ok","message":"m",)"
        R"("details":{"z":1,"B":2,"a":{"y":[2.5,-1,{"d":true,"c":null}],"x":"s"},"é":0,"a2":"first","a2":"second"}}])";
    json::TextReader reader(text);
    auto list = RuntimeAttemptEvent::deserialize_list(reader);
    // This test calls the list reader directly because it needs the values themselves, so the
    // failure text is taken from the reader's failure and not from an error string.
    ASSERT_TRUE(list) << list.failure().text();
    ASSERT_EQ(list->size(), 1u);
    ASSERT_TRUE(list->at(0).details.has_value());
    const json::Value& details = *list->at(0).details;
    std::vector<std::string> names;
    for (const auto& [name, member] : details.items()) names.push_back(name);
    // Upper case sorts before lower case, and a multi-byte letter after both.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "a2", "z", "é"}));
    EXPECT_EQ(details.at("a2"), "second");  // a repeated name keeps its last value
    // Sorting applies at each depth: x comes before y, and c before d within the array. The array
    // itself keeps its order, since only names are sorted. 2.5 and -1 are written back as they
    // were given.
    EXPECT_EQ(json::to_compact(details), R"({"B":2,"a":{"x":"s","y":[2.5,-1,{"c":null,"d":true}]},"a2":"second","z":1,"é":0})");
    // Numbers keep their form.
    EXPECT_TRUE(details.at("z").is_number_unsigned());
    EXPECT_TRUE(details.at("a").at("y").at(0).is_number_float());
    // -1 must be an integer without being marked unsigned, while the 1 under z is unsigned. Code
    // that asks for an unsigned number can thus rely on the sign having been looked at.
    EXPECT_TRUE(details.at("a").at("y").at(1).is_number_integer() && !details.at("a").at("y").at(1).is_number_unsigned());
}

// ---------------------------------------------------------------------------
// Routing rules and the routing-rules document

const Reader rules = list_document<KernelRoutingRule, &KernelRoutingRule::deserialize_list>;

// Builds the compact form of an enabled rule without domains or addresses, in the order in which a
// rule is written. rest goes in unchanged between ip and outboundTag and must end with a comma. id
// and tag are not escaped, so they must not contain quotes or backslashes.
std::string rule_text(std::string_view id, std::string_view rest, std::string_view tag) {
    return "{\"id\":\"" + std::string(id) + "\",\"enabled\":true,\"domain\":[],\"ip\":[]," + std::string(rest) +
           "\"outboundTag\":\"" + std::string(tag) + "\"}";
}

// Rules are read strictly as a list: the first bad rule fails the whole read, and no partial list
// is returned. This keeps a damaged rule from quietly disappearing while its neighbours stay in
// force.
TEST(RoutingRulesText, RuleListTable) {
    // What a rule with just an id and an outbound becomes: enabled, with empty lists, and with
    // null for port and network.
    const std::string r1_direct = rule_text("r1", R"("port":null,"network":null,)", "direct");
    // Only id and outboundTag are required, and outboundTag is element 6 of the array form. ["r1"]
    // therefore reports 6 of 7, as the five elements between have defaults. A port is text, so
    // "443" is kept and 443 is refused. The object form of the outbound allows one key with null;
    // a second key fails just before its comma because only the closing brace may follow.
    check_rows({
        {rules, "[]", "[]"},
        {rules, R"([{"id":"r1","outboundTag":"direct"}])", "[" + r1_direct + "]"},
        {rules, R"([["r1",true,[],[],null,null,"blocked"]])", "[" + rule_text("r1", R"("port":null,"network":null,)", "blocked") + "]"},
        {rules, R"([{"id":"r1","outboundTag":{"selected-proxy":null},"port":"443"}])",
         "[" + rule_text("r1", R"("port":"443","network":null,)", "selected-proxy") + "]"},
        {rules, R"([{"id":"r1","x":1,"x":[2],"outboundTag":"direct"}])", "[" + r1_direct + "]"},
        {rules, R"([["r1"]])", length(6, "KernelRoutingRule", 7), Place::After, "\"r1\"]"},
        {rules, R"([["r1",true,[],[],null,null,"blocked",null]])", "trailing characters", Place::On, "null]"},
        {rules, "null", "invalid type: null, expected a sequence", Place::End},
        {rules, "[null]", "invalid type: null, expected struct KernelRoutingRule", Place::After, "null"},
        {rules, R"(["r1"])", "invalid type: string \"r1\", expected struct KernelRoutingRule", Place::After, "\"r1\""},
        {rules, R"([{"id":"r1"}])", "missing field `outboundTag`", Place::After, "}"},
        {rules, R"([{"id":"r1","outboundTag":"direct","domain":"example"}])", "invalid type: string \"example\", expected a sequence",
         Place::After, "\"example\""},
        {rules, R"([{"id":"r1","outboundTag":"direct","domain":["a",null]}])", "invalid type: null, expected a string",
         Place::After, "null"},
        {rules, R"([{"id":"r1","outboundTag":"direct","port":443}])", "invalid type: integer `443`, expected a string",
         Place::After, "443"},
        {rules, R"([{"id":"r1","outboundTag":"direct","enabled":null}])", "invalid type: null, expected a boolean",
         Place::After, "null"},
        {rules, R"([{"id":"r1","outboundTag":"Direct"}])",
         "unknown variant `Direct`, expected one of `direct`, `selected-proxy`, `blocked`", Place::After, "\"Direct\""},
        {rules, R"([{"id":"r1","outboundTag":{"selected-proxy":1}}])", "invalid type: integer `1`, expected unit",
         Place::After, "1"},
        {rules, R"([{"id":"r1","outboundTag":{"direct":null,"blocked":null}}])", "expected value", Place::Before,
         R"(,"blocked")"},
        {rules, R"([{"id":"r1","domain":[],"domain":["x"],"outboundTag":"direct"}])", "duplicate field `domain`",
         Place::After, "\"domain\""},
        // One bad rule fails the whole list.
        {rules, R"([{"id":"r1","outboundTag":"direct"},{"id":"r2","outboundTag":"proxy"}])",
         "unknown variant `proxy`, expected one of `direct`, `selected-proxy`, `blocked`", Place::After, "\"proxy\""},
    });
}

// Runs the bundle through the whole-document read, where the text around the object matters as
// much as the object itself. Empty input and input of spaces alone are failures and do not give an
// empty bundle.
TEST(RoutingRulesText, DocumentIsOneBundleThenOnlyWhiteSpace) {
    const std::string empty_bundle = R"({"version":null,"updatedAt":null,"rules":[]})";
    Reader bundle = from_text<RoutingRuleBundle>;
    // Space, tab, carriage return and line feed are the white space of JSON. A form feed is not
    // among them, and neither is a UTF-8 byte order mark, so both are refused at column 1 before
    // the object is reached. In "{} {}" the anchor finds the second pair, at column 4.
    check_rows({
        {bundle, "{}", empty_bundle},
        {bundle, " \t\r\n{}\n ", empty_bundle},
        {bundle, R"({"future":{"a":[1,2]},"rules":[{"id":"r","outboundTag":"direct","extra":{"n":null}}]})",
         R"({"version":null,"updatedAt":null,"rules":[)" + rule_text("r", R"("port":null,"network":null,)", "direct") + "]}"},
        {bundle, R"({"rules":null})", "invalid type: null, expected a sequence", Place::After, "null"},
        {bundle, R"({"version":3})", "invalid type: integer `3`, expected a string", Place::After, "3"},
        {bundle, R"({"rules":[],"rules":[]})", "duplicate field `rules`", Place::After, "\"rules\""},
        {bundle, "null", "invalid type: null, expected struct RoutingRuleBundle", Place::End},
        {bundle, "{}x", "trailing characters", Place::End},
        {bundle, "{} {}", "trailing characters", Place::On, "{}"},
        {bundle, "{},", "trailing characters", Place::End},
        {bundle, "", "EOF while parsing a value", Place::End},
        {bundle, "  ", "EOF while parsing a value", Place::End},
        {bundle, "\xEF\xBB\xBF{}", "expected value", Place::On, "\xEF"},
        {bundle, "\f{}", "expected value", Place::On, "\f"},
    });
    // Lines are counted from 1 and columns restart after each line feed.
    EXPECT_EQ(RoutingRuleBundle::deserialize("{}\r\n x").error(), "trailing characters at line 2 column 2");
    // On the third line, four spaces, the brace, the quoted id, the colon and a space take 11
    // bytes, so the number 1 stands at column 12. The lines before it add nothing to that count.
    EXPECT_EQ(RoutingRuleBundle::deserialize("{\n  \"rules\": [\n    {\"id\": 1}\n  ]\n}").error(),
              "invalid type: integer `1`, expected a string at line 3 column 12");
}

// ---------------------------------------------------------------------------
// Program policy target and receipt

TEST(ProgramPolicyText, ReceiptAsAWholeDocument) {
    const std::string launch =
        "{\n"
        "  \"target\": {\n"
        "    \"policyRef\": \"policies/p1.json\",\n"
        "    \"policyHash\": \"\",\n"
        "    \"payloadHash\": \"\",\n"
        "    \"sourceSavedRevision\": 18446744073709551615,\n"
        "    \"operationId\": \"\"\n"
        "  },\n"
        "  \"intentRevision\": 4,\n"
        "  \"corePid\": 4294967295,\n"
        "  \"coreCreationTime\": \"133600000000000000\",\n"
        "  \"coreImageHash\": \"i\",\n"
        "  \"coreBinaryHash\": \"b\",\n"
        "  \"launchConfigDigest\": \"c\",\n"
        "  \"loadedAt\": \"2024-05-01T00:00:00Z\",\n"
        "  \"evidenceKind\": \"launch\"\n"
        "}\n";
    auto receipt = ProgramPolicyReceipt::deserialize(launch);
    // The receipt is dereferenced from here on, so a failed read has to end the test at this
    // point.
    ASSERT_TRUE(receipt) << receipt.error();
    EXPECT_EQ(receipt->target.policy_ref, "policies/p1.json");
    EXPECT_EQ(receipt->target.policy_hash, "");
    EXPECT_EQ(receipt->target.source_saved_revision, UINT64_MAX);
    EXPECT_EQ(receipt->core_pid, 4294967295u);
    // The creation time is text from end to end. The table below shows the matching refusal: the
    // same member given as a bare number fails.
    EXPECT_EQ(receipt->core_creation_time, "133600000000000000");
    // These last three members are not in the document. A receipt without them is read as
    // disabled, with no rules and with unmatched programs going direct.
    EXPECT_FALSE(receipt->enabled);
    EXPECT_EQ(receipt->enabled_rule_count, 0u);
    EXPECT_EQ(receipt->unmatched_action, ProgramRuleAction::Direct);
    // Only white space may follow the receipt.
    EXPECT_EQ(ProgramPolicyReceipt::deserialize(launch + "x").error(), "trailing characters at line 18 column 1");
    // A surplus brace is reported just like any other character, since the object is already
    // complete when it is met.
    EXPECT_EQ(ProgramPolicyReceipt::deserialize(launch + "}").error(), "trailing characters at line 18 column 1");

    // The same kind of receipt on a single line, as check_rows requires, with short values so that
    // each replacement below has a unique piece to find.
    const std::string base =
        R"({"target":{"policyRef":"p","policyHash":"h","payloadHash":"ph","sourceSavedRevision":1,"operationId":"op"},)"
        R"("intentRevision":4,"corePid":7,"coreCreationTime":"1336","coreImageHash":"i","coreBinaryHash":"b",)"
        R"("launchConfigDigest":"c","loadedAt":"t","evidenceKind":"launch"})";
    // Adds a member behind the last one by rewriting the end of the document, where "launch"}
    // occurs once. The piece passed in is a complete key and value without commas.
    auto with_action = [&](std::string_view member) { return replaced(base, R"("launch"})", R"("launch",)" + std::string(member) + "}"); };
    Reader read = from_text<ProgramPolicyReceipt>;
    // A failure inside the nested target is placed where the target closes, not at the end of the
    // document, so those anchors include its closing brace. enabled and unmatchedAction may be
    // left out but not set to null. The boolean is refused past the word, and the enumeration on
    // its first letter.
    check_rows({
        {read, replaced(base, R"("corePid":7)", R"("corePid":4294967296)"), "invalid value: integer `4294967296`, expected u32",
         Place::After, "4294967296"},
        {read, replaced(base, R"("coreCreationTime":"1336")", R"("coreCreationTime":1336)"),
         "invalid type: integer `1336`, expected a string", Place::After, "1336"},
        {read, replaced(base, R"({"policyRef":"p","policyHash":"h","payloadHash":"ph","sourceSavedRevision":1,"operationId":"op"})", "null"),
         "invalid type: null, expected struct ProgramPolicyTarget", Place::After, "null"},
        {read, replaced(base, R"(,"operationId":"op"})", "}"), "missing field `operationId`", Place::After,
         R"("sourceSavedRevision":1})"},
        {read, replaced(base, R"("policyRef")", R"("PolicyRef")"), "missing field `policyRef`", Place::After, R"("op"})"},
        {read, with_action(R"("unmatchedAction":"Direct")"),
         "unknown variant `Direct`, expected one of `proxy`, `direct`, `reject`", Place::After, "\"Direct\""},
        {read, with_action(R"("enabled":null)"), "invalid type: null, expected a boolean", Place::After, "null"},
        {read, with_action(R"("unmatchedAction":null)"), "expected value", Place::On, "null"},
        {read, with_action(R"("enabledRuleCount":-1)"), "invalid value: integer `-1`, expected usize", Place::After, "-1"},
    });
    // Gives the action in its object form and ahead of enabled. Later members must still be read
    // after the inner object closes, and the given values must replace the defaults.
    auto reject = ProgramPolicyReceipt::deserialize(with_action(R"("unmatchedAction":{"reject":null},"enabled":true)"));
    ASSERT_TRUE(reject) << reject.error();
    EXPECT_EQ(reject->unmatched_action, ProgramRuleAction::Reject);
    EXPECT_TRUE(reject->enabled);
}

// Checks the target record on its own, above all the limits of its 64-bit revision.
TEST(ProgramPolicyText, TargetValues) {
    // Used both as input and as expected output, so the first row also fixes the order in which
    // the members are written. Four members are empty strings, which count as present.
    const std::string empty =
        R"({"policyRef":"","policyHash":"","payloadHash":"","sourceSavedRevision":18446744073709551615,"operationId":""})";
    // Swaps the number for any piece of JSON, inserted without quotes. A caller who wants a string
    // has to pass the quotes along.
    auto revision = [&](std::string_view value) {
        return replaced(empty, "18446744073709551615", value);
    };
    Reader target = from_text<ProgramPolicyTarget>;
    // 2^64 no longer fits an unsigned 64-bit integer and is read as a floating-point number, which
    // is why it fails by type while -1 fails by value. The message shows the number as parsed, not
    // as spelled: 1e3 becomes 1000.0, and 18446744073709551616 becomes 1.8446744073709552e19.
    check_rows({
        {target, empty, empty},
        {target, revision("18446744073709551616"), "invalid type: floating point `1.8446744073709552e19`, expected u64",
         Place::After, "18446744073709551616"},
        {target, revision("-1"), "invalid value: integer `-1`, expected u64", Place::After, "-1"},
        {target, revision("1.0"), "invalid type: floating point `1.0`, expected u64", Place::After, "1.0"},
        {target, revision("1e3"), "invalid type: floating point `1000.0`, expected u64", Place::After, "1e3"},
        {target, revision("\"5\""), "invalid type: string \"5\", expected u64", Place::After, "\"5\""},
        {target, replaced(empty, R"("policyRef")", R"("PolicyRef")"), "missing field `policyRef`", Place::End},
    });
}

// ---------------------------------------------------------------------------
// Enumerations

TEST(EnumerationText, NamesAndSingleKeyObjects) {
    // This table has its own row type because the outcome already contains the "error: " prefix
    // and the column, so no place or anchor is needed.
    struct Case {
        Reader read;
        std::string text;
        std::string outcome;
    };
    // The columns follow from what has been consumed. In {"direct":{}} the inner brace is only
    // peeked at, so the failure is at the colon, column 10. In {"direct":null,"proxy":null} it is
    // at the end of the first null, column 14. An unknown name is reported at its closing quote.
    // The list of names is worded by its size: two are joined with "or", three follow "one of". An
    // empty string is a name like any other and is refused as unknown.
    const Case cases[] = {
        {enumeration<ProxyType>, R"("tun")", "tun"},
        {enumeration<ProxyType>, R"( {"proxy" : null} )", "proxy"},
        {enumeration<ProxyType>, R"("t\u0075n")", "tun"},
        {enumeration<ProxyType>, R"("Tun")", "error: unknown variant `Tun`, expected `proxy` or `tun` at line 1 column 5"},
        {enumeration<ProxyType>, R"("")", "error: unknown variant ``, expected `proxy` or `tun` at line 1 column 2"},
        {enumeration<ProxyType>, "null", "error: expected value at line 1 column 1"},
        {enumeration<ProxyType>, R"("tun" x)", "error: trailing characters at line 1 column 7"},
        {enumeration<ProxyMode>, R"("global")", "global"},
        {enumeration<ProxyMode>, R"({"rule":null})", "rule"},
        {enumeration<ProxyMode>, R"("Rule")", "error: unknown variant `Rule`, expected `rule` or `global` at line 1 column 6"},
        {enumeration<ProxyMode>, R"(["rule"])", "error: expected value at line 1 column 1"},
        {enumeration<IpStrategy>, R"({"ipv6":null})", "ipv6"},
        {enumeration<IpStrategy>, R"("IPV4")",
         "error: unknown variant `IPV4`, expected one of `ipv4`, `auto`, `ipv6` at line 1 column 6"},
        {enumeration<IpStrategy>, "", "error: EOF while parsing a value at line 1 column 0"},
        {enumeration<ProgramRuleAction>, R"("reject")", "reject"},
        {enumeration<ProgramRuleAction>, R"("Direct")",
         "error: unknown variant `Direct`, expected one of `proxy`, `direct`, `reject` at line 1 column 8"},
        {enumeration<ProgramRuleAction>, R"({"direct":{}})", "error: invalid type: map, expected unit at line 1 column 10"},
        {enumeration<ProgramRuleAction>, R"({"direct":null,"proxy":null})", "error: expected value at line 1 column 14"},
        {enumeration<ProgramRuleAction>, "true", "error: expected value at line 1 column 1"},
        {enumeration<RuleOutbound>, R"({"selected-proxy":null})", "selected-proxy"},
        {enumeration<RuleOutbound>, R"("blocked")", "blocked"},
        {enumeration<RuleOutbound>, R"({"selected-proxy":1})", "error: invalid type: integer `1`, expected unit at line 1 column 19"},
        {enumeration<RuleOutbound>, "{}", "error: expected value at line 1 column 2"},
        {enumeration<RuleOutbound>, R"({"blocked":null)", "error: EOF while parsing an object at line 1 column 15"},
        {enumeration<RuleOutbound>, R"({"blocked" null})", "error: expected `:` at line 1 column 12"},
        {enumeration<RuleOutbound>, R"({5:null})", "error: invalid type: integer `5`, expected variant identifier at line 1 column 2"},
        {enumeration<RuleOutbound>, R"({"Blocked":null})",
         "error: unknown variant `Blocked`, expected one of `direct`, `selected-proxy`, `blocked` at line 1 column 10"},
    };
    // EXPECT lets the loop go on after a mismatch, and the streamed text tells which input it was,
    // so one run shows the failing cases of all enumerations together.
    for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

}  // namespace
}  // namespace pyrrox::runtime_state
