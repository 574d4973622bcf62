// The collection of a report's exchange: the close-request handshake between
// this process (as the GUI producer) and a second observing process (as the
// runtime host) on a fake clock, a host not observed or not probed, the
// producer files it refuses and its limits, a producer no longer running,
// the scope and root it refuses, and the worker around it.
#include "services/program_routing/observer/exchange_collection.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "platform/process.h"
#include "services/program_routing/rules/api_owner.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/observer/routing_observer.h"
#include "support/background_process.h"
#include "support/build_paths.h"
#include "support/fake_time.h"
#include "services/program_routing/observer/exchange_files.h"
#include "support/manual_diagnostics_double.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::routing_observer {
namespace exchange_collection_test {

using namespace std::chrono_literals;

// The fraction is written .25. The same instant written .250 is rejected further down, so a start
// time has to match as text and not as a point in time.
const ObservationScope kScope{"report-9", "2026-02-01T08:00:00.25+00:00"};
// The id most tests collect with. producer_file() puts it into a file by default, so such a file
// acknowledges the request unless a test says otherwise.
constexpr const char* kRequest = "ffeeddccbbaa99887766554433221100";

using testing::slurp;
using testing::spill;

// Resolved at each call and not kept, since every test makes a temp machine of its own.
ExchangeRoot root() { return resolve_exchange_root().value(); }
platform::Path report_folder() { return report_exchange_directory(root().root, kScope); }

// A producer file as a well-behaved producer writes it, for this process.
json::Value producer_file(const std::string& instance, json::Value close_request_id = kRequest) {
    // The real identity of the running test process, so an unchanged file counts as current. Tests
    // get other outcomes by changing single members of the result.
    ProducerIdentity me = current_producer_identity(instance);
    json::Value observer = {{"acceptedEvents", 0},    {"droppedEvents", 0},        {"pendingEvents", 0},
                            {"observationLimited", false}, {"status", "waiting"}, {"events", json::Value::array()}};
    return json::Value{{"ackMeaning", "snapshot-watermark-only"},
                       {"closeRequestId", std::move(close_request_id)},
                       {"exportRevision", 4},
                       {"observer", observer},
                       {"ownerSnapshot", {{"expectedPid", 0}}},
                       {"producer", me.to_value()},
                       {"schema", "program-routing-exchange-v1"},
                       {"scope", {{"reportId", kScope.report_id}, {"startedAt", kScope.started_at}}}};
}

std::string instance_of(int n) {
    // Room for 32 hex digits and the terminating zero. Numbers come out in hex: instance_of(100)
    // ends in 64, instance_of(16) in 10.
    char text[33];
    std::snprintf(text, sizeof text, "%032x", n);
    return text;
}

// Name and content are passed separately, so a test can pair a file with a name that does not fit
// it. Some tests call this right after removing the folder and rely on spill to make it again.
void put_producer(const std::string& name, const json::Value& file) {
    spill(report_folder() / name, json::to_compact(file));
}

TEST(ExchangeCollection, AWellFormedCurrentProducerIsCollected) {
    testing::TempMachine machine;
    put_producer("producer-" + instance_of(1) + ".json", producer_file(instance_of(1)));
    // One pass over the folder without any waiting; no close request has been written here, the id
    // is simply passed in.
    auto pass = read_exchange_sources(root(), kScope, kRequest);
    EXPECT_EQ(pass.rejected_files, 0u);
    ASSERT_EQ(pass.sources.size(), 1u);
    const json::Value& source = pass.sources[0];
    EXPECT_EQ(source["status"], "collected") << source.dump();
    EXPECT_EQ(source["sourceState"], "current");
    EXPECT_EQ(source["closeAcknowledged"], true);
    EXPECT_EQ(source["terminalUnknown"], false);
    EXPECT_EQ(source["producerPid"], platform::current_process_id());
    EXPECT_EQ(source["exportRevision"], 4u);
    // Holds the pids of producers that are current and have acknowledged.
    EXPECT_EQ(pass.acknowledged, (std::set<std::uint32_t>{platform::current_process_id()}));
    // Another collection's request id: read, not acknowledged.
    auto other = read_exchange_sources(root(), kScope, "00000000000000000000000000000000");
    ASSERT_EQ(other.sources.size(), 1u);
    EXPECT_EQ(other.sources[0]["closeAcknowledged"], false);
    // Nothing but the id passed in differs from the first pass, so the missing acknowledgement
    // alone turns "collected" into "limited".
    EXPECT_EQ(other.sources[0]["status"], "limited");
    EXPECT_TRUE(other.acknowledged.empty());
}

TEST(ExchangeCollection, AProducerNoLongerRunningIsHistorical) {
    testing::TempMachine machine;
    // A process that has ended, and this process with another creation time.
    std::uint32_t ended_pid = 0;
    {
        testing::BackgroundProcess ended("/bin/true", {}, {}, "/", "", "");
        ended_pid = static_cast<std::uint32_t>(ended.pid());
        // Waited for, so the process has ended before its pid goes into a file.
        ASSERT_EQ(ended.wait(), 0);
    }
    json::Value gone = producer_file(instance_of(1));
    // Only the pid is replaced; the other members still describe this process.
    gone["producer"]["pid"] = ended_pid;
    put_producer("producer-" + instance_of(1) + ".json", gone);
    json::Value replaced = producer_file(instance_of(2));
    // The pid is running, but a process with that pid and another creation time is a different
    // one, as after a pid has been used again.
    replaced["producer"]["creationTime"] = replaced["producer"]["creationTime"].get<std::uint64_t>() + 1;
    put_producer("producer-" + instance_of(2) + ".json", replaced);
    json::Value other_image = producer_file(instance_of(3));
    // Pid and creation time are right here, so the image hash alone has to make the producer
    // historical.
    other_image["producer"]["imageHash"] = std::string(64, 'a');
    put_producer("producer-" + instance_of(3) + ".json", other_image);

    auto pass = read_exchange_sources(root(), kScope, kRequest);
    EXPECT_EQ(pass.rejected_files, 0u);
    ASSERT_EQ(pass.sources.size(), 3u);
    for (const json::Value& source : pass.sources) {
        SCOPED_TRACE(source["producerInstance"].get<std::string>());
        EXPECT_EQ(source["sourceState"], "historical");
        EXPECT_EQ(source["currentIdentityConfirmed"], false);
        // The file does carry the request's id and that is reported, yet the source stays limited,
        // because nobody can confirm who wrote it.
        EXPECT_EQ(source["closeAcknowledged"], true);
        EXPECT_EQ(source["terminalUnknown"], true);
        EXPECT_EQ(source["status"], "limited");
    }
    // Historical producers are left out of this set even though their files acknowledge. Otherwise
    // an old file could stand in for a producer that is still expected.
    EXPECT_TRUE(pass.acknowledged.empty());
}

TEST(ExchangeCollection, ProducerFilesItRejects) {
    testing::TempMachine machine;
    // Number 100 keeps clear of the counter below, which ends at 14, so the good file never shares
    // a name with a rejected one.
    const std::string good = instance_of(100);
    put_producer("producer-" + good + ".json", producer_file(good));
    const std::string upper = "ABCDEF0123456789ABCDEF0123456789";
    int n = 0;
    // Makes a valid file under its matching name and applies one change, so a rejection can only
    // come from that change.
    auto with = [&](auto change) {
        const std::string instance = instance_of(++n);
        json::Value file = producer_file(instance);
        change(file);
        return std::pair{"producer-" + instance + ".json", json::to_compact(file)};
    };
    // The first three names do not carry 32 lowercase hex digits: upper case, four digits, the
    // letter g. The others have a good name and bad content, such as pid 4294967296, which is 2^32
    // and one more than 32 bits hold, an instance that differs from the name, or JSON that breaks
    // off.
    std::vector<std::pair<std::string, std::string>> rejected = {
        {"producer-" + upper + ".json", json::to_compact(producer_file("abcdef0123456789abcdef0123456789"))},
        {"producer-0123.json", json::to_compact(producer_file("0123"))},
        {"producer-" + std::string(32, 'g') + ".json", json::to_compact(producer_file(std::string(32, 'g')))},
        with([](json::Value& f) { f["schema"] = "program-routing-exchange-v2"; }),
        with([](json::Value& f) { f["scope"]["startedAt"] = "2026-02-01T08:00:00.250+00:00"; }),
        with([](json::Value& f) { f["scope"] = json::Value::array({kScope.report_id}); }),
        with([](json::Value& f) { f["producer"]["pid"] = 0; }),
        with([](json::Value& f) { f["producer"]["pid"] = 4294967296ULL; }),
        with([](json::Value& f) { f["producer"]["imageHash"] = std::string(63, 'a'); }),
        with([](json::Value& f) { f["producer"]["imageHash"] = std::string(64, 'z'); }),
        with([](json::Value& f) { f["producer"].erase("creationTime"); }),
        with([](json::Value& f) { f["observer"] = json::Value::array(); }),
        with([](json::Value& f) { f["exportRevision"] = -1; }),
        with([](json::Value& f) { f.erase("schema"); }),
        with([](json::Value& f) { f["producer"]["instance"] = instance_of(500); }),
        {"producer-" + instance_of(++n) + ".json", "{\"schema\":"},
    };
    // 262,145 bytes: a valid file padded with a member of its own.
    {
        const std::string instance = instance_of(++n);
        json::Value file = producer_file(instance);
        file["pad"] = "";
        // Measured with an empty pad, so the member's own name and quotes are already counted.
        // Each x then adds exactly one byte, as it needs no escaping.
        const std::size_t size = json::to_compact(file).size();
        file["pad"] = std::string(262145 - size, 'x');
        rejected.emplace_back("producer-" + instance + ".json", json::to_compact(file));
        ASSERT_EQ(rejected.back().second.size(), 262145u);
    }
    // Only 16 candidates are read in a pass: check the rejections in batches.
    std::size_t total_rejected = 0;
    // 17 files in steps of 10 make batches of 10 and 7. With the good file that is 11 and 8
    // candidates, both under the limit of 16.
    for (std::size_t at = 0; at < rejected.size(); at += 10) {
        // Cleared for each batch, or the files of the first would be counted again in the second
        // and push the folder over the limit.
        std::filesystem::remove_all(report_folder());
        put_producer("producer-" + good + ".json", producer_file(good));
        for (std::size_t i = at; i < std::min(rejected.size(), at + 10); ++i) {
            spill(report_folder() / rejected[i].first, rejected[i].second);
        }
        auto pass = read_exchange_sources(root(), kScope, kRequest);
        EXPECT_FALSE(pass.file_limit_reached);
        // Exactly one source also means that no bad file of the batch got through.
        EXPECT_EQ(pass.sources.size(), 1u) << "the good file is still used";
        total_rejected += pass.rejected_files;
    }
    // With one source per batch and a total equal to the list's length, each bad file was counted
    // as rejected once and none was silently skipped.
    EXPECT_EQ(total_rejected, rejected.size());

    // A link in place of a file, and a folder of a producer's name.
    std::filesystem::remove_all(report_folder());
    put_producer("producer-" + good + ".json", producer_file(good));
    const auto outside = machine.root() / "outside.json";
    spill(outside, json::to_compact(producer_file(instance_of(700))));
    // The target is a valid file whose instance fits the link's name, so being a link is the only
    // reason to refuse it.
    std::filesystem::create_symlink(outside, report_folder() / ("producer-" + instance_of(700) + ".json"));
    std::filesystem::create_directories(report_folder() / ("producer-" + instance_of(701) + ".json"));
    // Exactly 262,144 bytes is read.
    {
        json::Value file = producer_file(instance_of(702));
        file["pad"] = "";
        const std::size_t size = json::to_compact(file).size();
        // One byte less than the rejected file above: together they fix the limit at 262,144
        // bytes, with that size still allowed.
        file["pad"] = std::string(262144 - size, 'x');
        put_producer("producer-" + instance_of(702) + ".json", file);
    }
    auto pass = read_exchange_sources(root(), kScope, kRequest);
    // The link and the folder. The two sources are the good file and the one of exactly the
    // largest size.
    EXPECT_EQ(pass.rejected_files, 2u);
    EXPECT_EQ(pass.sources.size(), 2u);
}

TEST(ExchangeCollection, LimitsOfOnePass) {
    testing::TempMachine machine;
    // Names that are no candidates are skipped without counting.
    for (const char* name : {"close-request.json", "notes.txt", "producer-x.json.tmp", "Producer-a.json"}) {
        // The last of these differs from a producer's name only by its capital P, so the prefix is
        // matched by case.
        spill(report_folder() / name, "{}");
    }
    // With the four other names the folder now holds 20 entries, but only these 16 count towards
    // the limit on candidates.
    for (int i = 0; i < 16; ++i) put_producer("producer-" + instance_of(i) + ".json", producer_file(instance_of(i)));
    auto pass = read_exchange_sources(root(), kScope, kRequest);
    EXPECT_FALSE(pass.file_limit_reached);
    EXPECT_EQ(pass.rejected_files, 0u);
    EXPECT_EQ(pass.sources.size(), 16u);

    put_producer("producer-" + instance_of(16) + ".json", producer_file(instance_of(16)));
    pass = read_exchange_sources(root(), kScope, kRequest);
    EXPECT_TRUE(pass.file_limit_reached) << "the 17th candidate";
    // The pass keeps the 16 it has read and reports the limit; it does not give up the whole
    // result.
    EXPECT_EQ(pass.sources.size(), 16u);

    // 64 entries are listed; the 65th ends the listing.
    std::filesystem::remove_all(report_folder());
    // 63 files that are no candidates and one producer make 64 entries. This limit counts every
    // entry, whatever its name.
    for (int i = 0; i < 63; ++i) spill(report_folder() / ("other-" + std::to_string(i)), "");
    put_producer("producer-" + instance_of(1) + ".json", producer_file(instance_of(1)));
    pass = read_exchange_sources(root(), kScope, kRequest);
    EXPECT_FALSE(pass.file_limit_reached);
    EXPECT_EQ(pass.sources.size(), 1u);
    spill(report_folder() / "other-63", "");
    pass = read_exchange_sources(root(), kScope, kRequest);
    // Only the flag is checked, since a folder is listed in no set order and the producer's file
    // may be the entry left out.
    EXPECT_TRUE(pass.file_limit_reached) << "the 65th entry";
}

TEST(ExchangeCollection, ScopesAndRootsItRefuses) {
    testing::TempMachine machine;
    ExchangeCollectionOps ops;
    ops.probe_runtime_host = [] { return Result<std::optional<std::uint32_t>>(std::optional<std::uint32_t>{}); };
    // A separator inside the report id, an id of 161 characters, and a start that is no timestamp.
    // Each is refused before the id is used to build a path.
    for (const ObservationScope& scope :
         {ObservationScope{"report/9", kScope.started_at}, ObservationScope{std::string(161, 'r'), kScope.started_at},
          ObservationScope{"report-9", "yesterday"}}) {
        auto summary = collect_program_routing_exchange(scope, ops);
        // The whole summary is compared, so nothing but the reason may vary.
        EXPECT_EQ(summary, build_limited_exchange_summary("invalid-report-binding"));
    }
    // Not even the root folder was made, which the link below needs: it could not be created over
    // an existing folder.
    EXPECT_FALSE(std::filesystem::exists(root().root)) << "no close request written";

    const auto elsewhere = machine.root() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(root().root.parent_path());
    // The link leads to an existing, writable folder, so the collection could write there if it
    // followed the link.
    std::filesystem::create_directory_symlink(elsewhere, root().root);
    EXPECT_EQ(collect_program_routing_exchange(kScope, ops), build_limited_exchange_summary("exchange-root-unavailable"));
    // Nothing was written through the link.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

    // Compared in full, with both explanatory texts, so a change of wording or an added member has
    // to be made here as well.
    const json::Value limited = build_limited_exchange_summary("previous-collection-pending");
    EXPECT_EQ(limited, (json::Value{{"ackMeaning", "snapshot-watermark-only; no writer drain or routing completion promise"},
                                    {"counterScope", "producer-process-lifetime; unbound losses are unattributed"},
                                    {"observationLimited", true},
                                    {"reason", "previous-collection-pending"},
                                    {"schema", "program-routing-exchange-v1"},
                                    {"sources", json::Value::array()},
                                    {"status", "limited"},
                                    {"terminalUnknown", true}}));
}

TEST(ExchangeCollection, TheWorkerSendsClearsTheFlagAndContainsFailures) {
    testing::TempMachine machine;
    ExchangeCollectionOps ops;
    ops.probe_runtime_host = [] { return Result<std::optional<std::uint32_t>>(std::optional<std::uint32_t>{}); };
    testing::FakeTime time;
    ops.clock = &time;
    ops.sleeper = &time;

    // Set by hand, as the worker is called directly. Clearing it is the worker's task on every way
    // out.
    exchange_collection_flag().store(1);
    auto [sender, receiver] = one_answer_channel<json::Value>();
    // Without random bytes there is no request id, so the collection fails early. The worker must
    // still answer, with a limited summary, or its receiver would get no result.
    ops.random = [](std::size_t) -> Result<std::string> { return fail("entropy unavailable"); };
    run_exchange_collection_worker(kScope, std::move(sender), ops);
    EXPECT_EQ(receiver.receive(), build_limited_exchange_summary("collection-worker-limited"));
    EXPECT_EQ(exchange_collection_flag().load(), 0);

    // A receiver that gave up: the summary is dropped, the flag still cleared.
    exchange_collection_flag().store(1);
    // With no function set, the collection gets its request id by its default means, and this run
    // goes through.
    ops.random = {};
    {
        // The receiver is moved into a local and destroyed at once, so the send in the worker has
        // nobody to take it.
        auto [late_sender, gone] = one_answer_channel<json::Value>();
        { auto dropped = std::move(gone); }
        run_exchange_collection_worker(kScope, std::move(late_sender), ops);
    }
    EXPECT_EQ(exchange_collection_flag().load(), 0);
    // Shows that the second run really collected, and that the flag was not cleared merely because
    // the work was skipped.
    EXPECT_TRUE(std::filesystem::exists(report_folder() / "close-request.json"));
}

// This process as the GUI producer: its observer and exchange thread run for
// the test, bound to `kScope` through the double.
class GuiProducer {
public:
    GuiProducer() {
        // The report is filled in before any thread starts, so the threads find it active from
        // their first look.
        session_->state.report_id = kScope.report_id;
        session_->state.started_at = kScope.started_at;
        session_->state.active = true;
        auto receiver = program_routing::open_routing_observation_queue();
        // The queue can be opened once per process, so a second GuiProducer in one process stops
        // here with a clear message.
        if (!receiver) throw std::logic_error("the observation queue was opened before");
        observer_ = std::jthread([r = std::move(*receiver)](std::stop_token stop) mutable {
            run_routing_observer(std::move(r), stop);
        });
        (void)program_routing::observe_api_port_owner(1, 9);
        ExchangeThreadSeams seams;
        seams.stop = stop_.get_token();
        // Replaces the way the thread is started, so the exchange loop lands in exchange_ and is
        // joined with this object.
        seams.start_thread = [this](std::string, std::function<void()> body) -> Result<void> {
            exchange_ = std::jthread(std::move(body));
            return {};
        };
        spawn_observation_exchange_threads(seams);
    }
    // The exchange body takes no stop token of its own and only sees the one from stop_. It has to
    // be told here, before the members go and the destructor of exchange_ waits for it.
    ~GuiProducer() { stop_.request_stop(); }

private:
    // Declared first, so it goes last: both threads are joined before the report they look at is
    // taken away.
    testing::ManualDiagnosticsDoubleScope session_;
    std::stop_source stop_;
    std::jthread observer_;
    std::jthread exchange_;
};

// The producer files of the report, by name.
std::map<std::string, json::Value> producer_files() {
    std::map<std::string, json::Value> out;
    // With the error code, a folder that does not exist yet gives an empty map and not an
    // exception, so callers can poll from the start.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(report_folder(), ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("producer-")) continue;
        // A file that does not parse is left out for this look; callers that poll see it on the
        // next one.
        if (auto value = json::parse(slurp(entry.path()))) out[name] = std::move(value).value();
    }
    return out;
}

// Whether every producer file of `pids` acknowledges the close request now in the folder.
bool acknowledged_by(const std::set<std::uint32_t>& pids) {
    // The request is read anew each time, because every collection writes its own id. No request,
    // or one that cannot be read yet, counts as not acknowledged.
    auto request = json::parse(slurp(report_folder() / "close-request.json"));
    if (!request) return false;
    std::set<std::uint32_t> seen;
    for (const auto& [name, file] : producer_files()) {
        if (file["closeRequestId"] == (*request)["requestId"]) seen.insert(file["producer"]["pid"].get<std::uint32_t>());
    }
    // Asks whether all of `pids` are among those seen, so further producers do no harm.
    // std::includes needs sorted ranges, which sets are.
    return std::includes(seen.begin(), seen.end(), pids.begin(), pids.end());
}

// The order of the members is the order of the start: the machine, this process as a producer,
// then the second process in the same machine's environment, so that both use one exchange root.
struct TwoProducers {
    testing::TempMachine machine;
    GuiProducer gui;
    testing::PipedProcess host{testing::helper_executable("exchange_producer_probe"),
                               {kScope.report_id, kScope.started_at}, machine.environment()};
    // The probe's first line of output is its pid; reading it also waits until the probe has
    // started.
    std::uint32_t host_pid = static_cast<std::uint32_t>(std::stoul(host.read_line()));
    std::uint32_t own_pid = platform::current_process_id();

    // Both producers have written at least twice.
    bool both_exporting() {
        return testing::wait_until([&] {
            std::set<std::uint32_t> pids;
            for (const auto& [name, file] : producer_files()) {
                // A revision of 2 or more means a file has been rewritten since it first appeared,
                // so the writer is running and not just started.
                if (file["exportRevision"].get<std::uint64_t>() >= 2) pids.insert(file["producer"]["pid"].get<std::uint32_t>());
            }
            // The sets must be equal, so a file from a third process would make this fail.
            return pids == std::set<std::uint32_t>{own_pid, host_pid};
        });
    }
};

// A fake clock whose every sleep also lets real time pass until `ready` (or 10 s).
void sleep_until_ready(testing::FakeTime& time, std::function<bool()> ready) {
    // The fake clock moves at once, but the producers are real threads that need real time to see
    // the request. Each sleep of the collection therefore waits for them. A wait that runs out is
    // not reported here; it shows as a missing acknowledgement in the summary.
    time.on_sleep = [ready = std::move(ready)](std::chrono::nanoseconds) { testing::wait_until(ready, 10s); };
}

TEST(ExchangeHandshake, TwoProcessesWriteTheirOwnFilesAndBothAcknowledgeEarly) {
    TwoProducers p;
    ASSERT_TRUE(p.both_exporting()) << "both producers export into one report folder";
    auto before = producer_files();
    ASSERT_EQ(before.size(), 2u);
    for (const auto& [name, file] : before) {
        EXPECT_EQ(name, "producer-" + file["producer"]["instance"].get<std::string>() + ".json");
        // One read, so a rewrite since the listing cannot tell the forms apart.
        const std::string text = slurp(report_folder() / name);
        auto read = json::parse(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(json::to_compact(*read), text) << "compact, keys in byte order";
    }
    // Each keeps rewriting its own file only.
    ASSERT_TRUE(testing::wait_until([&] {
        auto now = producer_files();
        if (now.size() != 2) return false;
        for (const auto& [name, file] : now) {
            // The same name must still carry the same producer, and a higher revision: neither
            // process writes into the other's file or starts a new one.
            if (!before.contains(name) || file["producer"] != before[name]["producer"] ||
                file["exportRevision"].get<std::uint64_t>() <= before[name]["exportRevision"].get<std::uint64_t>()) {
                return false;
            }
        }
        return true;
    }));

    testing::FakeTime time;
    sleep_until_ready(time, [&] { return acknowledged_by({p.own_pid, p.host_pid}); });
    ExchangeCollectionOps ops;
    // Naming the host's pid makes it an expected source, so the collection waits for both
    // processes.
    ops.probe_runtime_host = [&] { return Result<std::optional<std::uint32_t>>(std::optional{p.host_pid}); };
    ops.clock = &time;
    ops.sleeper = &time;
    auto summary = collect_program_routing_exchange(kScope, ops);
    // Fake time, so the figure does not depend on the machine's speed. 480 ms is the whole wait,
    // which the next test reaches.
    EXPECT_LT(time.elapsed(), 480ms) << "ended before the deadline";
    EXPECT_EQ(summary["status"], "collected") << summary.dump(2);
    EXPECT_EQ(summary["runtimeHostExpectation"], "identified");
    EXPECT_EQ(summary["missingExpectedSources"], json::Value::array());
    EXPECT_EQ(summary["rejectedFiles"], 0u);
    ASSERT_EQ(summary["sources"].size(), 2u);
    std::set<std::uint32_t> pids;
    for (const json::Value& source : summary["sources"]) {
        pids.insert(source["producerPid"].get<std::uint32_t>());
        EXPECT_EQ(source["status"], "collected") << source.dump(2);
        EXPECT_EQ(source["sourceState"], "current");
    }
    EXPECT_EQ(pids, (std::set<std::uint32_t>{p.own_pid, p.host_pid}));
    // The close request as the collection wrote it: pretty, scope first, a final line feed.
    const std::string request = slurp(report_folder() / "close-request.json");
    // Shows that the scope stands first, unlike the producer files, whose keys are in byte order.
    EXPECT_TRUE(request.starts_with("{\n  \"scope\": {\n    \"reportId\": \"report-9\",")) << request;
    EXPECT_TRUE(request.ends_with("\"\n}\n")) << request;
    EXPECT_EQ(p.host.finish(), 0);
}

TEST(ExchangeHandshake, AHostNotObservedWaitsTheWholeTimeAndStaysLimited) {
    TwoProducers p;
    ASSERT_TRUE(p.both_exporting());
    testing::FakeTime time;
    // Waits for this process only. The host may or may not have acknowledged by then, and the
    // checks below leave that open.
    sleep_until_ready(time, [&] { return acknowledged_by({p.own_pid}); });
    ExchangeCollectionOps ops;
    ops.probe_runtime_host = [] { return Result<std::optional<std::uint32_t>>(std::optional<std::uint32_t>{}); };
    ops.clock = &time;
    ops.sleeper = &time;
    auto summary = collect_program_routing_exchange(kScope, ops);
    // Even with the GUI's acknowledgement in hand the wait is not cut short, since an unseen host
    // might still write.
    EXPECT_EQ(time.elapsed(), 480ms);
    EXPECT_EQ(summary["runtimeHostExpectation"], "not-observed");
    EXPECT_EQ(summary["status"], "limited");
    // Only sources known by pid can be missing; a host that was not observed is not listed.
    EXPECT_EQ(summary["missingExpectedSources"], json::Value::array()) << "the GUI acknowledged";
    bool gui_collected = false;
    for (const json::Value& source : summary["sources"]) {
        // Picked by pid, because the host's file lies in the same folder and may be among the
        // sources.
        if (source["producerPid"] == p.own_pid) gui_collected = source["status"] == "collected";
    }
    EXPECT_TRUE(gui_collected) << summary.dump(2);

    // A failing probe.
    testing::FakeTime again;
    ops.probe_runtime_host = [] { return Result<std::optional<std::uint32_t>>(fail("owner mutex unreadable")); };
    ops.clock = &again;
    ops.sleeper = &again;
    summary = collect_program_routing_exchange(kScope, ops);
    EXPECT_EQ(summary["runtimeHostExpectation"], "observation-limited");
    EXPECT_EQ(summary["status"], "limited");
    EXPECT_EQ(p.host.finish(), 0);
}

TEST(ExchangeHandshake, NoProducerFilesYet) {
    testing::TempMachine machine;
    testing::FakeTime time;
    ExchangeCollectionOps ops;
    // A pid given by the probe alone; no such producer writes a file in this test.
    ops.probe_runtime_host = [] { return Result<std::optional<std::uint32_t>>(std::optional<std::uint32_t>{4242}); };
    ops.clock = &time;
    ops.sleeper = &time;
    auto summary = collect_program_routing_exchange(kScope, ops);
    EXPECT_EQ(time.elapsed(), 480ms);
    // With pauses of at most 100 ms, the 480 ms take at least five looks at the folder.
    for (auto pause : time.sleeps()) EXPECT_LE(pause, 100ms);
    EXPECT_EQ(summary["sources"], json::Value::array());
    EXPECT_EQ(summary["rejectedFiles"], 0u);
    EXPECT_EQ(summary["status"], "limited");
    // This process is expected as the GUI even though it exports nothing here. Both come back as
    // unknown, the GUI before the host.
    EXPECT_EQ(summary["missingExpectedSources"],
              (json::Value{{{"producerPid", platform::current_process_id()}, {"role", "gui"}, {"status", "unknown"}},
                           {{"producerPid", 4242}, {"role", "runtime-host"}, {"status", "unknown"}}}));
    std::vector<std::string> keys;
    for (const auto& [key, value] : summary.items()) keys.push_back(key);
    // The exact list of members, so one that is added, dropped or renamed fails the test.
    EXPECT_EQ(keys, (std::vector<std::string>{"ackMeaning", "counterScope", "fileLimitReached", "futureTailUnknown",
                                              "maxFileBytes", "maxFiles", "missingExpectedSources",
                                              "observationLimited", "rejectedFiles", "runtimeHostExpectation",
                                              "schema", "sources", "status", "terminalUnknown"}));
}

}  // namespace exchange_collection_test
}  // namespace pyrrox::routing_observer
