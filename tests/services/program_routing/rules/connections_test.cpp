// The kernel's connections document read as the hot application reads it:
// which entries are candidates, the identity of one, the program path the
// kernel reports, the old-flow ids and the ids a clean-up verifies.
#include "services/program_routing/rules/connections.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pyrrox::program_routing {
namespace {

// Feeds hand-made entries and documents to the connection readers and checks what they accept.
// connection() gives an entry that passes, and the table tests change it, mostly in one field, so
// a failing row points at the rule behind that field. document_of() wraps entries for the two list
// readers, which treat a bad entry in opposite ways: collect_old_flow_candidates passes over it,
// while take_connection_ids refuses the whole document. The tests share no state and may run in
// any order.
constexpr const char* kId = "5f0c2a4e-8b1d-4c3a-9e7f-0a1b2c3d4e5f";

// A TUN connection routed by the program rule set, a candidate with an identity.
json::Value connection(const std::string& id = kId) {
    // The tables below assume that this untouched entry is accepted, so changing a default here
    // shifts the starting point of their rows. The chains value is an array with one text, not a
    // plain text.
    return {{"id", id},
            {"metadata",
             {{"network", "tcp"},
              {"type", "tun/tun-in"},
              {"destinationPort", "443"},
              {"host", "example.test"},
              {"processPath", "C:\\Apps\\app.exe"}}},
            {"chains", {"selected-proxy"}},
            {"rule", "inbound=tun-in rule_set=program-proxy => route(selected-proxy)"},
            {"start", "2026-12-19T07:00:00.123456+08:00"}};
}

using Change = std::function<void(json::Value&)>;

TEST(RebuildCandidate, DecidedByInboundChainsPortAndRuleInThatOrder) {
    struct Case {
        const char* name;
        Change change;
        bool candidate;
    };
    // The part of type after its last slash must be exactly tun-in: tun/tun-in and /tun-in pass,
    // tun/tun-in/x and tun/TUN-IN do not. Chains count only as an array: a refused name is found
    // in second place too, even after a number, but the plain text api refuses nothing. The port
    // is compared as text, so the number 53, 5353 and 053 pass. A missing or non-text rule refuses
    // nothing, and the search in the rule minds case, as DOMAIN=x passes.
    const std::vector<Case> cases = {
        {"program rule set", [](json::Value&) {}, true},
        {"tun-in alone", [](json::Value& c) { c["metadata"]["type"] = "tun-in"; }, true},
        {"empty type before the tag", [](json::Value& c) { c["metadata"]["type"] = "/tun-in"; }, true},
        {"another inbound", [](json::Value& c) { c["metadata"]["type"] = "mixed/mixed-in"; }, false},
        {"tun-in not last", [](json::Value& c) { c["metadata"]["type"] = "tun/tun-in/x"; }, false},
        {"tun-in in another case", [](json::Value& c) { c["metadata"]["type"] = "tun/TUN-IN"; }, false},
        {"numeric type", [](json::Value& c) { c["metadata"]["type"] = 5; }, false},
        {"no type", [](json::Value& c) { c["metadata"].erase("type"); }, false},
        {"metadata not an object", [](json::Value& c) { c["metadata"] = "tun/tun-in"; }, false},
        {"direct chain", [](json::Value& c) { c["chains"] = {"direct"}; }, true},
        {"api chain later", [](json::Value& c) { c["chains"] = {"selected-proxy", "api"}; }, false},
        {"direct-lan", [](json::Value& c) { c["chains"] = {"direct-lan"}; }, false},
        {"direct-dns", [](json::Value& c) { c["chains"] = {7, "direct-dns"}; }, false},
        {"chains a string", [](json::Value& c) { c["chains"] = "api"; }, true},
        {"port 53", [](json::Value& c) { c["metadata"]["destinationPort"] = "53"; }, false},
        {"port 53 as a number", [](json::Value& c) { c["metadata"]["destinationPort"] = 53; }, true},
        {"port 5353", [](json::Value& c) { c["metadata"]["destinationPort"] = "5353"; }, true},
        {"port 053", [](json::Value& c) { c["metadata"]["destinationPort"] = "053"; }, true},
        {"no rule", [](json::Value& c) { c.erase("rule"); }, true},
        {"rule not a string", [](json::Value& c) { c["rule"] = 1; }, true},
        {"final", [](json::Value& c) { c["rule"] = "final"; }, true},
        {"domain_suffix rule", [](json::Value& c) { c["rule"] = "domain_suffix=.test => route(direct)"; }, false},
        {"ip_cidr rule", [](json::Value& c) { c["rule"] = "ip_cidr=[10.0.0.0/8] => route(direct)"; }, false},
        {"hijack-dns rule", [](json::Value& c) { c["rule"] = "protocol=dns => hijack-dns"; }, false},
        {"Domain in capitals", [](json::Value& c) { c["rule"] = "DOMAIN=x => route(direct)"; }, true},
        {"api chain before a DNS rule", [](json::Value& c) { c["chains"] = {"api"}; c.erase("rule"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json::Value entry = connection();
        c.change(entry);
        EXPECT_EQ(is_rebuild_candidate(entry), c.candidate);
    }
    // An entry that is no object has no fields to read; the answer must be a plain no, even for a
    // text that looks like a valid type.
    EXPECT_FALSE(is_rebuild_candidate(json::Value::array()));
    EXPECT_FALSE(is_rebuild_candidate(json::Value("tun/tun-in")));
}

TEST(FlowIdentity, CopiesTheTextsOfAWellFormedCandidate) {
    auto identity = build_flow_identity(connection());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->id, kId);
    EXPECT_EQ(identity->process_path, "C:\\Apps\\app.exe");
    EXPECT_EQ(identity->started_at, "2026-12-19T07:00:00.123456+08:00");
    EXPECT_EQ(identity->network, "tcp");
    EXPECT_EQ(build_flow_identity(connection()), identity) << "the same connection read again";

    struct Case {
        const char* name;
        Change change;
        bool built;
    };
    // An id passes hyphenated in either case, as 32 bare digits, in braces or after a lower-case
    // urn:uuid: prefix; capitals in that prefix or a space in front refuse it. The start needs a
    // time and an offset, yet takes a space or t as separator and z as offset. The network minds
    // case, so TCP fails while icmp passes. The api row has good texts and still fails, so being a
    // candidate is part of the check.
    const std::vector<Case> cases = {
        {"upper-case id", [](json::Value& c) { c["id"] = "5F0C2A4E-8B1D-4C3A-9E7F-0A1B2C3D4E5F"; }, true},
        {"32 digits", [](json::Value& c) { c["id"] = "5f0c2a4e8b1d4c3a9e7f0a1b2c3d4e5f"; }, true},
        {"braces", [](json::Value& c) { c["id"] = "{5f0c2a4e-8b1d-4c3a-9e7f-0a1b2c3d4e5f}"; }, true},
        {"urn", [](json::Value& c) { c["id"] = "urn:uuid:5f0c2a4e-8b1d-4c3a-9e7f-0a1b2c3d4e5f"; }, true},
        {"URN in capitals", [](json::Value& c) { c["id"] = "URN:UUID:5f0c2a4e-8b1d-4c3a-9e7f-0a1b2c3d4e5f"; }, false},
        {"id not a UUID", [](json::Value& c) { c["id"] = "flow-1"; }, false},
        {"id with a space", [](json::Value& c) { c["id"] = std::string(" ") + kId; }, false},
        {"numeric id", [](json::Value& c) { c["id"] = 12; }, false},
        {"not a candidate", [](json::Value& c) { c["chains"] = {"api"}; }, false},
        {"start with a space", [](json::Value& c) { c["start"] = "2026-12-19 07:00:00Z"; }, true},
        {"start with t and z", [](json::Value& c) { c["start"] = "2026-12-19t07:00:00.5z"; }, true},
        {"date without a time", [](json::Value& c) { c["start"] = "2026-12-19"; }, false},
        {"start without an offset", [](json::Value& c) { c["start"] = "2026-12-19T07:00:00"; }, false},
        {"numeric start", [](json::Value& c) { c["start"] = 1; }, false},
        {"network TCP", [](json::Value& c) { c["metadata"]["network"] = "TCP"; }, false},
        {"network icmp", [](json::Value& c) { c["metadata"]["network"] = "icmp"; }, true},
        {"no network", [](json::Value& c) { c["metadata"].erase("network"); }, false},
        {"process not an executable", [](json::Value& c) { c["metadata"]["processPath"] = "C:\\Apps\\app.dll"; }, false},
        {"process unknown", [](json::Value& c) { c["metadata"]["processPath"] = ""; }, false},
        {"numeric process", [](json::Value& c) { c["metadata"]["processPath"] = 3; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json::Value entry = connection();
        c.change(entry);
        auto built = build_flow_identity(entry);
        EXPECT_EQ(built.has_value(), c.built);
        // Refused rows must not get past here: there is no identity to read, and
        // get<std::string>() would throw on the rows with a number as id or start.
        if (built) {
            EXPECT_EQ(built->id, entry["id"].get<std::string>()) << "copied, not re-formatted";
            EXPECT_EQ(built->started_at, entry["start"].get<std::string>());
        }
    }
}

TEST(ConnectionProcessPath, TheExecutablePathOrThePathBeforeAProcessNumber) {
    // A process number is cut off only as a space and bracketed digits at the end: empty brackets,
    // a missing bracket, a missing space or a tab among the digits give nothing. Earlier brackets,
    // as in My (x86) Apps, stay. What remains must be a full path to an executable:
    // C:/Apps/./x/../app.EXE loses its dot parts, gets backslashes and keeps the case of EXE,
    // while app.exe (1) names no folder and fails.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"C:\\Apps\\app.exe", "C:\\Apps\\app.exe"},
        {"C:/Apps/./x/../app.EXE", "C:\\Apps\\app.EXE"},
        {"C:\\Apps\\app.exe (1234)", "C:\\Apps\\app.exe"},
        {"  C:\\Apps\\app.exe (1234)  ", "C:\\Apps\\app.exe"},
        {"C:\\My (x86) Apps\\app.exe (77)", "C:\\My (x86) Apps\\app.exe"},
        {"C:\\Apps\\app.exe ()", std::nullopt},
        {"C:\\Apps\\app.exe (1234", std::nullopt},
        {"C:\\Apps\\app.exe(1234)", std::nullopt},
        {"C:\\Apps\\app.dll (1234)", std::nullopt},
        {"C:\\Apps\\app.dll", std::nullopt},
        {"C:\\Apps\\app.exe (12\t34)", std::nullopt},
        {"app.exe (1)", std::nullopt},
        {"", std::nullopt},
        {" (12)", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(normalize_connection_process_path(text), expected);
    }
}

json::Value document_of(std::vector<json::Value> entries) {
    // Made an array at once: a default value would stay null when there are no entries, and the
    // readers refuse null where they accept an empty list.
    json::Value list = json::Value::array();
    for (auto& entry : entries) list.push_back(std::move(entry));
    return {{"downloadTotal", 0}, {"uploadTotal", 0}, {"connections", std::move(list)}};
}

TEST(OldFlowCandidates, TheCandidateIdsInDocumentOrderWithinTheBound) {
    json::Value dns = connection("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    dns["metadata"]["destinationPort"] = "53";
    json::Value not_uuid = connection("flow-2");
    // Without a process path build_flow_identity would refuse this entry; collecting ids needs
    // just a candidate with a well-formed id, so it must still appear.
    json::Value unknown_process = connection("{1b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e}");
    unknown_process["metadata"]["processPath"] = "";
    unknown_process["metadata"]["network"] = "quic";
    auto ids = collect_old_flow_candidates(
        document_of({connection(), dns, not_uuid, json::Value("x"), unknown_process, connection()}));
    ASSERT_TRUE(ids) << ids.error();
    // Six entries go in and three ids come out, from the first, fifth and sixth: the entry with
    // port 53, the id flow-2 and the bare text x drop out.
    EXPECT_EQ(*ids, (std::vector<std::string>{kId, "{1b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e}", kId}))
        << "skipped without a mark, repeats kept, path and network not looked at";

    auto empty = collect_old_flow_candidates(document_of({}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // Identical entries count one by one, so copies of a single connection are enough to reach the
    // bound. One more turns the result into an error, not into a list cut at 4096.
    std::vector<json::Value> full(kMaxOldFlowCandidates, connection());
    auto at_bound = collect_old_flow_candidates(document_of(full));
    ASSERT_TRUE(at_bound);
    EXPECT_EQ(at_bound->size(), 4096u);
    full.push_back(connection());
    auto over = collect_old_flow_candidates(document_of(full));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "program_rules_connections_limited");

    // A document without a connections array fails with the same code as one with too many
    // entries, so a caller cannot mistake it for an empty list, which succeeds.
    for (const json::Value& refused : {json::Value(nullptr), json::Value::array(), json::Value::object(),
                                       json::Value{{"connections", nullptr}}, json::Value{{"connections", "[]"}},
                                       json::Value{{"connections", json::Value::object()}}}) {
        SCOPED_TRACE(refused.dump());
        auto result = collect_old_flow_candidates(refused);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "program_rules_connections_limited");
    }
}

TEST(ConnectionIds, EveryEntryOrNone) {
    json::Value other = connection("0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D");
    other["metadata"]["type"] = "mixed/mixed-in";
    auto ids = take_connection_ids(document_of({connection(), other}));
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_EQ(*ids, (std::vector<std::string>{kId, "0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D"})) << "not only candidates";

    auto empty = take_connection_ids(document_of({}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    json::Value numeric = connection();
    numeric["id"] = 5;
    json::Value no_id = connection();
    no_id.erase("id");
    // One bad entry is enough, even after a good one, so the caller never gets a partial list that
    // looks complete. The URN row shows that capitals in the prefix are refused here as in
    // build_flow_identity.
    const std::vector<json::Value> refused = {
        document_of({connection(), connection("not-a-uuid")}),
        document_of({connection(), numeric}),
        document_of({no_id}),
        document_of({connection(), json::Value::array()}),
        document_of({connection("URN:uuid:5f0c2a4e-8b1d-4c3a-9e7f-0a1b2c3d4e5f")}),
        json::Value{{"connections", nullptr}},
        json::Value{{"downloadTotal", 0}},
        json::Value::array(),
    };
    for (const auto& document : refused) {
        SCOPED_TRACE(document.dump());
        auto result = take_connection_ids(document);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "program_rules_connections_limited");
    }
}

}  // namespace
}  // namespace pyrrox::program_routing
