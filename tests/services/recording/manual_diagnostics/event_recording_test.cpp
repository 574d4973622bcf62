// Event recording: when the active check reads the disk (a set flag trusts
// itself; otherwise once per 2000 ms, a clock gone back counting as no time),
// the `at` of an event, the redaction of its details, the push rule's
// trimming with its protected keys, and persist's losses.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "platform/sim/faults.h"
#include "platform/files.h"
#include "services/recording/manual_diagnostics/event_log.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/runtime_status_event.h"
#include "services/recording/manual_diagnostics/text_report.h"
#include "report_fixtures.h"
#include "vocabulary/text.h"
#include "session_fixtures.h"
#include "support/fake_time.h"

namespace pyrrox::manual_diagnostics {
namespace {

using namespace std::chrono_literals;
using session_testing::event_at;
using session_testing::session_of;
using session_testing::SessionStoreTest;

// A wall clock the test sets, backwards too.
struct SetClock final : Clock {
    std::chrono::system_clock::time_point wall;
    std::chrono::steady_clock::time_point steady_now() const override { return {}; }
    std::chrono::system_clock::time_point wall_now() const override { return wall; }
};

// Counts the session copies' reads.
struct CopyReads {
    std::atomic<int> count{0};
    CopyReads() {
        platform::sim::FaultSpec reads;
        reads.call = "CreateFileW";
        reads.kind = platform::sim::FaultKind::ChangeBefore;
        reads.key = session_testing::roaming_copy().string();
        EXPECT_TRUE(platform::sim::add_change_hook(reads, [this] { ++count; }));
    }
};

TEST_F(SessionStoreTest, TheActiveCheckLooksAtTheDiskAtMostOnceEvery2000Ms) {
    ASSERT_TRUE(store::write_manual_diagnostic_session(session_of("r1", "2025-03-04T05:06:07+00:00"), false));
    CopyReads reads;
    SetClock clock;
    clock.wall = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4};
    const auto first = clock.wall;
    struct Step {
        std::chrono::milliseconds at;  // from the first check
        bool flag_set_before;
        bool answer;
        int reads_after;
    };
    // Each check sees the flag as the step sets it; a disk read sets it again.
    const std::vector<Step> steps = {
        {0ms, false, true, 1},       // never looked: reads
        {0ms, true, true, 1},        // a set flag answers at once
        {1999ms, false, false, 1},   // 1999 ms after the last look: false, no read
        {3998ms, false, false, 1},   // 1999 ms after that false answer's exchange
        {5998ms, false, true, 2},    // 2000 ms after it: reads
        {4000ms, false, false, 2},   // the clock went back: no time passed
    };
    for (const auto& step : steps) {
        clock.wall = first + step.at;
        store::process_session_state().active.store(step.flag_set_before);
        EXPECT_EQ(store::is_manual_diagnostics_active(clock), step.answer) << step.at.count();
        EXPECT_EQ(reads.count.load(), step.reads_after) << step.at.count();
    }
}

TEST_F(SessionStoreTest, WithoutASessionAndALookASecondAgoARecordingReadsNothing) {
    pyrrox::testing::FakeTime time;
    EXPECT_FALSE(store::is_manual_diagnostics_active(time));  // looks: none
    time.advance(1s);
    CopyReads reads;
    store::record_manual_diagnostic_event("k", "m", json::Value::object(), time);
    EXPECT_EQ(reads.count.load(), 0);
}

TEST(EventTime, AtIsTheWallClockIn100NsStepsWithOnlyTheDigitsNeeded) {
    const auto second = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 5h + 6min + 7s;
    struct Case {
        std::chrono::nanoseconds after;
        std::string at;
    };
    for (const Case& c : {Case{0ns, "2025-03-04T05:06:07+00:00"}, Case{1500us, "2025-03-04T05:06:07.001500+00:00"},
                          Case{2ms, "2025-03-04T05:06:07.002+00:00"}, Case{100ns, "2025-03-04T05:06:07.000000100+00:00"},
                          Case{150ns, "2025-03-04T05:06:07.000000100+00:00"}}) {
        pyrrox::testing::FakeTime time(second);
        time.advance(c.after);
        EXPECT_EQ(store::build_manual_diagnostic_event("k", "m", json::Value::object(), time).at, c.at)
            << c.after.count();
    }
}

// What a caller wrote into the key and the message is redacted when the
// event is built, as the details are: the session copies hold no more than a
// report of them.
TEST(EventDetails, TheKeyTheMessageAndTheDetailsAreRedactedWhenBuilt) {
    auto event = store::build_manual_diagnostic_event(
        "page.x vless://abc", "token=abc stays at [2001:db8::1]:443 for B831381D63244D53AD4F8CDA48B30811",
        json::Value{{"token", "abc"}, {"n", 1}, {"activeNodeBeforeSwitch", "n1"}});
    EXPECT_EQ(event.key, "page.x [REDACTED-PROXY-URL]");
    EXPECT_EQ(event.message, "token=[REDACTED] stays at [REDACTED-IP] for [REDACTED-UUID]");
    EXPECT_EQ(event.details["n"], 1);
    EXPECT_EQ(event.details["token"], "[REDACTED]");
    EXPECT_EQ(event.details["activeNodeBeforeSwitch"], "[REDACTED]");
    EXPECT_EQ(store::build_manual_diagnostic_event("validation.case.begin", "User test window started", nullptr).key,
              "validation.case.begin");
}

// The keys of a session of 4000 events: `head` first, then `fill` repeated.
ManualDiagnosticSession full_session(const std::vector<std::string>& head, const std::string& fill) {
    ManualDiagnosticSession session = session_of("r1", "s");
    for (std::size_t i = 0; i < store::kMaxSessionEvents; ++i) {
        session.events.push_back(event_at(std::to_string(i), i < head.size() ? head[i] : fill));
    }
    return session;
}

TEST(PushRule, AFullSessionLosesFourHundredUnprotectedEventsOrItsOldestWhenAllAreProtected) {
    struct Case {
        std::vector<std::string> head;
        std::string fill;
        std::size_t size_after;
        std::uint64_t dropped;
        std::vector<std::string> first_ats;  // the `at`s of the first events left
    };
    const std::vector<Case> cases = {
        {{"manual.start", "validation.build"}, "probe", 3601, 400, {"0", "1", "402", "403"}},
        {{}, "validation.case.begin", 4000, 1, {"1", "2"}},
        {{}, "validation.case.", 4000, 1, {"1", "2"}},
        {{"validation.buildx", "manual.startx"}, "probe", 3601, 400, {"400", "401"}},
        {{"probe", "validation.case.end", "probe"}, "manual.start", 3999, 2, {"1", "3"}},
    };
    for (const auto& c : cases) {
        ManualDiagnosticSession session = full_session(c.head, c.fill);
        const auto before = store::manual_event_drop_count().load();
        store::push_manual_diagnostic_event(session, event_at("new"));
        EXPECT_EQ(session.events.size(), c.size_after) << c.fill;
        EXPECT_EQ(store::manual_event_drop_count().load() - before, c.dropped) << c.fill;
        EXPECT_EQ(session.events.back().at, "new");
        for (std::size_t i = 0; i < c.first_ats.size(); ++i) EXPECT_EQ(session.events[i].at, c.first_ats[i]) << c.fill;
    }
    ManualDiagnosticSession short_one = session_of("r1", "s");
    store::push_manual_diagnostic_event(short_one, event_at("only"));
    EXPECT_EQ(short_one.events.size(), 1u);
}

TEST_F(SessionStoreTest, APersistWithoutASessionOnDiskClearsTheFlagAndTheCache) {
    ASSERT_TRUE(store::write_manual_diagnostic_session(session_of("r1", "2025-03-04T05:06:07+00:00"), false));
    ASSERT_TRUE(store::persist_manual_diagnostic_event(event_at("2025-03-04T05:06:08+00:00")));
    auto read = store::read_manual_diagnostic_session();
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->events.size(), 1u);

    ASSERT_TRUE(platform::remove_file(session_testing::roaming_copy()));
    ASSERT_TRUE(platform::remove_file(session_testing::common_copy()));
    store::process_session_state().active.store(true);
    EXPECT_FALSE(store::persist_manual_diagnostic_event(event_at("2025-03-04T05:06:09+00:00")));
    EXPECT_FALSE(store::process_session_state().active.load());
    EXPECT_FALSE(store::process_session_state().cache);
}

// An event that could not be written answers why, is counted and never lands
// with a later write; while the active check skips the disk after such a
// failure, a recording answers a failure too, never "not recording".
TEST_F(SessionStoreTest, AnEventNotWrittenAnswersWhyIsCountedAndNeverLandsLater) {
    ASSERT_TRUE(store::write_manual_diagnostic_session(session_of("r1", "2025-03-04T05:06:07+00:00"), false));
    for (const auto& copy : {session_testing::roaming_copy(), session_testing::common_copy()}) {
        platform::sim::FaultSpec replace;
        replace.call = "MoveFileExW";
        replace.status = 5;
        replace.key = copy.string();
        replace.nth(1);
        ASSERT_TRUE(platform::sim::add_fault(replace));
    }
    SetClock clock;
    clock.wall = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4};
    store::process_session_state().active.store(true);
    const auto before = store::manual_event_drop_count().load();
    auto lost = store::try_record_manual_diagnostic_event("lost", "m", json::Value::object(), clock);
    ASSERT_FALSE(lost);
    EXPECT_NE(lost.error().find(session_testing::roaming_copy().string() + ": "), std::string::npos) << lost.error();
    EXPECT_EQ(store::manual_event_drop_count().load() - before, 1u);
    EXPECT_FALSE(store::process_session_state().active.load());
    EXPECT_TRUE(store::process_session_state().cache->events.empty());

    store::process_session_state().last_check_ms.store(store::wall_clock_ms(clock));
    clock.wall += 1999ms;
    auto skipped = store::try_record_manual_diagnostic_event("skipped", "m", json::Value::object(), clock);
    ASSERT_FALSE(skipped);
    EXPECT_NE(skipped.error().find("earlier write failed"), std::string::npos) << skipped.error();
    EXPECT_EQ(store::manual_event_drop_count().load() - before, 2u);

    // Each check takes its time as the last look: 2000 ms after the skipped one.
    clock.wall += 2000ms;
    auto kept = store::try_record_manual_diagnostic_event("kept", "m", json::Value::object(), clock);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(*kept);
    auto read = store::read_manual_diagnostic_session();
    ASSERT_TRUE(read && *read);
    ASSERT_EQ((*read)->events.size(), 1u);
    EXPECT_EQ((*read)->events[0].key, "kept");
    EXPECT_EQ(store::manual_event_drop_count().load() - before, 2u);
}

// The copies hold no more than the final report: a page's event recorded
// before the first runtime snapshot names the node's UUID without its dashes
// and its host; the snapshot's view names the node's link and pinned address;
// an event of the host names domains under their keys and the machine's
// network signature. Afterwards neither copy holds any of them, nor do the
// two reports of the session.
TEST_F(SessionStoreTest, TheCopiesHoldNoMoreThanTheFinalReport) {
    const std::string uuid = session_testing::kNodeUuid;
    std::string bare_upper;
    for (char c : uuid) {
        if (c != '-') bare_upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    ASSERT_TRUE(store::write_manual_diagnostic_session(session_of("r1", "2025-03-04T05:06:07+00:00"), false));
    SetClock clock;
    clock.wall = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4};
    store::process_session_state().active.store(true);
    auto page = store::try_record_manual_diagnostic_event(
        "ui.page", "clicked",
        json::Value{{"detail", "node " + bare_upper + " on edge.example.net"}, {"peer", "[2001:db8:5::9]:443"},
                    {"ip", "198.51.100.4"}},
        clock);
    ASSERT_TRUE(page && *page) << (page ? "" : page.error());

    runtime_state::RuntimeView view;
    view.session_active = true;
    view.active_node_id = "HK 1";
    runtime_state::ProxyNode node;
    node.id = "HK 1";
    node.name = "HK 1";
    node.url = session_testing::kShareLink;
    view.nodes.push_back(node);
    view.node_connect_state.domain = "edge.example.net";
    view.node_connect_state.pinned_endpoint_ip = "203.0.113.7";
    store::record_runtime_state_event("connected", view, [] { return json::Value::object(); }, clock);
    auto host = store::try_record_manual_diagnostic_event(
        "nodeConnectDns.snapshot", "snapshot",
        json::Value{{"protectedDomains", {"edge.example.net", "api.other.test"}},
                    {"nodeConnectDomain", "edge.example.net"},
                    {"networkSignature", "ipv4|12|Ethernet|192.168.77.23|192.168.77.1|192.168.77.1|ipv6|12|Ethernet|"
                                         "2001:db8:77::23|fe80::77:1|64"}},
        clock);
    ASSERT_TRUE(host && *host) << (host ? "" : host.error());

    auto read = store::read_manual_diagnostic_session();
    ASSERT_TRUE(read && *read);
    ASSERT_EQ((*read)->events.size(), 3u);
    std::vector<std::pair<std::string, std::string>> forms;
    for (const auto& copy : {session_testing::roaming_copy(), session_testing::common_copy()}) {
        forms.emplace_back(copy.string(), platform::read_file(copy).value());
    }
    forms.emplace_back("the text report", render_manual_diagnostics_report(**read, "2025-03-04T06:00:00+00:00",
                                                                           session_testing::report_normalization));
    forms.emplace_back("the event log", build_manual_diagnostic_event_log(**read, "2025-03-04T06:00:00+00:00",
                                                                         session_testing::report_normalization));
    for (const auto& [where, content] : forms) {
        for (const std::string& secret :
             {uuid, bare_upper, text::ascii_lower(bare_upper), std::string("edge.example.net"), std::string("203.0.113.7"),
              std::string("api.other.test"), std::string("192.168.77.23"), std::string("192.168.77.1"),
              std::string("2001:db8:77::23"), std::string("fe80::77:1"), std::string("2001:db8:5::9"),
              std::string("198.51.100.4")}) {
            EXPECT_EQ(content.find(secret), std::string::npos) << where << " holds " << secret << "\n" << content;
        }
    }
}

// A recording that learns a new node host with every event: each page event
// names the host the next event's node-connect state teaches. Every copy
// after every append, and both reports at the end, hold none of the hosts
// learned, however late; only the host not learned yet is still there.
TEST_F(SessionStoreTest, HostsLearnedOneAfterAnotherLeaveNoCopyNorReport) {
    ASSERT_TRUE(store::write_manual_diagnostic_session(session_of("r1", "2025-03-04T05:06:07+00:00"), false));
    SetClock clock;
    clock.wall = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4};
    store::process_session_state().active.store(true);
    const auto host = [](int i) { return "node" + std::to_string(i) + ".example.net"; };
    constexpr int kEvents = 24;
    for (int i = 0; i < kEvents; ++i) {
        clock.wall += 1s;
        auto recorded = store::try_record_manual_diagnostic_event(
            "ui.page", "opened",
            json::Value{{"detail", "next " + host(i + 1)}, {"nodeConnectState", json::Value{{"domain", host(i)}}}},
            clock);
        ASSERT_TRUE(recorded && *recorded) << (recorded ? "" : recorded.error());
        for (const auto& copy : {session_testing::roaming_copy(), session_testing::common_copy()}) {
            const std::string content = platform::read_file(copy).value();
            for (int k = 0; k <= i; ++k) {
                EXPECT_EQ(content.find(host(k)), std::string::npos) << copy << " holds " << host(k) << " after event " << i;
            }
            EXPECT_NE(content.find(host(i + 1)), std::string::npos)
                << copy << ": the host not learned yet is kept, or this recording shows no late learning";
        }
    }
    auto read = store::read_manual_diagnostic_session();
    ASSERT_TRUE(read && *read);
    ASSERT_EQ((*read)->events.size(), static_cast<std::size_t>(kEvents));
    for (const auto& [where, content] :
         {std::pair<std::string, std::string>{"the text report",
                                              render_manual_diagnostics_report(**read, "2025-03-04T06:00:00+00:00",
                                                                               session_testing::report_normalization)},
          {"the event log", build_manual_diagnostic_event_log(**read, "2025-03-04T06:00:00+00:00",
                                                              session_testing::report_normalization)}}) {
        for (int k = 0; k < kEvents; ++k) {
            EXPECT_EQ(content.find(host(k)), std::string::npos) << where << " holds " << host(k);
        }
    }
}

// The other process appends an event naming the machine's address this
// process has learned (that process had not): the next append here takes it
// out of the copies too.
TEST_F(SessionStoreTest, AnAddressLearnedHereLeavesTheOtherProcesssEventsToo) {
    ASSERT_TRUE(store::write_manual_diagnostic_session(session_of("r1", "2025-03-04T05:06:07+00:00"), false));
    SetClock clock;
    clock.wall = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4};
    store::process_session_state().active.store(true);
    const json::Value base{{"localIpv4", "192.168.91.23"}, {"nextHop", "192.168.91.1"}, {"capturedAt", "x"}};
    auto learned = store::try_record_manual_diagnostic_event("network.base", "captured", json::Value{{"base", base}}, clock);
    ASSERT_TRUE(learned && *learned) << (learned ? "" : learned.error());

    auto session = store::read_manual_diagnostic_session();
    ASSERT_TRUE(session && *session);
    ManualDiagnosticEvent other;
    other.at = "2025-03-04T00:00:02+00:00";
    other.key = "runtime.attempt";
    other.message = "dial 192.168.91.23 failed";
    other.details = json::Value{{"gateway", "192.168.91.1"}};
    (*session)->events.push_back(other);
    ASSERT_TRUE(store::write_manual_diagnostic_session(**session, false));

    clock.wall += 3s;
    auto next = store::try_record_manual_diagnostic_event("ui.page", "opened", json::Value::object(), clock);
    ASSERT_TRUE(next && *next) << (next ? "" : next.error());
    for (const auto& copy : {session_testing::roaming_copy(), session_testing::common_copy()}) {
        const std::string content = platform::read_file(copy).value();
        EXPECT_NE(content.find("dial [REDACTED-IP] failed"), std::string::npos) << copy << "\n" << content;
        for (const char* address : {"192.168.91.23", "192.168.91.1"}) {
            EXPECT_EQ(content.find(address), std::string::npos) << copy << " holds " << address;
        }
    }
}

// In a process of its own: the fault poisons this process's recorder for good.
TEST(EventRecordingDeathTest, AFaultThrownInsideAPersistIsCaughtAndPoisonsTheRecorder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pyrrox::testing::TempMachine machine;
            if (!store::write_manual_diagnostic_session(session_of("r1", "2025-03-04T05:06:07+00:00"), false)) {
                std::_Exit(2);
            }
            platform::sim::FaultSpec open_lock;
            open_lock.call = "CreateFileW";
            open_lock.kind = platform::sim::FaultKind::ChangeBefore;
            open_lock.key = manual_diagnostics_lock_path()->string();
            open_lock.nth(1);
            if (!platform::sim::add_change_hook(open_lock, [] { throw std::runtime_error("fault in persist"); })) {
                std::_Exit(3);
            }
            store::process_session_state().active.store(true);
            const bool faulted = !store::persist_manual_diagnostic_event(event_at("2025-03-04T05:06:08+00:00"));
            const bool cleared = !store::process_session_state().active.load();
            store::process_session_state().active.store(true);
            const bool refused = !store::persist_manual_diagnostic_event(event_at("2025-03-04T05:06:09+00:00"));
            const bool flag_kept = store::process_session_state().active.load();
            auto reload = store::current_manual_diagnostic_session();
            const bool reload_refused = !reload && reload.error() == "failed to lock manual diagnostic recorder";
            std::_Exit(faulted && cleared && refused && flag_kept && reload_refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics
