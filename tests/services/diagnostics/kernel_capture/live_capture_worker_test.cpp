// The live capture worker's loop with doubles for the owner, the candidate
// search and the manual session, its readers on a scripted control API: the
// owner's three answers, the segment rule and its kept refused reader,
// restarts, publication and its cadence; and the candidate search itself.
#include "services/diagnostics/kernel_capture/live_capture_worker.h"
#include "services/diagnostics/kernel_capture/live_capture_thread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/panic.h"
#include "services/diagnostics/live_capture/observation_store.h"
#include "services/state/runtime_state_store/state_fixture.h"
#include "support/fake_time.h"
#include "support/scripted_control_api.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_kernel_capture {
namespace live_capture_worker_test {

using diagnostic_live_capture::CaptureOwnership;
using kernel_live_capture::LiveCapture;
using Json = ::pyrrox::json::Value;
namespace ts = runtime_state_store::testing_support;

// One call to the recorder as the worker made it, kept whether or not the recorder then accepted
// the sample.
struct Publication {
    std::string report_id, key, message;
    Json evidence;
};

// Runs the worker against doubles that share this object's members. The loop normally runs on the
// test's own thread through run(), so its results can be read without a lock afterwards; two tests
// start the real thread instead and must join it before reading them.
class LiveCaptureWorker : public ::testing::Test {
public:
    void SetUp() override {
        kernel_live_capture::CaptureKey key;
        key.fill(9);
        capture = kernel_live_capture::make_live_capture("report-1", "capture-1", key, "2025-03-04T05:06:07Z");
        kernel_a = identity(1, "1:10:a", {"198.51.100.9"});
    }

    // Fills in just the fields set here. The port is that of the scripted API, so the real log
    // reader and the real poll connect to it.
    CurrentCoreIdentity identity(std::uint32_t pid, std::string key, std::vector<std::string> nodes) const {
        CurrentCoreIdentity made;
        made.process_id = pid;
        made.instance_key = std::move(key);
        made.node_endpoints = std::move(nodes);
        made.control_api_port = api.port();
        return made;
    }

    // One pass of the loop per wait; the capture is stopped after `passes`.
    LiveCaptureWorld world(int passes) {
        // The lambdas hold a pointer to this object and look at its members on each call, so a
        // test may change an answer in the middle of a run. The object must outlive the loop that
        // uses them.
        return {
            .checks = {.owner = [this](std::string_view, std::string_view) { return owner; },
                       .identity_current = [](const CurrentCoreIdentity&) { return true; }},
            .refresh_api_identity = [this] { ++refreshes; },
            .find_candidate = [this] {
                // The number of finished waits serves as the pass index, capped at the last entry.
                // With three candidates and four passes the entries used are 0, 1, 2 and 2. An
                // empty list means that no kernel is found.
                return candidates.empty() ? CandidateSearch{std::nullopt, "no_current_core"}
                                          : candidates[std::min<std::size_t>(waits, candidates.size() - 1)];
            },
            .make_client = [] { return make_connections_client(); },
            .poll = [this](http::Client& client, std::uint16_t port, const std::optional<std::string>& auth) {
                ++polls;
                // A test's own poll replaces the network; without one, the real poll queries the
                // scripted API.
                return poll ? poll() : poll_kernel_connections(client, port, auth);
            },
            .record_event = [this](const std::string& report, const std::string& key, const std::string& message,
                                   const Json& evidence) -> Result<bool> {
                published.push_back({report, key, message, evidence});
                return recorded;
            },
            .wait = [this, passes](LiveCapture& c) {
                // The hook runs before the count and the clock move, so it sees the state just as
                // the pass left it. Waiting there for a reader's thread costs no fake time.
                if (before_wait) before_wait();
                ++waits;
                time.advance(std::chrono::milliseconds(900));
                if (waits >= passes) c.stop_requested = true;
            },
            .segment_uuid = [this]() -> Result<std::string> { return "uuid-" + std::to_string(++uuids); },
            .clock = &time,
        };
    }

    void run(int passes) {
        auto w = world(passes);
        run_kernel_live_capture(capture, w);
    }

    ConnectionsPoll entries(Json list) { return {Json{{"connections", std::move(list)}}, {}}; }
    static Json entry(std::string id, std::string address) {
        return Json{{"id", std::move(id)}, {"metadata", {{"destinationIP", std::move(address)}}}};
    }
    // A reason that was never noted counts as 0. No lock is taken here, so a caller must hold the
    // capture lock while a reader thread may be writing.
    std::uint64_t limitation(std::string_view reason) {
        auto found = capture->state.limitations.find(reason);
        return found == capture->state.limitations.end() ? 0 : found->second;
    }

    testing::TempMachine machine;
    testing::FakeTime time;
    testing::ScriptedControlApi api;
    std::shared_ptr<LiveCapture> capture;
    CurrentCoreIdentity kernel_a;
    CaptureOwnership owner = CaptureOwnership::owned;
    std::vector<CandidateSearch> candidates;  // by pass; the last stays
    std::function<ConnectionsPoll()> poll;
    std::function<void()> before_wait;
    // Three answers are possible: true for accepted, false for refused, and a failure when the
    // recorder could not be used.
    Result<bool> recorded = true;
    std::vector<Publication> published;
    int refreshes = 0, polls = 0, waits = 0, uuids = 0;
};

// A kernel is on offer, yet the pass gives up before it refreshes the API identity or polls. The
// loop itself goes on, which is why the reason is counted once for each of the three passes.
TEST_F(LiveCaptureWorker, AnUnreadableOwnerDetachesEveryPassAndNeitherPollsNorPublishes) {
    owner = CaptureOwnership::unreadable;
    candidates = {{kernel_a, {}}};
    run(3);
    EXPECT_EQ(limitation("owner_observation_limited"), 3u);
    EXPECT_EQ(polls, 0);
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(published.empty());
    EXPECT_EQ(capture->state.segment_count, 0u);
}

TEST_F(LiveCaptureWorker, ACaptureNoLongerOwnedEndsTheLoop) {
    owner = CaptureOwnership::not_owned;
    run(5);
    // The loop leaves before its first wait and of its own accord: the stop flag, checked below,
    // stays unset.
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(limitation("capture_owner_changed"), 1u);
    EXPECT_TRUE(published.empty());
    EXPECT_FALSE(capture->stop_requested);
}

TEST_F(LiveCaptureWorker, TheFirstPassPublishesThenEveryTwoSecondsOrMore) {
    run(7);  // passes at 0, 0.9, 1.8, 2.7, 3.6, 4.5 and 5.4 s
    // Samples go out at 0, 2.7 and 5.4 s. The pass at 1.8 s is too early, and the next chance
    // comes at 2.7 s; from there 4.5 s is again just 1.8 s later. The loop adds no closing sample
    // of its own when it is stopped.
    ASSERT_EQ(published.size(), 3u);
    for (std::size_t i = 0; i < published.size(); ++i) {
        EXPECT_EQ(published[i].report_id, "report-1");
        EXPECT_EQ(published[i].key, "manual.routing.live");
        EXPECT_EQ(published[i].message, "Official core live routing observations (bounded, forward only)");
        EXPECT_EQ(published[i].evidence["captureId"], "capture-1");
        EXPECT_EQ(published[i].evidence["sampleRevision"], i + 1);
    }
    EXPECT_EQ(limitation("no_current_core"), 7u);
    EXPECT_EQ(published[0].evidence["status"], "limited");
}

TEST_F(LiveCaptureWorker, ARefusedSampleStopsTheCaptureOnlyOnceItIsNoLongerOwned) {
    recorded = false;
    int owner_calls = 0;
    auto w = world(3);
    w.checks.owner = [&](std::string_view, std::string_view) {
        // The fifth question is the first to get the new answer. The first refused sample asks
        // twice, before offering and after the refusal; the failed one asks once; the third sample
        // then takes questions four and five, so ownership is lost exactly between its offer and
        // its second look.
        return ++owner_calls >= 5 ? CaptureOwnership::not_owned : CaptureOwnership::owned;
    };
    publish_live_capture_sample(*capture, w);
    EXPECT_EQ(limitation("capture_storage_limited"), 1u);
    EXPECT_FALSE(capture->stop_requested);
    recorded = fail("failed to lock manual diagnostic recorder");
    publish_live_capture_sample(*capture, w);
    EXPECT_EQ(limitation("capture_storage_limited"), 2u);
    recorded = false;
    publish_live_capture_sample(*capture, w);  // owned first, not owned when asked again
    EXPECT_TRUE(capture->stop_requested);
    // A refusal explained by lost ownership is not also counted as a storage limit.
    EXPECT_EQ(limitation("capture_storage_limited"), 2u);
    publish_live_capture_sample(*capture, w);
    EXPECT_EQ(published.size(), 3u) << "not owned: nothing is offered";
    // Refused and failed samples use up a revision number too, while the fourth call, which offers
    // nothing, uses none.
    EXPECT_EQ(capture->sample_revision, 3u);
}

// The kernel's log is off (it ran before the capture): "/logs" answers 204.
// The refused reader is kept while the kernel stays the same, so one segment
// holds the one open connection once; another kernel gets a reader and a
// segment of its own.
TEST_F(LiveCaptureWorker, AReaderTheKernelRefusedIsNotReplacedWhileTheKernelStays) {
    testing::ScriptedLogStream refused;
    refused.status = 204;
    api.answer_logs(refused);
    api.answer_connections(200, Json{{"connections", {entry("c-1", "203.0.113.5")}}}.dump());
    // Passes 1 to 10 see the first kernel and passes 11 and 12 the second, so each kernel is met
    // more than once and a needless new reader would show in the request count.
    candidates.assign(10, {kernel_a, {}});
    candidates.push_back({identity(2, "2:20:b", {}), {}});
    // Each pass waits for the refusal of the segment's reader to be recorded.
    before_wait = [this] {
        for (int i = 0; i < 5000; ++i) {
            {
                // The reader notes its refusal from its own thread, hence the lock. One refusal is
                // expected per segment: the wait ends at 1 in the first segment and at 2 once the
                // second has begun. The number of tries is bounded, so a missing refusal leads to
                // a failed check rather than a hang.
                std::lock_guard lock(capture->capture_lock);
                if (limitation("log_status_rejected") >= capture->state.segment_count) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    run(12);

    EXPECT_EQ(capture->state.segment_count, 2u);
    ASSERT_EQ(capture->state.rows.size(), 2u) << "the connection once in each segment";
    EXPECT_EQ(capture->state.rows[0].segment_id, 1u);
    EXPECT_EQ(limitation("log_status_rejected"), 2u);
    EXPECT_EQ(limitation("budget_exceeded"), 0u);
    // All twelve passes polled successfully, so a refused log stream does not hold up the
    // connection samples.
    EXPECT_EQ(capture->state.connections_sample_count, 12u);
    EXPECT_EQ(api.log_requests(), 2);
    EXPECT_FALSE(capture->state.transport_attached);
}

TEST_F(LiveCaptureWorker, ARestartBeginsSegmentTwoAndDropsRowsOfTheNewNodes) {
    api.answer_logs(testing::ScriptedLogStream{});  // attached, silent
    // One node is the address that c-1 goes to, the other is not a valid host name and must not
    // reach the exclusion list.
    auto kernel_b = identity(2, "2:20:b", {"203.0.113.5", "not a host!"});
    // Four passes give two on each kernel. The repeat shows that an unchanged kernel keeps its
    // segment, and the switch shows that a new one starts another.
    candidates = {{kernel_a, {}}, {kernel_a, {}}, {kernel_b, {}}};
    poll = [this] { return entries({entry("c-1", "203.0.113.5"), entry("c-2", "192.0.2.7")}); };
    std::vector<std::string> segment_hashes;
    // Each pass waits for the segment's reader to attach.
    before_wait = [&] {
        for (int i = 0; i < 5000; ++i) {
            {
                std::lock_guard lock(capture->capture_lock);
                if (capture->state.transport_attached) {
                    segment_hashes.push_back(capture->state.segment_identity_hash.value_or(""));
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Keeps one entry per pass even when no reader attached, so the indexes used below still
        // match the passes.
        segment_hashes.push_back("<not attached>");
    };
    run(4);

    const auto& state = capture->state;
    EXPECT_EQ(state.segment_count, 2u);
    EXPECT_EQ(uuids, 2);
    EXPECT_EQ(segment_hashes[0], segment_hashes[1]);
    EXPECT_NE(segment_hashes[1], segment_hashes[2]);
    EXPECT_EQ(state.excluded_endpoints, std::vector<std::string>{"203.0.113.5"});
    // c-1's row of segment 1 is removed (1), and each sample of segment 2 excludes it (2).
    EXPECT_EQ(state.excluded_rows, 3u);
    ASSERT_EQ(state.rows.size(), 2u);
    EXPECT_EQ(state.rows[0].segment_id, 1u);
    EXPECT_EQ(state.rows[1].segment_id, 2u);
    EXPECT_EQ(state.rows[1].destination_host, "192.0.2.7");
    // The byte total is summed again from the rows that remain, which proves that removing c-1's
    // row also gave back its share of the budget.
    std::uint64_t retained = 0;
    for (const auto& row : state.rows) retained += row.retained_size;
    EXPECT_EQ(state.retained_bytes, retained);
    EXPECT_EQ(api.log_requests(), 2);
    EXPECT_FALSE(state.transport_attached);
    EXPECT_TRUE(state.limitations.empty()) << "an ended reader notes nothing";
}

TEST_F(LiveCaptureWorker, WithoutItsClientTheWorkerEndsAtOnce) {
    auto w = world(3);
    w.make_client = []() -> Result<std::shared_ptr<http::Client>> { return fail("no client"); };
    run_kernel_live_capture(capture, w);
    // Without a client no pass is made, so there is no wait, and the reason is noted once.
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(limitation("connections_unavailable"), 1u);
}

TEST_F(LiveCaptureWorker, APanicInTheLoopStillStopsPublishesAndFinishes) {
    std::vector<panic::PanicInfo> panics;
    panic::Hook previous = panic::take_hook();
    panic::set_hook([&](const panic::PanicInfo& info) { panics.push_back(info); });
    auto w = world(100);
    int searches = 0;
    w.find_candidate = [&]() -> CandidateSearch {
        // The first pass completes and publishes; the panic comes in the second, far below the
        // limit of 100 passes, so nothing but the panic can have ended the loop.
        if (++searches == 2) panic::raise("candidate search broke");
        return {std::nullopt, "no_current_core"};
    };
    ASSERT_TRUE(start_live_capture_thread(capture, w));
    // The join must come before the old hook is restored and before the results are read, because
    // the worker's thread uses both the hook and the capture.
    capture->worker_handle->join();
    panic::set_hook(previous);

    ASSERT_EQ(panics.size(), 1u);
    EXPECT_EQ(panics[0].thread, kLiveCaptureThreadName);
    EXPECT_EQ(panics[0].message, "candidate search broke");
    EXPECT_TRUE(capture->finished);
    EXPECT_TRUE(capture->state.stopped);
    EXPECT_EQ(limitation("worker_panicked"), 1u);
    ASSERT_EQ(published.size(), 2u) << "the first pass's and the last";
    // The fake clock stands at 0.9 s, less than two seconds after the first sample, so the closing
    // sample does not wait for the usual interval.
    EXPECT_EQ(published[1].evidence["status"], "stopped");
    EXPECT_EQ(published[1].evidence["sampleRevision"], 2u);
}

TEST_F(LiveCaptureWorker, TheStopperEndsTheThreadThroughTheFlagAndTheCompletionCondition) {
    api.answer_logs(testing::ScriptedLogStream{});  // a reader attached and silent
    candidates = {{kernel_a, {}}};
    poll = [this] { return entries(Json::array()); };
    // Counted on the worker's thread and read on the test's, hence atomic.
    std::atomic<int> passes{0};
    // Each pass waits for the reader to attach, and from the third the loop
    // holds until the stop is asked: a loop left spinning would move the fake
    // clock past the reader's head wait long before a loaded test thread looks.
    before_wait = [&] {
        for (int i = 0; i < 5000; ++i) {
            {
                std::lock_guard lock(capture->capture_lock);
                if (capture->state.transport_attached) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (++passes < 3) return;
        for (int i = 0; i < 5000 && !capture->stop_requested; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // The pass limit is far out of reach, so the loop ends through the stop flag set below.
    ASSERT_TRUE(start_live_capture_thread(capture, world(1'000'000)));
    for (int i = 0; i < 5000 && passes.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    capture->stop_requested = true;
    capture->completion.notify_all();
    {
        std::unique_lock lock(capture->completion_lock);
        // The predicate is tested under the lock before waiting, so a worker that finished earlier
        // is not missed. Finished does not mean that the thread has exited, so the join still
        // follows before the state is read.
        ASSERT_TRUE(capture->completion.wait_for(lock, std::chrono::seconds(5), [&] { return capture->finished; }));
    }
    EXPECT_EQ(capture->worker_handle->join(), NamedThread::Outcome::Finished);

    EXPECT_TRUE(capture->state.stopped);
    EXPECT_FALSE(capture->state.transport_attached);
    EXPECT_EQ(capture->state.segment_count, 1u);
    // A reader ended by the stop leaves no limitation behind, unlike one the kernel refused.
    EXPECT_TRUE(capture->state.limitations.empty());
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back().evidence["status"], "stopped");
}

// The candidate search over a laid-down runtime state and configuration, the
// processes and port owners from doubles.
class CandidateSearchTest : public ts::StateMachine {
protected:
    void SetUp() override {
        std::filesystem::create_directories(drive_c() / "Pyrrox" / "binaries");
        std::ofstream(drive_c() / "Pyrrox" / "binaries" / "sing-box.exe") << "kernel";
        ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths().intent, ts::sample_intent(7)));
        ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(paths().snapshot, ts::sample_snapshot(7)));
        ts::write_text(dir() / "sing-box-config.json",
                       R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:22110"}},"outbounds":[)"
                       R"({"server":"node.example"}]})");
    }
    std::filesystem::path drive_c() const { return machine_.root() / "drive_c"; }

    CandidateProbes probes() {
        return {
            .data_folder = [this]() -> Result<platform::Path> { return dir(); },
            .kernel_binary = [this] { return binary; },
            .snapshot = [this](const std::vector<std::string>&) -> Result<kernel_process::CoreProcessSnapshot> {
                if (!snapshot_works) return fail("core process snapshot unavailable: x");
                kernel_process::CoreProcessSnapshot snapshot;
                for (std::uint32_t pid : running) {
                    // Both processes report the same image, so just the port check can tell them
                    // apart. The creation time is derived from the pid: 12 gives 1012.
                    snapshot.processes.push_back({pid, {"C:\\Pyrrox\\binaries\\sing-box.exe", 1000 + pid}});
                }
                return snapshot;
            },
            .confirm_api_owner = [this](std::uint32_t pid, std::uint16_t port) {
                // The port must be the one written in the configuration, which shows that the
                // search reads the endpoint from there.
                return port == 22110 && std::find(owners.begin(), owners.end(), pid) != owners.end();
            },
            .identity_current = [this](const CurrentCoreIdentity&) { return current; },
        };
    }

    platform::Path binary = drive_c() / "Pyrrox" / "binaries" / "sing-box.exe";
    std::vector<std::uint32_t> running{11, 12};
    std::vector<std::uint32_t> owners{12};
    bool snapshot_works = true;
    bool current = true;
};

TEST_F(CandidateSearchTest, OneConfirmedCurrentKernelOrTheReasonThereIsNone) {
    // Processes 11 and 12 are both running, but 12 alone owns the port and is therefore chosen.
    auto found = find_candidate_identity(probes());
    ASSERT_TRUE(found.identity) << found.reason;
    EXPECT_EQ(found.identity->process_id, 12u);
    EXPECT_EQ(found.identity->creation_time, 1012u);
    EXPECT_EQ(found.identity->node_endpoints, std::vector<std::string>{"node.example"});

    struct Case {
        const char* what;
        std::function<void()> change;
        std::string reason;
    } cases[] = {
        {"two kernels answer for the port", [this] { owners = {11, 12}; }, "kernel_live_api_owner_limited"},
        {"no owner", [this] { owners = {}; }, "kernel_live_api_owner_limited"},
        {"no longer current", [this] { current = false; }, "kernel_live_context_changed"},
        {"the snapshot fails", [this] { snapshot_works = false; }, "kernel_live_process_observation_limited"},
        {"another file name", [this] { binary = drive_c() / "Pyrrox" / "binaries" / "other.exe"; },
         "kernel_live_image_limited"},
        {"no installation", [this] { binary.clear(); }, "kernel_live_image_limited"},
        {"no connection meant to run",
         [this] {
             auto intent = ts::sample_intent(7);
             intent.desired_running = false;
             ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths().intent, intent));
         },
         "no_current_core"},
        {"no runtime state", [this] { std::filesystem::remove(paths().intent); }, "kernel_live_context_read_limited"},
        {"no control endpoint", [this] { ts::write_text(dir() / "sing-box-config.json", "{}"); },
         "kernel_live_config_limited"},
    };
    for (const auto& c : cases) {
        // Called again by hand to rewrite the kernel file, the state and the configuration,
        // because some cases delete or overwrite them. The members are not part of it and are
        // reset separately, so that each case starts from a setup in which the search succeeds.
        SetUp();
        binary = drive_c() / "Pyrrox" / "binaries" / "sing-box.exe";
        owners = {12};
        current = true;
        snapshot_works = true;
        c.change();
        auto search = find_candidate_identity(probes());
        EXPECT_FALSE(search.identity) << c.what;
        EXPECT_EQ(search.reason, c.reason) << c.what;
    }
}

}  // namespace live_capture_worker_test
}  // namespace pyrrox::diagnostic_kernel_capture
