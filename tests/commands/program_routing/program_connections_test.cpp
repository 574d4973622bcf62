// The live-connections list: the conversion of the kernel's entries, the
// document reader, the order and bound, the wire form, and the read's checks
// over scripted operations against a scripted control API on 127.0.0.1.
#include "commands/program_routing/program_connections.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/local_servers.h"
#include "support/temp_machine.h"

namespace pyrrox::commands::program_routing {
namespace {

using namespace std::chrono_literals;

// Tests how the kernel's connection entries become the page's list, from the single entry up to
// the whole read. Conversion, document parsing, ordering and the wire form are checked on plain
// values, built mostly from one template entry. The full read runs through ScriptedRead, which
// pairs operations answered from its members with an HTTP server on the local machine. A case
// changes those members or replaces an operation, then checks the reason, the session key and how
// many requests reached the server.
pyrrox::json::Value entry(const std::string& id, const std::string& start) {
    return {{"id", id},
            {"metadata",
             {{"network", "tcp"},
              {"type", "tun/tun-in"},
              {"host", "example.test"},
              {"destinationIP", "198.51.100.7"},
              {"destinationPort", "443"},
              {"processPath", "C:\\Apps\\app.exe"}}},
            {"chains", {"selected-proxy"}},
            {"rule", "final"},
            {"start", start}};
}

TEST(ProgramConnectionConversion, EachFieldTakesItsTextWithinItsBound) {
    pyrrox::json::Value base = entry("5f0c2a4e-8b1d-4c3a-9e7f-0a1b2c3d4e5f", "2026-12-19T07:00:00.5+08:00");
    auto converted = convert_program_connection(base);
    ASSERT_TRUE(converted);
    EXPECT_EQ(*converted, (ProgramConnection{"5f0c2a4e-8b1d-4c3a-9e7f-0a1b2c3d4e5f", "C:\\Apps\\app.exe", "tcp",
                                             "tun/tun-in", "example.test", "443", "final", {"selected-proxy"},
                                             "2026-12-19T07:00:00.5+08:00"}));

    const std::vector<std::pair<pyrrox::json::Value, std::string>> hosts = {
        {"user@example.test/path?q#f", "example.test"},
        {"a@b@example.test", "example.test"},
        {"example.test#x/y", "example.test"},
        {"", "198.51.100.7"},
        {"/path", "198.51.100.7"},
        {"user@", "198.51.100.7"},
        {7, "198.51.100.7"},
        {std::string(350, 'h'), std::string(300, 'h')},
    };
    for (const auto& [host, destination] : hosts) {
        SCOPED_TRACE(host.dump());
        pyrrox::json::Value e = base;
        e["metadata"]["host"] = host;
        EXPECT_EQ(convert_program_connection(e)->destination, destination);
    }

    // An entry needs a usable id. The third value holds only control characters, U+0001, U+001F
    // and U+0085, so nothing is left of it.
    for (const pyrrox::json::Value& id : {pyrrox::json::Value(12), pyrrox::json::Value(""), pyrrox::json::Value("\x01\x1f\u0085"), pyrrox::json::Value(nullptr)}) {
        pyrrox::json::Value e = base;
        e["id"] = id;
        EXPECT_FALSE(convert_program_connection(e)) << id.dump();
    }
    EXPECT_FALSE(convert_program_connection(pyrrox::json::Value("x")));
    EXPECT_FALSE(convert_program_connection(pyrrox::json::Value::array()));

    pyrrox::json::Value odd = base;
    // Control characters go before the length is cut: a, b and 98 of the i's make 100 characters.
    // Cutting first would leave only 98.
    odd["id"] = "a\tb\u0090" + std::string(120, 'i');
    odd["metadata"]["destinationPort"] = 443;
    odd["metadata"]["processPath"] = "C:\\Apps\\app.exe (1234)";
    // Eleven characters in 19 bytes. The bound of ten characters keeps tcp and seven accented
    // letters, 17 bytes, and splits none of them.
    odd["metadata"]["network"] = "tcp\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
    pyrrox::json::Value chains = pyrrox::json::Value::array();
    for (int i = 0; i < 20; ++i) chains.push_back("c" + std::to_string(i));
    chains[1] = std::string(150, 'n');
    // A chain element that is no text becomes an empty string instead of vanishing, so the later
    // elements keep their places.
    chains[2] = 5;
    odd["chains"] = chains;
    auto cut = convert_program_connection(odd);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->id, "ab" + std::string(98, 'i'));
    EXPECT_EQ(cut->destination_port, "") << "a number is no text";
    EXPECT_EQ(cut->process_path, "C:\\Apps\\app.exe");
    EXPECT_EQ(cut->network, "tcp\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9") << "ten characters, not bytes";
    ASSERT_EQ(cut->chains.size(), 16u);
    EXPECT_EQ(cut->chains[1], std::string(100, 'n'));
    EXPECT_EQ(cut->chains[2], "");
    EXPECT_EQ(cut->chains[15], "c15");

    // The id alone is enough for an entry. Missing texts become empty, while a missing process
    // path is absent, which the wire form writes as null.
    pyrrox::json::Value bare = {{"id", "x"}};
    auto minimal = convert_program_connection(bare);
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal, (ProgramConnection{"x", std::nullopt, "", "", "", "", "", {}, ""}));
    pyrrox::json::Value rejected = base;
    // A path that does not pass as a program costs the entry its path only; the connection stays.
    rejected["metadata"]["processPath"] = "C:\\Apps\\app.dll";
    EXPECT_EQ(convert_program_connection(rejected)->process_path, std::nullopt) << "still listed";
}

TEST(ProgramConnectionsDocument, OnlyAnObjectWithOneConnectionsList) {
    // Other keys are ignored and the elements are not judged here: the bare number 3 counts as an
    // element and is dropped later by the conversion.
    auto read = read_raw_connections(R"( {"downloadTotal":1,"connections":[{"id":"a"},3],"memory":{"x":[1]}} )");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->size(), 2u);
    auto empty = read_raw_connections(R"({"connections":[]})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // A repeated connections key is refused rather than resolved to one of the two, and so are
    // text after the document, a list at the top and an empty body.
    for (const char* refused : {R"({"connections":null})", R"({"downloadTotal":0})", R"({"connections":{}})",
                                R"({"connections":[],"connections":[]})", R"([{"connections":[]}])", "",
                                R"({"connections":[]} x)", R"({"connections":[})", "null"}) {
        EXPECT_FALSE(read_raw_connections(refused)) << refused;
    }
}

TEST(ProgramConnectionsList, NewestFirstStableAndAtMostTwoHundred) {
    std::vector<pyrrox::json::Value> raw;
    for (int i = 0; i < 250; ++i) {
        char start[40];
        // One start per second, from 07:00:00 for id-0 to 07:04:09 for id-249, given oldest first
        // so that the list has to reverse them.
        std::snprintf(start, sizeof start, "2026-12-19T07:%02d:%02d.000+00:00", i / 60, i % 60);
        raw.push_back(entry("id-" + std::to_string(i), start));
    }
    auto listed = list_program_connections(raw);
    ASSERT_EQ(listed.size(), 200u);
    EXPECT_EQ(listed.front().id, "id-249");
    // The cut comes after sorting: 249 down to 50 are the 200 newest.
    EXPECT_EQ(listed.back().id, "id-50");

    // Starts are compared as moments, not as text: 07:00 at +01:00 is 06:00 UTC and so older than
    // 06:30. A space for the T and a small z are accepted.
    std::vector<pyrrox::json::Value> mixed = {entry("bad-1", "yesterday"), entry("old", "2026-12-19T07:00:00+01:00"),
                                      entry("new", "2026-12-19 06:30:00z"), entry("bad-2", ""),
                                      entry("same-as-new", "2026-12-19T06:30:00Z"), pyrrox::json::Value(3)};
    std::vector<std::string> order;
    for (const auto& c : list_program_connections(mixed)) order.push_back(c.id);
    // Equal moments keep their input order, entries whose start cannot be read follow all the
    // others in input order, and the bare number is dropped.
    EXPECT_EQ(order, (std::vector<std::string>{"new", "same-as-new", "old", "bad-1", "bad-2"}));
}

TEST(ProgramConnectionsSnapshotForm, KeysInOrderAndNullForAbsent) {
    ProgramConnectionsSnapshot snapshot;
    snapshot.sampled_at = "2026-12-19T07:00:00.123+00:00";
    // Absent values are written as null rather than left out, so a reader finds the same four keys
    // each time.
    EXPECT_EQ(snapshot.serialize(),
              R"({"sampledAt":"2026-12-19T07:00:00.123+00:00","sessionKey":null,"connections":[],"limitedReason":null})");
    snapshot.session_key = "4321:133800000000000000";
    snapshot.connections = {{"i", std::nullopt, "udp", "tun/tun-in", "d", "53", "r", {"a", "b"}, "s"}};
    snapshot.limited_reason = "x";
    EXPECT_EQ(snapshot.serialize(),
              R"({"sampledAt":"2026-12-19T07:00:00.123+00:00","sessionKey":"4321:133800000000000000","connections":[)"
              R"({"id":"i","processPath":null,"network":"udp","inbound":"tun/tun-in","destination":"d",)"
              R"("destinationPort":"53","rule":"r","chains":["a","b"],"startedAt":"s"}],"limitedReason":"x"})");
}

// Both the scripted server and the default read_authorization build their bearer header from this
// value, so a request passes unless a case replaces that operation.
const std::string kSecret(64, 'd');

// The read over scripted operations and a scripted control API.
struct ScriptedRead {
    // Atomic because the handler counts on the server's side while the test's thread waits for the
    // answer and reads the number afterwards.
    std::atomic<int> requests{0};
    std::function<void(httplib::Response&)> answer = [](httplib::Response& r) {
        r.set_content(R"({"connections":[{"id":"a","start":"2026-12-19T07:00:00Z"}]})", "application/json");
    };
    // Declared after requests and answer, which its handler uses, so it is destroyed before them.
    testing::LocalHttpServer server{[this](httplib::Server& s) {
        s.Get("/connections", [this](const httplib::Request& request, httplib::Response& response) {
            // Counted before the header is checked, so a request answered with 401 counts too.
            ++requests;
            if (request.get_header_value("Authorization") != "Bearer " + kSecret) {
                response.status = 401;
                return;
            }
            answer(response);
        });
    }};
    runtime_state::PersistedRuntimeState state;
    // Answers to the loads after the first: load 2 gets element 0, load 3 element 1, and once they
    // run out state is returned again.
    std::vector<runtime_state::PersistedRuntimeState> later_states;
    std::optional<pyrrox::program_routing::Journal> journal;
    int loads = 0;
    // One answer for each confirmation, the last one repeating: {true, false} confirms the first
    // time and refuses from then on. It must not be empty, since the index is taken from size() -
    // 1.
    std::vector<bool> confirmed = {true};
    int confirms = 0;
    std::optional<std::uint32_t> verified_pid;

    // Starts from a state in which every check passes: a connected session, and intent, applied
    // intent and journal all at revision 7. A case then breaks one condition.
    ScriptedRead() {
        state.desired_running = true;
        state.session_active = true;
        state.runtime_status = runtime_state::RuntimeStatus::Connected;
        state.intent_revision = 7;
        state.applied_intent_revision = 7;
        pyrrox::program_routing::Journal j;
        j.context_revision = 7;
        runtime_state::ProgramPolicyReceipt core;
        core.core_pid = 4321;
        core.core_creation_time = "133800000000000000";
        j.core = core;
        journal = j;
    }

    // The lambdas read the members when they are called, so a case may still change this object
    // after ops() has returned. The object must outlive the operations.
    ProgramConnectionsOps ops() {
        ProgramConnectionsOps ops;
        ops.load_runtime_state = [this]() -> Result<runtime_state::PersistedRuntimeState> {
            const int at = loads++;
            if (at > 0 && static_cast<std::size_t>(at - 1) < later_states.size()) return later_states[at - 1];
            return state;
        };
        ops.refresh_api_identity = [] {};
        ops.load_journal = [this]() -> Result<std::optional<pyrrox::program_routing::Journal>> { return journal; };
        ops.verify_process_identity = [this](const runtime_state::ProgramPolicyReceipt& receipt) -> Result<bool> {
            // Keeps the pid of the receipt that was checked, which shows whether the journal's or
            // the runtime state's own was chosen.
            verified_pid = receipt.core_pid;
            return true;
        };
        ops.confirm_control_api_owner = [this](std::uint32_t, std::uint16_t port) {
            // The owner must be asked about the same port that the request goes to.
            EXPECT_EQ(port, server.port());
            const std::size_t at = std::min<std::size_t>(confirms++, confirmed.size() - 1);
            return static_cast<bool>(confirmed[at]);
        };
        ops.read_authorization = []() -> Result<std::string> { return "Bearer " + kSecret; };
        ops.api_port = server.port();
        // Room for a loaded machine to move the 4 MiB answers; the case of a
        // kernel slower than the command allows sets the command's own time.
        ops.timeout = std::chrono::seconds(10);
        return ops;
    }
};

TEST(ProgramConnectionsRead, EachCheckGivesItsReason) {
    testing::TempMachine machine;
    // The defaults describe the common withheld case: nothing listed, one request sent. Cases
    // stopped before the request set requests to 0.
    struct Case {
        const char* name;
        std::function<void(ScriptedRead&, ProgramConnectionsOps&)> setup;
        std::optional<std::string> reason;
        bool session_key;
        std::size_t listed = 0;
        int requests = 1;
    };
    const std::vector<Case> cases = {
        {"connected", [](ScriptedRead&, ProgramConnectionsOps&) {}, std::nullopt, true, 1},
        {"degraded",
         [](ScriptedRead& r, ProgramConnectionsOps&) { r.state.runtime_status = runtime_state::RuntimeStatus::Degraded; },
         std::nullopt, true, 1},
        {"connecting",
         [](ScriptedRead& r, ProgramConnectionsOps&) {
             r.state.runtime_status = runtime_state::RuntimeStatus::Connecting;
         },
         "program_rules_no_current_evidence", false, 0, 0},
        {"no session", [](ScriptedRead& r, ProgramConnectionsOps&) { r.state.session_active = false; },
         "program_rules_no_current_evidence", false, 0, 0},
        {"no receipt anywhere", [](ScriptedRead& r, ProgramConnectionsOps&) { r.journal->core.reset(); },
         "program_rules_no_current_evidence", false, 0, 0},
        {"owner not confirmed", [](ScriptedRead& r, ProgramConnectionsOps&) { r.confirmed = {false}; },
         "program_rules_owner_observation_limited", false, 0, 0},
        {"401",
         [](ScriptedRead&, ProgramConnectionsOps& ops) {
             ops.read_authorization = []() -> Result<std::string> { return std::string("Bearer other"); };
         },
         "program_rules_observation_limited", true},
        {"no readable secret",
         [](ScriptedRead&, ProgramConnectionsOps& ops) {
             // Without a header no request is sent, but the owner was already confirmed, so the
             // session key is given.
             ops.read_authorization = []() -> Result<std::string> { return fail("kernel control API secret missing"); };
         },
         "program_rules_observation_limited", true, 0, 0},
        {"500", [](ScriptedRead& r, ProgramConnectionsOps&) { r.answer = [](httplib::Response& x) { x.status = 500; }; },
         "program_rules_observation_limited", true},
        {"slower than 900 ms",
         [](ScriptedRead& r, ProgramConnectionsOps& ops) {
             // Puts the command's own limit back in place of the 10 s from ops(); the answer after
             // 1100 ms then comes too late.
             ops.timeout = kConnectionsTimeout;
             r.answer = [](httplib::Response& x) {
                 std::this_thread::sleep_for(1100ms);
                 x.set_content(R"({"connections":[]})", "application/json");
             };
         },
         "program_rules_observation_limited", true},
        {"exactly 4 MiB",
         [](ScriptedRead& r, ProgramConnectionsOps&) {
             r.answer = [](httplib::Response& x) {
                 std::string body = R"({"connections":[],"pad":")";
                 // The opening text is 25 bytes and the closing quote and brace are 2, so 4194277
                 // letters bring the body to exactly 4194304 bytes, the largest accepted.
                 body.append(4194304 - body.size() - 2, 'p');
                 x.set_content(body + "\"}", "application/json");
             };
         },
         std::nullopt, true, 0},
        {"4 MiB and a byte",
         [](ScriptedRead& r, ProgramConnectionsOps&) {
             r.answer = [](httplib::Response& x) {
                 std::string body = R"({"connections":[],"pad":")";
                 // One letter more, 4194278, makes 4194305 bytes, and the answer is refused
                 // although it is valid JSON.
                 body.append(4194305 - body.size() - 2, 'p');
                 x.set_content(body + "\"}", "application/json");
             };
         },
         "program_rules_observation_limited", true},
        {"connections null",
         [](ScriptedRead& r, ProgramConnectionsOps&) {
             r.answer = [](httplib::Response& x) { x.set_content(R"({"connections":null})", "application/json"); };
         },
         "program_rules_observation_limited", true},
        {"intent moved during the read",
         [](ScriptedRead& r, ProgramConnectionsOps&) {
             // The first load still sees revision 7 and the next one 8. The request count of 1
             // shows that the state is loaded again after the kernel has answered.
             auto moved = r.state;
             moved.intent_revision = 8;
             r.later_states = {moved};
         },
         "program_rules_session_changed", true},
        {"session ended during the read",
         [](ScriptedRead& r, ProgramConnectionsOps&) {
             auto ended = r.state;
             ended.session_active = false;
             r.later_states = {ended};
         },
         "program_rules_session_changed", true},
        {"owner gone during the read", [](ScriptedRead& r, ProgramConnectionsOps&) { r.confirmed = {true, false}; },
         "program_rules_session_changed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object and server for each case, so counters and changed members do not carry
        // over.
        ScriptedRead read;
        ProgramConnectionsOps ops = read.ops();
        c.setup(read, ops);
        auto snapshot = read_program_connections(ops);
        // A withheld list is still a successful result; the reason travels inside the snapshot.
        ASSERT_TRUE(snapshot) << snapshot.error();
        EXPECT_EQ(snapshot->limited_reason, c.reason);
        EXPECT_EQ(snapshot->session_key.has_value(), c.session_key);
        if (c.session_key) {
            EXPECT_EQ(snapshot->session_key, "4321:133800000000000000");
        }
        EXPECT_EQ(snapshot->connections.size(), c.listed);
        EXPECT_EQ(read.requests, c.requests);
        EXPECT_TRUE(snapshot->sampled_at.ends_with("+00:00")) << snapshot->sampled_at;
    }

    // A journal of another intent: the runtime state's own receipt is tested.
    ScriptedRead other;
    // Revision 6 against the state's 7 makes the journal's receipt stale, so pid 4321 must not be
    // used.
    other.journal->context_revision = 6;
    runtime_state::ProgramPolicyReceipt own;
    own.core_pid = 99;
    own.core_creation_time = "1";
    other.state.program_policy_receipt = own;
    auto snapshot = read_program_connections(other.ops());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->session_key, "99:1");
    // The identity check was made on the receipt that was chosen, not on the journal's.
    EXPECT_EQ(other.verified_pid, 99u);
    EXPECT_EQ(snapshot->connections.size(), 1u);

    ScriptedRead failing;
    auto ops = failing.ops();
    // When the runtime state cannot be loaded there is no snapshot at all: the call fails and
    // passes the error text on unchanged.
    ops.load_runtime_state = []() -> Result<runtime_state::PersistedRuntimeState> { return fail("state lock timeout"); };
    auto refused = read_program_connections(ops);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "state lock timeout");
}

}  // namespace
}  // namespace pyrrox::commands::program_routing
