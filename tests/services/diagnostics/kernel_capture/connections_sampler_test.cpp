// The connections sampler: the poll against a scripted loopback control API
// (its body and entry bounds, its reasons, the credential it sends) and the
// recording of entries into rows, keys, exclusions and counters.
#include "services/diagnostics/kernel_capture/connections_sampler.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "services/diagnostics/live_capture/observation_store.h"
#include "services/kernel/live_capture/capture_digest.h"
#include "support/fake_time.h"
#include "support/local_servers.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_kernel_capture {
namespace connections_sampler_test {

using kernel_live_capture::LiveCaptureState;
using Json = ::pyrrox::json::Value;

// A control API whose "/connections" answers what the test scripted.
class ScriptedConnections {
public:
    // The handler can run on a server thread while the test scripts the next answer or reads the
    // headers, so every access to the shared members takes the mutex.
    ScriptedConnections()
        : server_([this](httplib::Server& server) {
              server.Get("/connections", [this](const httplib::Request& request, httplib::Response& response) {
                  std::lock_guard lock(mutex_);
                  authorizations_.push_back(request.has_header("Authorization") ? request.get_header_value("Authorization")
                                                                                : "<none>");
                  response.status = status_;
                  response.set_content(body_, "application/json");
              });
          }) {}

    // Status and body change under one lock, so a request cannot get the old status with the new
    // body.
    void answer(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    std::vector<std::string> authorizations() {
        std::lock_guard lock(mutex_);
        return authorizations_;
    }
    std::uint16_t port() const { return server_.port(); }

private:
    std::mutex mutex_;
    int status_ = 200;
    std::string body_;
    std::vector<std::string> authorizations_;
    // Declared last on purpose of order: it is built after the members its handler uses and
    // destroyed before them, so no request can reach a member that is already gone.
    testing::LocalHttpServer server_;
};

// JSON allows spaces after a document, so the padded text still parses and only its length
// changes. A size below the text's own would cut it.
std::string padded_to(std::string text, std::size_t size) {
    text.resize(size, ' ');
    return text;
}

// For 2 this gives {"connections":[{},{}]}. The entries are empty to keep the body small: 4097 of
// them take 12308 bytes, far below 1 MiB, so that case can fail only by its count.
std::string entries(std::size_t count) {
    std::string text = R"({"connections":[)";
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "{}" : ",{}";
    return text + "]}";
}

TEST(ConnectionsPoll, BoundsTheBodyAndTheEntriesAndNamesEachReason) {
    testing::TempMachine machine;
    ScriptedConnections api;
    auto client = make_connections_client();
    ASSERT_TRUE(client);
    const std::string empty = R"({"connections":[]})";
    // The size and count limits are each tested at the last allowed value and one above it. Valid
    // JSON of the wrong shape shares its reason with a body that is too large, while text that is
    // not exactly one document, such as "{} {}", is a parse failure. A 204 is rejected like the
    // 401.
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string_view reason;  // empty: a document
    } cases[] = {
        {"exactly 1 MiB", 200, padded_to(empty, 1'048'576), ""},
        {"one byte more", 200, padded_to(empty, 1'048'577), "connections_body_limited"},
        {"4096 entries", 200, entries(4096), ""},
        {"4097 entries", 200, entries(4097), "connections_body_limited"},
        {"no connections member", 200, R"({"memory":1})", "connections_body_limited"},
        {"connections not an array", 200, R"({"connections":{}})", "connections_body_limited"},
        {"not an object", 200, "[]", "connections_body_limited"},
        {"not JSON", 200, R"({"connections":[)", "connections_parse_failed"},
        {"two documents", 200, "{} {}", "connections_parse_failed"},
        {"unauthorized", 401, R"({"message":"Unauthorized"})", "connections_status_rejected"},
        {"no content", 204, "", "connections_status_rejected"},
    };
    for (const auto& c : cases) {
        api.answer(c.status, c.body);
        auto poll = poll_kernel_connections(**client, api.port(), std::nullopt);
        // A poll gives either a document or a reason, never both and never neither; this line and
        // the next hold each case to that.
        EXPECT_EQ(poll.document.has_value(), c.reason.empty()) << c.name;
        EXPECT_EQ(poll.reason, c.reason) << c.name;
    }
    // Nothing listens on this port, so there is no status or body to judge and the failure gets a
    // reason of its own.
    EXPECT_EQ(poll_kernel_connections(**client, testing::closed_port(), std::nullopt).reason,
              "connections_unavailable");
}

TEST(ConnectionsPoll, SendsTheCredentialOnlyWhenThereIsOne) {
    testing::TempMachine machine;
    ScriptedConnections api;
    api.answer(200, R"({"connections":[]})");
    auto client = make_connections_client();
    ASSERT_TRUE(client);
    // The caller passes the whole header value, including the word "Bearer"; the poll sends it
    // unchanged.
    const std::string bearer = "Bearer " + std::string(64, 'a');
    ASSERT_TRUE(poll_kernel_connections(**client, api.port(), bearer).document);
    ASSERT_TRUE(poll_kernel_connections(**client, api.port(), std::nullopt).document);
    // The server keeps the headers in the order of the requests. The second entry shows that
    // without a credential the header is left out altogether, even though the same client sent one
    // just before.
    EXPECT_EQ(api.authorizations(), (std::vector<std::string>{bearer, "<none>"}));
}

// A capture in its first segment that began at 05:06:07Z, with one node endpoint.
LiveCaptureState capture_state() {
    LiveCaptureState state;
    // A fixed key makes the digests repeatable, so connection_key() can work out the key a row
    // should have.
    state.capture_key.fill(7);
    // A count of 1 stands for a capture with a current segment; with 0 a sample is not recorded at
    // all.
    state.segment_count = 1;
    state.started_at = "2025-03-04T05:06:07+00:00";
    state.excluded_endpoints = {"198.51.100.9"};
    return state;
}

ConnectionsPoll poll_of(Json connections) { return {Json{{"connections", std::move(connections)}}, {}}; }

// The metadata defaults to an empty object and not to nothing, because an entry without metadata
// is rejected.
Json entry(std::string id, Json metadata = Json::object()) {
    return Json{{"id", std::move(id)}, {"metadata", std::move(metadata)}};
}

// The digest covers the segment and the id together, for example "1:c" and then "2:c". It reads
// segment_count at the time of the call, so a row's key must be computed before the test moves to
// the next segment.
std::string connection_key(const LiveCaptureState& state, std::string_view id) {
    return kernel_live_capture::keyed_capture_digest(state.capture_key_bytes(), "connection",
                                                     std::to_string(state.segment_count) + ":" + std::string(id));
}

TEST(ConnectionsSample, RejectsBadIdsAndMetadataAndExcludesTheNode) {
    testing::TempMachine machine;
    testing::FakeTime time;
    auto state = capture_state();
    // An id may have up to 128 bytes, so the first entry passes and the second, with 129, does
    // not. The fourth holds the control character U+0085 as two bytes; its literal is split
    // because "b" is a hex digit and would otherwise be read as part of the escape.
    Json list = Json::array({
        entry(std::string(128, 'i'), {{"destinationIP", "203.0.113.5"}}),
        entry(std::string(129, 'i')),
        entry(""),
        entry("a\xc2\x85" "b"),
        Json{{"id", 5}, {"metadata", Json::object()}},
        Json{{"id", "no-metadata"}},
        Json{{"id", "metadata-text"}, {"metadata", "x"}},
        entry("to-node", {{"host", ""}, {"destinationIP", "198.51.100.9"}}),
        "not an object",
    });
    record_connections_sample(state, poll_of(list), time);

    // Of nine entries one is accepted, one is excluded because its address is the node's, and
    // seven are rejected. The excluded one has an empty host, so the exclusion must look at the
    // address that takes its place.
    EXPECT_EQ(state.rejected_rows, 7u);
    EXPECT_EQ(state.excluded_rows, 1u);
    EXPECT_EQ(state.connections_accepted_rows, 1u);
    // Bad entries do not spoil the sample: it counts as one success, with its time, and the
    // rejected rows add no limitation.
    EXPECT_EQ(state.connections_sample_count, 1u);
    EXPECT_EQ(state.connections_last_success_at, "2025-03-04T05:06:07+00:00");
    ASSERT_EQ(state.rows.size(), 1u);
    EXPECT_EQ(state.rows[0].connection_key, connection_key(state, std::string(128, 'i')));
    EXPECT_EQ(state.rows[0].source, "official-connections");
    EXPECT_EQ(state.rows[0].destination_host, "203.0.113.5");
    EXPECT_TRUE(state.limitations.empty());
}

TEST(ConnectionsSample, ReadsDestinationPortNetworkInboundChainsRuleAndStart) {
    testing::TempMachine machine;
    testing::FakeTime time;
    struct Case {
        const char* name;
        Json entry;
        // What the row holds afterwards.
        std::optional<std::string> host;
        std::optional<std::uint16_t> port;
        std::string network, inbound, outlet, rule_kind;
        std::vector<std::string> known;
        std::size_t unknown_hashes;
        // Three answers are possible: true, false, and none when the entry gives no start or one
        // that cannot be read as a time.
        std::optional<bool> before_capture;
    };
    // Chains, rule and start sit beside the metadata in an entry, not inside it, so they are
    // merged at the top level.
    auto with = [](Json metadata, Json rest = Json::object()) {
        Json e = entry("c", std::move(metadata));
        for (auto& [k, v] : rest.items()) e[k] = v;
        return e;
    };
    // Sixteen unknown names come before "direct". If the 17th were read, the outlet would become
    // "direct"; instead it stays "unknown" with 16 hashes.
    std::vector<std::string> seventeen(16, "x");
    seventeen.push_back("direct");
    // Port text may carry a plus sign, but a value outside the range leaves the port empty and
    // keeps the row. Start times are compared as instants: 13:06:08.5 at +08:00 is 05:06:08.5Z,
    // after the capture began at 05:06:07Z, while 05:06:06.999Z is one millisecond before it.
    Case cases[] = {
        {"an empty host takes the address", with({{"host", ""}, {"destinationIP", "203.0.113.5"}, {"destinationPort", "+443"}}),
         "203.0.113.5", 443, "unknown", "unknown", "unknown", "unknown", {}, 0, std::nullopt},
        {"a host wins, a numeric port", with({{"host", "Example.TEST"}, {"destinationIP", "203.0.113.5"}, {"destinationPort", 443},
                                              {"network", "udp"}, {"type", "tun/tun-in"}}),
         "example.test", 443, "udp", "tun", "unknown", "unknown", {}, 0, std::nullopt},
        {"port text -1", with({{"destinationIP", "203.0.113.5"}, {"destinationPort", "-1"}}), "203.0.113.5", std::nullopt,
         "unknown", "unknown", "unknown", "unknown", {}, 0, std::nullopt},
        {"port text 65536", with({{"destinationIP", "203.0.113.5"}, {"destinationPort", "65536"}}), "203.0.113.5",
         std::nullopt, "unknown", "unknown", "unknown", "unknown", {}, 0, std::nullopt},
        {"port number 65536", with({{"destinationIP", "203.0.113.5"}, {"destinationPort", 65536}}), "203.0.113.5",
         std::nullopt, "unknown", "unknown", "unknown", "unknown", {}, 0, std::nullopt},
        {"a network in capitals", with({{"network", "TCP"}}), std::nullopt, std::nullopt, "unknown", "unknown", "unknown",
         "unknown", {}, 0, std::nullopt},
        {"api then the proxy", with(Json::object(), {{"chains", {"api", "selected-proxy"}}}), std::nullopt, std::nullopt,
         "unknown", "unknown", "vpn", "unknown", {"api", "selected-proxy"}, 0, std::nullopt},
        {"direct first", with(Json::object(), {{"chains", {"direct", "selected-proxy", 7, "mine"}}}), std::nullopt,
         std::nullopt, "unknown", "unknown", "direct", "unknown", {"direct", "selected-proxy"}, 1, std::nullopt},
        {"a 17th element is not read", with(Json::object(), {{"chains", seventeen}}), std::nullopt, std::nullopt,
         "unknown", "unknown", "unknown", "unknown", {}, 16, std::nullopt},
        {"final", with(Json::object(), {{"rule", "final"}}), std::nullopt, std::nullopt, "unknown", "unknown",
         "unknown", "final", {}, 0, std::nullopt},
        {"Final is a rule", with(Json::object(), {{"rule", "Final"}}), std::nullopt, std::nullopt, "unknown",
         "unknown", "unknown", "matched", {}, 0, std::nullopt},
        {"opened later", with(Json::object(), {{"start", "2025-03-04T13:06:08.5+08:00"}}), std::nullopt, std::nullopt,
         "unknown", "unknown", "unknown", "unknown", {}, 0, false},
        {"opened before", with(Json::object(), {{"start", "2025-03-04T05:06:06.999Z"}}), std::nullopt, std::nullopt,
         "unknown", "unknown", "unknown", "unknown", {}, 0, true},
        {"start no time", with(Json::object(), {{"start", "yesterday"}}), std::nullopt, std::nullopt, "unknown",
         "unknown", "unknown", "unknown", {}, 0, std::nullopt},
    };
    // Each case has the same id, so each needs a fresh state; in a shared one they would all
    // update a single row.
    for (const auto& c : cases) {
        auto state = capture_state();
        record_connections_sample(state, poll_of(Json::array({c.entry})), time);
        ASSERT_EQ(state.rows.size(), 1u) << c.name;
        const auto& row = state.rows[0];
        // Hosts are stored in lower case, whereas the network and the rule are matched as written:
        // "TCP" is unknown, and "Final" counts as an ordinary matched rule.
        EXPECT_EQ(row.destination_host, c.host) << c.name;
        EXPECT_EQ(row.target_port, c.port) << c.name;
        EXPECT_EQ(row.network, c.network) << c.name;
        EXPECT_EQ(row.inbound_kind, c.inbound) << c.name;
        // "api" does not decide the outlet, so the chain "api", "selected-proxy" gives "vpn". In
        // the chain that starts with "direct", the proxy after it does not change the answer.
        EXPECT_EQ(row.observed_outlet, c.outlet) << c.name;
        EXPECT_EQ(row.observed_rule_kind, c.rule_kind) << c.name;
        // A rule's text is kept as a hash for "final" as well as for a matched rule; with no rule
        // there is no hash.
        EXPECT_EQ(row.rule_hash.has_value(), c.rule_kind != "unknown") << c.name;
        EXPECT_EQ(row.known_chains, c.known) << c.name;
        // Names that are not known are kept only as hashes. In "direct", "selected-proxy", 7,
        // "mine" the number is dropped without being counted, so one hash is left.
        EXPECT_EQ(row.unknown_chain_hashes.size(), c.unknown_hashes) << c.name;
        EXPECT_EQ(row.started_before_capture, c.before_capture) << c.name;
    }
}

TEST(ConnectionsSample, LaterSamplesUpdateTheRowAndKeepWhatTheyDoNotSay) {
    testing::TempMachine machine;
    testing::FakeTime time;
    auto state = capture_state();
    const std::string path = R"(C:\Program Files\App\app.exe)";
    Json first = entry("c", {{"destinationIP", "203.0.113.5"}, {"destinationPort", "443"}, {"processPath", path}});
    first["chains"] = {"direct"};
    first["rule"] = "final";
    // The second connection, "d", is there for the order: "c" is first now and must move behind it
    // when it is seen again.
    record_connections_sample(state, poll_of(Json::array({first, entry("d")})), time);
    time.advance(std::chrono::seconds(2));
    // The second sample lists "c" again with a bad port and no chains or rule.
    record_connections_sample(state, poll_of(Json::array({entry("c", {{"destinationIP", "203.0.113.5"},
                                                                      {"destinationPort", "x"}})})),
                              time);

    // "d" is missing from the second sample but its row stays; a sample adds and updates rows and
    // does not remove those it leaves out.
    ASSERT_EQ(state.rows.size(), 2u);
    const auto& row = state.rows.back();  // moved to the newest end
    EXPECT_EQ(row.connection_key, connection_key(state, "c"));
    EXPECT_EQ(row.first_seen_at, "2025-03-04T05:06:07+00:00");
    EXPECT_EQ(row.last_seen_at, "2025-03-04T05:06:09+00:00");
    // An unreadable port does not erase a good one. The same goes for the chains, the rule and the
    // process below, about which the second sample says nothing.
    EXPECT_EQ(row.target_port, 443);
    EXPECT_EQ(row.known_chains, std::vector<std::string>{"direct"});
    EXPECT_EQ(row.observed_rule_kind, "final");
    EXPECT_TRUE(row.process_known);
    EXPECT_EQ(row.exe_name, "app.exe");
    EXPECT_EQ(state.connections_sample_count, 2u);
    // Entries are counted per sample and not per row: two in the first and one in the second make
    // three, with two rows.
    EXPECT_EQ(state.connections_accepted_rows, 3u);

    // The same id in the next segment is another row.
    state.segment_count = 2;
    // The id now gives "2:c" instead of "1:c", so the row from the first segment is left as it was
    // and a third one is added.
    record_connections_sample(state, poll_of(Json::array({entry("c")})), time);
    EXPECT_EQ(state.rows.size(), 3u);
    EXPECT_EQ(state.rows.back().segment_id, 2u);
}

TEST(ConnectionsSample, BeforeTheFirstSegmentOrAfterAFailedPollOnlyALimitation) {
    testing::TempMachine machine;
    testing::FakeTime time;
    auto state = capture_state();
    // With no segment there is nothing to tie a connection to, so even a good poll is noted as
    // "no_current_core" and its entry is dropped.
    state.segment_count = 0;
    record_connections_sample(state, poll_of(Json::array({entry("c")})), time);
    // The reason of a failed poll becomes the name of the limitation as it stands, so a new reason
    // in the poll also shows up among the limitations.
    record_connections_sample(state, ConnectionsPoll{std::nullopt, "connections_parse_failed"}, time);
    EXPECT_TRUE(state.rows.empty());
    // Neither call counts as a sample or sets the time of the last success, so that time keeps
    // meaning a poll that was recorded.
    EXPECT_EQ(state.connections_sample_count, 0u);
    EXPECT_EQ(state.connections_last_success_at, std::nullopt);
    EXPECT_EQ(state.limitations, (std::map<std::string, std::uint64_t, std::less<>>{
                                     {"connections_parse_failed", 1}, {"no_current_core", 1}}));
}

}  // namespace connections_sampler_test
}  // namespace pyrrox::diagnostic_kernel_capture
