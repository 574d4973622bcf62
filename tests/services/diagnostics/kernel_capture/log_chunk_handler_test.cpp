// The log stream reader's chunk and line handling on a capture's state: the
// line, chunk and rate budgets, where every line ends, and what the kernel's
// router lines (in the form the kernel streams them) make of a row.
#include "services/diagnostics/kernel_capture/log_chunk_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "services/diagnostics/live_capture/observation_store.h"
#include "services/kernel/live_capture/capture_digest.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_kernel_capture {
namespace log_chunk_handler_test {

using kernel_live_capture::LiveCapture;
using kernel_live_capture::LiveRoutingObservation;
using Json = ::pyrrox::json::Value;
using Limits = std::map<std::string, std::uint64_t, std::less<>>;

// Feeds the chunk handler hand-built JSON events, one per line, and reads back the counters,
// limitations and rows they leave in a capture's state. The two string helpers write the lines,
// and the fixture passes them on with one capture, one cursor and a fake clock. Rows are stored
// under a keyed digest, so the fixture recomputes that digest to find the row of a connection.
// Counters run on through a test, so later expectations include the lines fed earlier. The clock
// moves only where a test advances it, which decides which lines share a rate window.
std::string event(std::string_view level, std::string_view payload) {
    return Json{{"type", level}, {"payload", payload}}.dump() + "\n";
}
// A line of one connection as the kernel streams it.
std::string router(std::string_view level, std::string_view id, std::string_view duration, std::string_view message) {
    return event(level, "[" + std::string(id) + " " + std::string(duration) + "] " + std::string(message));
}

// Holds one capture and one cursor for the whole test, because a line may span chunks and the rate
// budget spans several: whatever a chunk leaves unfinished has to survive until the next feed.
class LogChunks : public ::testing::Test {
protected:
    void SetUp() override {
        kernel_live_capture::CaptureKey key;
        key.fill(3);
        capture = kernel_live_capture::make_live_capture("report", "capture", key, "2025-03-04T05:06:07Z");
        // With a count of 0 the handler takes no event and notes no_current_core instead, so the
        // tests need a segment before they feed router lines. The number is also part of each
        // row's key.
        capture->state.segment_count = 1;
        capture->state.excluded_endpoints = {"198.51.100.9"};
        cursor.restart(time.steady_now());
    }
    // False means the whole chunk was refused. Dropped or unreadable lines inside an accepted
    // chunk still give true and show only in the counters.
    bool feed(std::string_view chunk) { return handle_log_chunk(*capture, cursor, chunk, time); }
    kernel_live_capture::LiveCaptureState& state() { return capture->state; }
    // The digest is taken over "segment:id", so id 7 in segment 1 is keyed as "1:7" and the same
    // id in a later segment would get another row. It must stay the same derivation as the
    // handler's, or row_of finds nothing.
    std::string key_of(std::string_view id) const {
        return kernel_live_capture::keyed_capture_digest(capture->state.capture_key_bytes(), "log-request",
                                                         std::to_string(capture->state.segment_count) + ":" +
                                                             std::string(id));
    }
    // Returns a copy, so a test has to call it again after each feed. A missing row is reported
    // but does not end the test: the caller goes on with a default row, and its later failures
    // follow from the first.
    LiveRoutingObservation row_of(std::string_view id) {
        auto row = diagnostic_live_capture::find_observation_row(state(), key_of(id));
        EXPECT_TRUE(row) << id;
        return row.value_or(LiveRoutingObservation{});
    }

    testing::TempMachine machine;
    testing::FakeTime time;
    std::shared_ptr<LiveCapture> capture;
    LogStreamCursor cursor;
};

TEST_F(LogChunks, LineAndChunkBudgets) {
    // 130 lines in one chunk: 128 read, 2 dropped, one limitation.
    std::string chunk;
    // These payloads have no bracketed prefix, so each line that is read also counts as
    // unrecognised. The limitation is noted once for the chunk, while the dropped counter takes
    // both surplus lines.
    for (int i = 0; i < 130; ++i) chunk += event("info", "sing-box started (0.10s)");
    ASSERT_TRUE(feed(chunk));
    EXPECT_EQ(state().logs_received_count, 128u);
    EXPECT_EQ(state().logs_unrecognized_events, 128u);
    EXPECT_EQ(state().logs_dropped_events, 2u);
    EXPECT_EQ(state().limitations, (Limits{{"log_line_truncated", 1}}));

    // A line of exactly 16,384 bytes is read; one byte more is dropped whole,
    // across the chunks it spans, and counted once.
    const std::string head = R"({"type":"info","payload":")";
    // The 2 is for the closing quote and brace. The head has 26 bytes, so 16,356 letters bring the
    // line to 16,384; the newline is not part of that length.
    const std::string exact = head + std::string(kMaxLogLineBytes - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(exact.size(), kMaxLogLineBytes);
    ASSERT_TRUE(feed(exact + "\n"));
    EXPECT_EQ(state().logs_received_count, 129u);
    const std::string longer = head + std::string(kMaxLogLineBytes - head.size() - 1, 'x') + "\"}";
    // No newline ends this part, so the handler must remember the length so far. Either part alone
    // is within the limit and only their sum is over it.
    ASSERT_TRUE(feed(longer.substr(0, 10'000)));
    ASSERT_TRUE(feed(longer.substr(10'000) + "\n\n" + event("info", "next")));
    EXPECT_EQ(state().logs_dropped_events, 3u);
    EXPECT_EQ(state().logs_received_count, 130u) << "the line after it, and the empty one counts nowhere";
    EXPECT_EQ(state().limitations.at("log_line_truncated"), 2u);

    // A chunk over 1 MiB is refused before any of it is used.
    EXPECT_FALSE(feed(std::string(kMaxLogChunkBytes + 1, '\n')));
    // A full chunk of bare newlines is accepted and changes no counter, so empty lines do not use
    // up the 128 lines a chunk may hold.
    EXPECT_TRUE(feed(std::string(kMaxLogChunkBytes, '\n')));
    EXPECT_EQ(state().logs_received_count, 130u);
    EXPECT_EQ(state().logs_dropped_events, 3u);
}

TEST_F(LogChunks, TheRateWindowTakes256LinesAndStartsAgainAfterASecond) {
    time.advance(std::chrono::seconds(1));  // the chunks below open a window of their own
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += event("info", "x");
    // The chunks arrive 0, 300 and 600 ms into the window. The first two are read whole and the
    // third gives 56 lines before 256 is reached, so 44 are dropped. A hundred lines stay below
    // the limit for one chunk, which keeps that budget out of the result.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(feed(hundred));
        time.advance(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(state().logs_received_count, 256u);
    EXPECT_EQ(state().logs_dropped_events, 44u);
    // This limitation grows with each dropped line, unlike the one for surplus lines in a chunk.
    EXPECT_EQ(state().limitations, (Limits{{"budget_exceeded", 44}}));

    time.advance(std::chrono::milliseconds(100));  // one second after the window began
    ASSERT_TRUE(feed(hundred));
    // All 100 lines are read again, 256 + 100 = 356, so nothing of the full window is carried
    // over.
    EXPECT_EQ(state().logs_received_count, 356u);
}

TEST_F(LogChunks, WhereLinesEndBeforeTheRouterPrefix) {
    // With no segment, the unreadable line is still counted as a parse failure, while the valid
    // event only notes the missing core and is neither received nor dropped. Reading the JSON
    // therefore comes before the segment test.
    state().segment_count = 0;
    ASSERT_TRUE(feed("not json\n" + event("info", "[1 1ms] x")));
    EXPECT_EQ(state().limitations, (Limits{{"log_parse_failed", 1}, {"no_current_core", 1}}));
    EXPECT_EQ(state().logs_received_count, 0u);
    EXPECT_EQ(state().logs_dropped_events, 1u);

    state().segment_count = 1;
    state().limitations.clear();
    state().logs_dropped_events = 0;
    // Levels must match in exact lower case, the event must be an object with a text payload, and
    // control characters are refused, including U+0085 in its two-byte UTF-8 form. The literals
    // are split after the hex escapes because the following b is itself a hex digit and would be
    // read as part of the escape.
    const std::string bad[] = {
        event("Warning", "x"), event("WARNING", "x"), event("notice", "x"),
        R"({"type":"info"})" "\n", R"({"type":"info","payload":7})" "\n",
        event("info", "a\x01" "b"), event("info", "a\xc2\x85" "b"), R"(["info","x"])" "\n",
    };
    for (const auto& line : bad) ASSERT_TRUE(feed(line));
    EXPECT_EQ(state().logs_dropped_events, 8u);
    EXPECT_EQ(state().limitations, (Limits{{"log_parse_failed", 8}}));

    // Valid events whose prefix is not a router event's: received, not recognised.
    const std::string unrecognised[] = {
        event("info", "sing-box started (0.10s)"),
        router("info", std::string(21, '1'), "1ms", "inbound/tun[tun-in]: inbound connection to 10.0.0.1:53"),
        event("info", "[1 1ms]inbound/tun[tun-in]: x"),
        router("info", "1", "5s", "inbound/tun[tun-in]: inbound connection to 10.0.0.1:53"),
        router("debug", "12", "350ms", "router: connection closed: rejected"),
    };
    for (const auto& line : unrecognised) ASSERT_TRUE(feed(line));
    EXPECT_EQ(state().logs_received_count, 5u);
    EXPECT_EQ(state().logs_unrecognized_events, 5u);
    EXPECT_TRUE(state().rows.empty()) << "an info line that matches no test makes no row";

    // Both lines come in one chunk after the stop. The malformed one still raises the dropped
    // count from 8 to 9, so parsing goes on and only the use of events ends.
    state().stopped = true;
    ASSERT_TRUE(feed(router("error", "1", "1ms", "x") + "bad\n"));
    EXPECT_EQ(state().logs_received_count, 5u) << "a stopped capture ignores well-formed lines";
    EXPECT_EQ(state().logs_dropped_events, 9u);
}

TEST_F(LogChunks, RouterLinesFillTheRowOfTheirConnection) {
    const std::string path = R"(C:\Users\me\App\app.exe)";
    ASSERT_TRUE(feed(router("info", "3183291431", "2ms", "inbound/tun[tun-in]: inbound connection from 172.19.0.1:50123") +
                     router("info", "3183291431", "3ms", "inbound/tun[tun-in]: inbound connection to 10.0.0.1:53") +
                     router("info", "3183291431", "4ms", "router: found process path: " + path) +
                     router("debug", "3183291431", "5ms",
                            "router: match[3] inbound=tun-in rule_set=program-proxy => route(program-proxy)") +
                     router("info", "3183291431", "1.5s",
                            "outbound/direct[direct-out]: outbound packet connection to 10.1.2.3:443")));
    EXPECT_EQ(state().logs_received_count, 5u);
    EXPECT_EQ(state().logs_unrecognized_events, 1u) << "the 'connection from' line";
    EXPECT_EQ(state().logs_accepted_events, 4u);
    // Four accepted lines have been merged into this one row, each filling its own fields. Where
    // they disagree the later one wins, so the destination is that of the outbound line.
    auto row = row_of("3183291431");
    EXPECT_EQ(row.source, "official-logs");
    EXPECT_EQ(row.inbound_kind, "tun");
    EXPECT_TRUE(row.correlation_limited) << "the outbound line names another destination";
    // The path line did name a program, but a row whose destinations conflict gives it up, since
    // the lines may not belong to one connection.
    EXPECT_FALSE(row.process_known);
    EXPECT_EQ(row.destination_host, "10.1.2.3");
    EXPECT_EQ(row.target_port, 443);
    // The word "packet" in the outbound line makes it udp; without it the same form reads as tcp.
    EXPECT_EQ(row.network, "udp");
    EXPECT_EQ(row.observed_outlet, "direct");
    EXPECT_EQ(row.known_chains, std::vector<std::string>{"direct-out"});
    EXPECT_EQ(row.observed_rule_kind, "matched");
    // The digest covers the message without its "[id duration]" prefix, so the same rule gives the
    // same hash for every connection of a capture.
    EXPECT_EQ(row.rule_hash, kernel_live_capture::keyed_capture_digest(
                                 state().capture_key_bytes(), "rule",
                                 "router: match[3] inbound=tun-in rule_set=program-proxy => route(program-proxy)"));
    EXPECT_EQ(row.last_log_level, "info");
    // "1.5s" reads as 1050 because the digits after the point count hundredths: 1 x 1000 + 5 x 10.
    EXPECT_EQ(row.last_active_duration_ms, 1050u);
    EXPECT_EQ(row.last_seen_at, "2025-03-04T05:06:07+00:00");

    // One connection without conflicts keeps its program; an unknown chain is a digest.
    ASSERT_TRUE(feed(router("info", "7", "1ms", "inbound/tun[tun-in]: inbound connection to example.test:443") +
                     router("info", "7", "2ms", "router: found process path: " + path) +
                     router("info", "7", "3ms", "outbound/vless[my-node]: outbound connection to example.test:443")));
    // The inbound and outbound lines name the same host and port, so nothing conflicts and the
    // program stays.
    row = row_of("7");
    EXPECT_TRUE(row.process_known);
    EXPECT_FALSE(row.correlation_limited);
    EXPECT_EQ(row.exe_name, "app.exe");
    EXPECT_EQ(row.network, "tcp");
    EXPECT_EQ(row.observed_outlet, "vpn");
    EXPECT_TRUE(row.known_chains.empty());
    EXPECT_EQ(row.unknown_chain_hashes,
              std::vector<std::string>{kernel_live_capture::keyed_capture_digest(state().capture_key_bytes(), "chain",
                                                                                 "my-node")});

    // A later line without a port clears it and conflicts; a smaller duration
    // forgets the outlet; an error line that matches no test still updates.
    ASSERT_TRUE(feed(router("info", "7", "4ms", "outbound/vless[my-node]: outbound connection to example.test") +
                     router("info", "7", "1ms", "inbound/: inbound connection to example.test") +
                     router("error", "7", "2ms", "connection: connection download closed: read: connection reset by peer")));
    // The durations run 4 ms, 1 ms, 2 ms. The step back to 1 ms clears the outlet that the 4 ms
    // line had set, and the error line then moves the duration on to 2 without bringing the outlet
    // back.
    row = row_of("7");
    EXPECT_EQ(row.target_port, std::nullopt);
    EXPECT_TRUE(row.correlation_limited);
    EXPECT_FALSE(row.process_known);
    EXPECT_EQ(row.exe_name, std::nullopt);
    EXPECT_EQ(row.observed_outlet, "unknown");
    EXPECT_EQ(row.inbound_kind, "unknown") << "BEFORE of exactly inbound/";
    EXPECT_EQ(row.error_class, "connection-reset");
    EXPECT_EQ(row.last_log_level, "error");
    EXPECT_EQ(row.last_active_duration_ms, 2u);
}

TEST_F(LogChunks, TheFixtureOnlyPreMatchForm) {
    ASSERT_TRUE(feed(router("debug", "9", "1ms",
                            "router: pre-match: forward icmp connection from 172.19.0.1 to 203.0.113.5 via "
                            "outbound/block[program-blocked]") +
                     router("debug", "10", "1ms",
                            "router: pre-match: forward TCP connection from a to 203.0.113.6 via outbound/direct[x")));
    auto row = row_of("9");
    EXPECT_EQ(row.network, "icmp");
    EXPECT_EQ(row.destination_host, "203.0.113.5");
    EXPECT_EQ(row.observed_outlet, "blocked");
    EXPECT_EQ(row.known_chains, std::vector<std::string>{"program-blocked"});
    // The network name is matched in lower case only, so "TCP" is unknown here where "icmp" was
    // read.
    row = row_of("10");
    EXPECT_EQ(row.network, "unknown");
    EXPECT_TRUE(row.known_chains.empty() && row.unknown_chain_hashes.empty()) << "no closing bracket: no chain";
}

TEST_F(LogChunks, ConnectionsToANodeAreExcludedForTheSegment) {
    ASSERT_TRUE(feed(router("info", "5", "1ms", "router: found process path: C:\\a\\b.exe") +
                     router("info", "5", "2ms", "outbound/vless[selected-proxy]: outbound connection to 198.51.100.9:443") +
                     router("error", "5", "3ms", "connection: x timeout")));
    // The first line had already made a row with a program. The second names the excluded endpoint
    // and takes that row away again, and the third is refused by the key alone, as it names no
    // destination.
    EXPECT_TRUE(state().rows.empty());
    // Counts lines, not connections: the second and the third line each add one.
    EXPECT_EQ(state().excluded_rows, 2u);
    EXPECT_EQ(state().logs_accepted_events, 1u);
    EXPECT_EQ(state().excluded_log_keys, std::deque<std::string>{key_of("5")});

    // The 513th excluded key pushes out the oldest.
    std::string chunk;
    // 512 new ids follow the one already excluded. They go out as five chunks of 100 and one of
    // 12, each a second after the last, so neither the chunk limit nor the rate window drops a
    // line and leaves its key out.
    for (int i = 100; i < 612; ++i) {
        chunk += router("info", std::to_string(i), "1ms", "inbound/tun[t]: inbound connection to 198.51.100.9:443");
        if ((i - 99) % 100 == 0 || i == 611) {
            time.advance(std::chrono::seconds(1));
            ASSERT_TRUE(feed(chunk));
            chunk.clear();
        }
    }
    EXPECT_EQ(state().excluded_log_keys.size(), 512u);
    EXPECT_EQ(state().excluded_log_keys.front(), key_of("100"));
    // The 2 from before and one for each of the 512 lines.
    EXPECT_EQ(state().excluded_rows, 514u);
}

}  // namespace log_chunk_handler_test
}  // namespace pyrrox::diagnostic_kernel_capture
