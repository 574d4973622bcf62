// The routing-observation recorder: drops counted before the queue exists, the
// 128-slot bound with its sequence gap, the normalisation of phase, code,
// tokens and batch key, the JSON form, a closed queue, and many producers at
// once. Every test runs in a process of its own, so each starts without a queue.
#include "services/program_routing/rules/routing_observation.h"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/timestamp.h"
#include "platform/process.h"

namespace pyrrox::program_routing {
namespace {

using namespace std::chrono_literals;

// Each test opens the process-wide queue, records through the free function and reads back what
// the receiver yields, checking it against the shared counters. The receiver has to be opened
// before the records that should arrive, and kept alive while they are read. Sequence numbers and
// counters belong to the process, so fixed expectations such as a first sequence of 1 hold only
// when nothing was recorded earlier. The helper's default phase and code are both valid, so the
// invalid count rises only for what a test changes.
RoutingObservation observation(std::string phase = "hot-worker", std::string code = "published") {
    RoutingObservation o;
    o.phase = std::move(phase);
    o.code = std::move(code);
    return o;
}

// Three records without a queue raise only the drop count, and the sequence stays 0. A full or
// closed queue behaves differently: there a dropped record still uses up a number.
TEST(RoutingObservationRecorder, BeforeTheQueueExistsObservationsAreDroppedUnnumbered) {
    for (int i = 0; i < 3; ++i) record_routing_observation(observation());
    const auto counters = routing_observer_counters();
    EXPECT_EQ(counters.dropped_events, 3u);
    EXPECT_EQ(counters.sequence, 0u);
    EXPECT_EQ(counters.accepted_events, 0u);

    auto receiver = open_routing_observation_queue();
    ASSERT_TRUE(receiver);
    EXPECT_FALSE(receiver->try_receive()) << "nothing recorded earlier is kept";
    // The first receiver is still held here, so the second open has to come back empty.
    EXPECT_FALSE(open_routing_observation_queue()) << "one queue per process";
}

TEST(RoutingObservationRecorder, AFullQueueDropsAndTheSequenceShowsTheGap) {
    auto receiver = open_routing_observation_queue();
    ASSERT_TRUE(receiver);
    // Nothing is received during the loop, so the calls beyond the slot count find no room. The
    // literal 128 and 129 below also pin the value of the constant.
    for (std::size_t i = 0; i < kRoutingObservationQueueSlots + 1; ++i) record_routing_observation(observation());
    auto counters = routing_observer_counters();
    EXPECT_EQ(counters.accepted_events, 128u);
    EXPECT_EQ(counters.dropped_events, 1u);
    EXPECT_EQ(counters.sequence, 129u);

    auto first = receiver->try_receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sequence, 1u);
    // Receiving number 1 freed one slot, so this record is accepted. It gets 130, because the
    // dropped record already used 129.
    record_routing_observation(observation());
    std::vector<std::uint64_t> sequences;
    while (auto next = receiver->try_receive()) sequences.push_back(next->sequence);
    // Numbers 2 to 128 make 127 entries and 130 makes the last one. Index 126 therefore holds 128,
    // and the gap lies between it and the back.
    ASSERT_EQ(sequences.size(), 128u);
    EXPECT_EQ(sequences.front(), 2u);
    EXPECT_EQ(sequences[126], 128u);
    EXPECT_EQ(sequences.back(), 130u) << "129 was dropped";
}

TEST(RoutingObservationRecorder, PhaseCodeTokensAndBatchKeyAreNormalised) {
    auto receiver = open_routing_observation_queue();
    ASSERT_TRUE(receiver);
    const std::string key = "sha256:" + std::string(64, 'a');
    // An empty batch_key means that none may come out, which covers both a row that gave no key
    // and a row whose key was refused.
    struct Case {
        const char* what;
        RoutingObservation in;
        std::string phase, code;
        std::optional<std::string> batch_key;
        std::uint64_t invalid;  // added to the count
    };
    // Phase and code stay valid here, so any rise in the invalid count comes from the key alone.
    auto with_key = [&](std::string k) {
        auto o = observation();
        o.batch_key = std::move(k);
        return o;
    };
    // The limits are inclusive: 48 characters for a phase and 96 for a code pass, while 49 and 97
    // do not. A bad phase or code is replaced whole by a fixed text, never cut to length, and a
    // bad key is removed. The count goes up once per observation, however many of its parts were
    // bad.
    const std::vector<Case> cases = {
        {"mixed allowed characters", observation("A-z.0_9", "x"), "A-z.0_9", "x", {}, 0},
        {"longest phase and code", observation(std::string(48, 'p'), std::string(96, 'c')), std::string(48, 'p'),
         std::string(96, 'c'), {}, 0},
        {"empty phase", observation("", "ok"), "unknown_phase", "ok", {}, 1},
        {"phase of 49", observation(std::string(49, 'p'), "ok"), "unknown_phase", "ok", {}, 1},
        {"code with a space", observation("p", "not ok"), "p", "invalid_code", {}, 1},
        {"code of 97", observation("p", std::string(97, 'c')), "p", "invalid_code", {}, 1},
        {"both replaced count once", observation("p p", ""), "unknown_phase", "invalid_code", {}, 1},
        {"a batch key", with_key(key), "hot-worker", "published", key, 0},
        {"upper-case digits", with_key("sha256:" + std::string(64, 'A')), "hot-worker", "published", {}, 1},
        {"63 digits", with_key("sha256:" + std::string(63, 'a')), "hot-worker", "published", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The count keeps growing across the rows, so it is read before recording and only the
        // difference is compared.
        const auto before = routing_observer_counters().invalid_codes;
        record_routing_observation(c.in);
        // Taking the observation out leaves the queue empty again, so each row reads its own
        // result.
        auto out = receiver->try_receive();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->phase, c.phase);
        EXPECT_EQ(out->code, c.code);
        EXPECT_EQ(out->batch_key, c.batch_key);
        EXPECT_EQ(routing_observer_counters().invalid_codes - before, c.invalid);
    }

    // Token fields hold their fixed texts or "unknown", compared exactly and not counted.
    auto tokens = observation();
    // Two of the five values are bad on purpose: "get" differs from an accepted method only in
    // case, and "POST" is no text that the mode field accepts. The other three must come through
    // unchanged.
    tokens.http_method = "get";
    tokens.api_endpoint = "connections";
    tokens.api_purpose = "rule-rebuild-snapshot";
    tokens.observed_mode = "POST";
    tokens.owner_source = "socket-owner-pid+same-core";
    const auto before = routing_observer_counters().invalid_codes;
    record_routing_observation(tokens);
    auto out = receiver->try_receive();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->http_method, "unknown");
    EXPECT_EQ(out->api_endpoint, "connections");
    EXPECT_EQ(out->api_purpose, "rule-rebuild-snapshot");
    EXPECT_EQ(out->observed_mode, "unknown");
    EXPECT_EQ(out->owner_source, "socket-owner-pid+same-core");
    EXPECT_EQ(routing_observer_counters().invalid_codes, before);
}

TEST(RoutingObservationRecorder, JsonFormHasTheStampsAndOnlyTheFieldsSet) {
    auto receiver = open_routing_observation_queue();
    ASSERT_TRUE(receiver);
    auto producer_set = observation();
    producer_set.sequence = 99;  // the recorder's own fields are overwritten
    producer_set.producer_pid = 1;
    producer_set.observed_at = "yesterday";
    record_routing_observation(producer_set);
    auto plain = receiver->try_receive();
    ASSERT_TRUE(plain);
    const json::Value v = plain->to_value();
    std::vector<std::string> keys;
    for (const auto& [k, _] : v.items()) keys.push_back(k);
    // Vectors are compared here, so this pins the order of the members as well as their names.
    // Optional fields that were never set must be absent, not null.
    EXPECT_EQ(keys, (std::vector<std::string>{"code", "observedAt", "phase", "producerPid", "sequence"}));
    EXPECT_EQ(v.at("sequence"), 1u);
    EXPECT_EQ(v.at("producerPid"), platform::current_process_id());
    const std::string at = v.at("observedAt").get<std::string>();
    // The stamp has to spell the UTC offset as +00:00; a trailing Z would fail even though it
    // means the same time.
    EXPECT_TRUE(at.ends_with("+00:00")) << at;
    EXPECT_TRUE(timestamp::parse_rfc3339(at)) << at;

    auto full = observation();
    full.intent_revision = 7;
    full.api_port = 22110;
    // A field set to false must still be written, since being set and being true are different
    // things.
    full.desired_enabled = false;
    full.core_pid = 4321;
    full.limited = true;
    full.http_method = "PATCH";
    record_routing_observation(full);
    auto got = receiver->try_receive();
    ASSERT_TRUE(got);
    const json::Value w = got->to_value();
    // The five members that every observation has, plus the six set above, make 11.
    EXPECT_EQ(w.size(), 11u);
    EXPECT_EQ(w.at("intentRevision"), 7u);
    EXPECT_EQ(w.at("apiPort"), 22110);
    EXPECT_EQ(w.at("desiredEnabled"), false);
    EXPECT_EQ(w.at("corePid"), 4321);
    EXPECT_EQ(w.at("limited"), true);
    EXPECT_EQ(w.at("httpMethod"), "PATCH");
}

// The receiver goes away at the end of the inner block, which closes the queue. The first record
// stays counted as accepted although nobody read it, because acceptance is counted when it is
// queued. The second is dropped but still takes number 2.
TEST(RoutingObservationRecorder, AClosedQueueDropsWhatComes) {
    {
        auto receiver = open_routing_observation_queue();
        ASSERT_TRUE(receiver);
        record_routing_observation(observation());
    }
    record_routing_observation(observation());
    const auto counters = routing_observer_counters();
    EXPECT_EQ(counters.accepted_events, 1u);
    EXPECT_EQ(counters.dropped_events, 1u);
    EXPECT_EQ(counters.sequence, 2u);
}

TEST(RoutingObservationRecorder, ManyProducersLoseNothingUncounted) {
    auto receiver = open_routing_observation_queue();
    ASSERT_TRUE(receiver);
    constexpr int kThreads = 8;
    constexpr int kEach = 500;
    // Only the consumer thread inserts, and the main thread reads the set after joining it, so no
    // lock is needed. A number delivered twice would collapse into one entry and make the set
    // smaller than the accepted count.
    std::set<std::uint64_t> received;
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        for (;;) {
            // The flag is read before the queue is drained, and the loop ends only after that
            // drain. Read afterwards, it could turn true just after the last empty receive, and
            // records queued in between would be left behind.
            const bool last = done.load();
            while (auto o = receiver->receive_within(1ms)) received.insert(o->sequence);
            if (last) return;
        }
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([] {
            for (int i = 0; i < kEach; ++i) record_routing_observation(observation());
        });
    }
    // All producers have finished before the flag is set, so a consumer that sees it knows that no
    // further record can come.
    for (auto& p : producers) p.join();
    done = true;
    consumer.join();

    const auto counters = routing_observer_counters();
    EXPECT_EQ(counters.sequence, std::uint64_t{kThreads * kEach});
    // Eight threads with 500 records each make 4000 calls. How they split into accepted and
    // dropped depends on timing, so only the sum is fixed.
    EXPECT_EQ(counters.accepted_events + counters.dropped_events, std::uint64_t{kThreads * kEach});
    EXPECT_EQ(received.size(), counters.accepted_events) << "every accepted observation arrives once";
    // Without this the test would also pass if every record had been dropped.
    EXPECT_GT(counters.accepted_events, 0u);
    if (!received.empty()) {
        EXPECT_LE(*received.rbegin(), std::uint64_t{kThreads * kEach});
    }
}

TEST(RoutingObservationRecorder, AWaitingReceiverWakesForARecord) {
    auto receiver = open_routing_observation_queue();
    ASSERT_TRUE(receiver);
    std::thread producer([] {
        // The pause gives the receiver time to start waiting, so that the record has to wake it.
        std::this_thread::sleep_for(20ms);
        record_routing_observation(observation());
    });
    const auto start = std::chrono::steady_clock::now();
    auto got = receiver->receive_within(20s);
    producer.join();
    ASSERT_TRUE(got);
    // A missed wake-up would last the full 20 seconds of the wait. The bound of 10 seconds tells
    // that apart from a real wake-up and still leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// Hot-application failures are reported by their exact code: a longer text
// that only begins with a known code is any other failure.
TEST(HotErrorObservation, EachCodeHasItsReasonAndNothingElseIsRecorded) {
    auto receiver = open_routing_observation_queue();
    ASSERT_TRUE(receiver);
    // The first six codes each have a reason of their own. The others, among them a known code
    // with a suffix, one with its last letter missing, one in upper case and the empty text, all
    // fall to the general reason.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"program_rules_mode_unknown", "mode-operation-limited"},
        {"program_rules_context_changed", "context-superseded"},
        {"program_rules_worker_start_failed", "worker-start-limited"},
        {"program_rules_old_flow_cleanup_limited", "flow-cleanup-limited"},
        {"program_rules_owner_observation_limited", "api-owner-limited"},
        {"program_rules_old_flow_snapshot_limited", "flow-capture-limited"},
        {"program_rules_mode_unknown_later", "hot-operation-limited"},
        {"program_rules_mode_unknow", "hot-operation-limited"},
        {"PROGRAM_RULES_MODE_UNKNOWN", "hot-operation-limited"},
        {"program_rules_api_failed", "hot-operation-limited"},
        {"", "hot-operation-limited"},
    };
    for (const auto& [error, reason] : cases) {
        SCOPED_TRACE(error);
        observe_hot_error(error);
        auto recorded = receiver->try_receive();
        ASSERT_TRUE(recorded);
        EXPECT_EQ(recorded->phase, "hot-error");
        EXPECT_EQ(recorded->code, reason);
        RoutingObservation bare = observation("hot-error", reason);
        // The recorder's stamps are copied over so that the comparison covers all the other
        // fields. A new field that the recorder fills in by itself has to be copied here too, or
        // every row fails.
        bare.sequence = recorded->sequence;
        bare.producer_pid = recorded->producer_pid;
        bare.observed_at = recorded->observed_at;
        bare.report_scope_generation = recorded->report_scope_generation;
        EXPECT_EQ(*recorded, bare) << "no field but phase and code";
    }
}

}  // namespace
}  // namespace pyrrox::program_routing
