// The exchange writer in this process: where its root is (never from the
// environment, never through a link), the producer file of a bound report
// (key order, identity, growing revision, nothing without a report), the
// close requests it accepts, a refused write counted into the next file, and
// a thread start whose random source fails.
#include "services/program_routing/observer/observation_exchange.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/app_paths.h"
#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/sim/faults.h"
#include "services/program_routing/observer/routing_observer.h"
#include "services/program_routing/observer/exchange_files.h"
#include "services/program_routing/observer/observation_projection.h"
#include "support/manual_diagnostics_double.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::routing_observer {
namespace exchange_writer_test {

// The instance becomes part of the producer file's name through producer_file_name and must come
// back unchanged as producer.instance, so the tests build their exchange and their expected path
// from this one constant.
constexpr const char* kInstance = "0123456789abcdef0123456789abcdef";
// The close-request test repeats this id and start as JSON text; change both together, or its
// accepted cases turn into requests for another report.
const ObservationScope kScope{"report-7", "2026-01-05T10:20:30+00:00"};

using testing::slurp;
using testing::spill;

// A machine with a bound report. The machine is declared first, so it outlives the session double
// on destruction.
struct Bound {
    testing::TempMachine machine;
    testing::ManualDiagnosticsDoubleScope session;
    Bound() {
        session->state.report_id = kScope.report_id;
        session->state.started_at = kScope.started_at;
        session->state.active = true;
        // The refresh comes after the three state fields are set; run earlier, it would run
        // against a session that does not yet name the report.
        refresh_report_scope();
    }
    // Resolves the root on each call and takes the value unchecked, so a root that cannot be
    // resolved breaks the test here rather than in an expectation.
    platform::Path folder() const {
        return report_exchange_directory(resolve_exchange_root().value().root, kScope);
    }
    platform::Path producer_file() const { return folder() / producer_file_name(kInstance); }
    // Reads the disk afresh each time, so a test sees what a cycle really left there. A missing
    // file slurps as empty text, which is why the first test of the file checks for emptiness
    // before parsing.
    json::Value producer() const { return json::parse(slurp(producer_file())).value(); }
};

TEST(ObservationExchange, RootIsTheCommonClientFolderWhateverTheEnvironmentSays) {
    testing::TempMachine machine;
    ::setenv("PROGRAMDATA", (machine.root() / "elsewhere").c_str(), 1);
    // The variable is set just around this call and removed before the first ASSERT, because a
    // failed ASSERT returns from the test and would leave it set for later ones.
    auto root = resolve_exchange_root();
    ::unsetenv("PROGRAMDATA");
    ASSERT_TRUE(root) << root.error();
    const auto common = platform::known_folder_path(platform::KnownFolder::ProgramData).value();
    EXPECT_EQ(root->root, common / "pyrrox-desktop" / "manual-routing-observers");
    EXPECT_EQ(root->base, common);
    EXPECT_EQ(app_paths::manual_diagnostics_marker_fallback_path(),
              common / "pyrrox-desktop" / "manual-diagnostics-active.json");
    // The marker has two places: the fallback shares the common folder with the exchange root,
    // while the preferred path lies in the user's roaming folder.
    auto marker = app_paths::manual_diagnostics_marker_path();
    ASSERT_TRUE(marker) << marker.error();
    EXPECT_EQ(*marker, machine.roaming_app_data() / "pyrrox-desktop" / "manual-diagnostics-active.json");
}

TEST(ObservationExchange, NothingIsWrittenWithoutABoundReport) {
    testing::TempMachine machine;
    DiagnosticExchange exchange(current_producer_identity(kInstance));
    exchange.run_cycle();
    exchange.run_cycle();
    // Without a report a cycle ends before it takes a revision, so idle cycles neither advance the
    // number nor count as failures, and not even the root folder is created.
    EXPECT_EQ(exchange.export_revision(), 0u);
    EXPECT_EQ(exchange.write_failures(), 0u);
    EXPECT_FALSE(std::filesystem::exists(resolve_exchange_root().value().root));
}

TEST(ObservationExchange, TheProducerFileOfABoundReport) {
    Bound bound;
    DiagnosticExchange exchange(current_producer_identity(kInstance));
    exchange.run_cycle();
    // Keeps the raw bytes, since the check for compact output compares them with the parsed value
    // written out again.
    const std::string first = slurp(bound.producer_file());
    ASSERT_FALSE(first.empty());
    auto file = json::parse(first).value();
    // Compact, keys in byte order, no final line feed.
    EXPECT_EQ(json::to_compact(file), first);
    std::vector<std::string> keys;
    for (const auto& [key, value] : file.items()) keys.push_back(key);
    // Compares the whole key list, so a key added to or dropped from the producer file fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"ackMeaning", "closeRequestId", "exportRevision", "observer",
                                              "ownerSnapshot", "producer", "schema", "scope"}));
    EXPECT_EQ(file["ackMeaning"], "snapshot-watermark-only");
    // With no close request the key is still present and holds null.
    EXPECT_TRUE(file["closeRequestId"].is_null());
    EXPECT_EQ(file["exportRevision"], 1u);
    EXPECT_EQ(file["schema"], "program-routing-exchange-v1");
    EXPECT_EQ(file["scope"], (json::Value{{"reportId", kScope.report_id}, {"startedAt", kScope.started_at}}));
    EXPECT_EQ(file["producer"]["instance"], kInstance);
    EXPECT_EQ(file["producer"]["pid"], platform::current_process_id());
    // A pid can be reused after its process ends; the creation time tells two such processes
    // apart, so zero would make the identity ambiguous.
    EXPECT_NE(file["producer"]["creationTime"], 0u);
    EXPECT_EQ(file["producer"]["imageHash"].get<std::string>().size(), 64u);
    EXPECT_EQ(file["observer"]["exchangeWriteFailures"], 0u);
    EXPECT_EQ(file["observer"]["writerStarted"], false) << "this process never opened its queue";
    EXPECT_EQ(file["ownerSnapshot"]["snapshotKnown"], false) << "no owner check ran";

    exchange.run_cycle();
    EXPECT_EQ(bound.producer()["exportRevision"], 2u);
    EXPECT_EQ(exchange.write_failures(), 0u);
}

TEST(ObservationExchange, TheImageHashIsOfThePathAsReportedLowerCased) {
    EXPECT_EQ(hash_image_path_lowercase("C:\\Program Files\\Pyrrox\\PYRROX.EXE"),
              hash_image_path_lowercase("c:\\program files\\pyrrox\\pyrrox.exe"));
    // The letter outside ASCII must be lowered too: a byte-wise ASCII lowering would leave Ä as it
    // is and give two hashes.
    EXPECT_EQ(hash_image_path_lowercase("C:\\Ä\\App.exe"), hash_image_path_lowercase("c:\\ä\\app.exe"));
    // Both spellings can name the same file, yet the text is hashed with its prefix, so they
    // differ.
    EXPECT_NE(hash_image_path_lowercase("C:\\Apps\\app.exe"), hash_image_path_lowercase("\\\\?\\C:\\Apps\\app.exe"))
        << "nothing normalised";
}

TEST(ObservationExchange, CloseRequestsItAccepts) {
    Bound bound;
    const std::string id = "00112233445566778899aabbccddeeff";
    const std::string upper = "00112233445566778899AABBCCDDEEFF";
    const std::string scope = R"({"reportId":"report-7","startedAt":"2026-01-05T10:20:30+00:00"})";
    // A request of exactly `size` bytes, padded with a member of its own.
    auto padded = [&](std::size_t size) {
        // The id stands before the padding, so an oversized request fails for its size and not for
        // a missing id.
        const std::string head = R"({"scope":)" + scope + R"(,"requestId":")" + id + R"(","pad":")";
        // The 2 is the closing quote and brace. The head has 127 bytes, so 4,096 takes 3,967
        // letters and 4,097 one more. A size below 129 would wrap the unsigned subtraction.
        return head + std::string(size - head.size() - 2, 'x') + "\"}";
    };
    struct Case {
        const char* what;
        std::string text;
        json::Value expected;
    };
    // The order matters a little: accepted and rejected texts alternate against one exchange, so a
    // rejected request must bring closeRequestId back to null. An exchange that kept the last
    // accepted id would fail at the three-element array.
    const std::vector<Case> cases = {
        {"the object form", R"({"scope":)" + scope + R"(,"requestId":")" + id + R"("})", id},
        {"pretty, other members ignored", "{\n  \"scope\": " + scope + ",\n  \"x\": 1,\n  \"requestId\": \"" + id + "\"\n}\n",
         id},
        {"upper-case digits copied unchanged", R"({"scope":)" + scope + R"(,"requestId":")" + upper + R"("})", upper},
        {"the two-element array", "[" + scope + R"(,")" + id + R"("])", id},
        {"three elements", "[" + scope + R"(,")" + id + R"(",1])", nullptr},
        {"another start", R"({"scope":{"reportId":"report-7","startedAt":"2026-01-05T10:20:31+00:00"},"requestId":")" +
                              id + R"("})",
         nullptr},
        {"a hyphenated id", R"({"scope":)" + scope + R"(,"requestId":"00112233-4455-6677-8899-aabbccddeeff"})", nullptr},
        {"an id that is no string", R"({"scope":)" + scope + R"(,"requestId":5})", nullptr},
        {"no requestId", R"({"scope":)" + scope + "}", nullptr},
        {"not JSON", "scope", nullptr},
        {"4,096 bytes", padded(4096), id},
        {"4,097 bytes", padded(4097), nullptr},
    };
    DiagnosticExchange exchange(current_producer_identity(kInstance));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The request is replaced before the cycle runs, because the cycle reads it and writes the
        // answer into the producer file.
        spill(bound.folder() / "close-request.json", c.text);
        exchange.run_cycle();
        EXPECT_EQ(bound.producer()["closeRequestId"], c.expected);
    }
}

TEST(ObservationExchange, ARefusedWriteIsCountedIntoTheNextFile) {
    Bound bound;
    DiagnosticExchange exchange(current_producer_identity(kInstance));
    // A first good cycle leaves a file on disk, so the refused replacement has older content to
    // preserve.
    exchange.run_cycle();
    ASSERT_EQ(bound.producer()["exportRevision"], 1u);
    // The fault hits one move onto the producer file and is then spent: revision 1 is written, 2
    // is lost, and 3 goes through carrying a failure count of 1.
    testing::inject_fault(
        testing::fault("MoveFileExW", platform::sim::FaultKind::Fail, 5, bound.producer_file().string()).next(1));
    exchange.run_cycle();
    EXPECT_EQ(exchange.write_failures(), 1u);
    EXPECT_EQ(bound.producer()["exportRevision"], 1u) << "the file keeps what it had";
    exchange.run_cycle();
    auto file = bound.producer();
    EXPECT_EQ(file["exportRevision"], 3u) << "the failed cycle's revision was used up";
    EXPECT_EQ(file["observer"]["exchangeWriteFailures"], 1u);
    // The projection keeps the counter, so the collector sees a limited source.
    EXPECT_EQ(project_observation_report(file["observer"])["exchangeWriteFailures"], 1u);
}

TEST(ObservationExchange, ALinkBelowTheCommonFolderIsRefused) {
    Bound bound;
    const auto root = resolve_exchange_root().value();
    const auto elsewhere = bound.machine.root() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    // Creates just the parent, leaving the root's own name free for the link.
    std::filesystem::create_directories(root.root.parent_path());
    std::filesystem::create_directory_symlink(elsewhere, root.root);
    DiagnosticExchange exchange(current_producer_identity(kInstance));
    exchange.run_cycle();
    // The refusal counts like a failed write and uses up revision 1, although no file appears.
    EXPECT_EQ(exchange.write_failures(), 1u);
    EXPECT_EQ(exchange.export_revision(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "nothing written through the link";
    auto folder = exchange_report_directory(root, kScope);
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().find("exchange folder is not a plain folder"), std::string::npos) << folder.error();

    // The same for the report's own folder.
    std::filesystem::remove(root.root);
    // The remove above takes away the link itself and not its target, so a real folder can now
    // take the root's place and the link moves one level down.
    std::filesystem::create_directories(root.root);
    std::filesystem::create_directory_symlink(elsewhere, report_exchange_directory(root.root, kScope));
    exchange.run_cycle();
    // The same exchange is used again, so its count goes from 1 to 2.
    EXPECT_EQ(exchange.write_failures(), 2u);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST(ObservationExchange, AFailingRandomSourceLetsALaterStartRetry) {
    ExchangeThreadSeams seams;
    int started = 0;
    // The body runs at once on this thread: it ends at the random source.
    seams.start_thread = [&](std::string name, std::function<void()> body) -> Result<void> {
        EXPECT_EQ(name, "routing-observation-exchange");
        // Counts attempts to start a thread, including those that fail, so the totals below show
        // whether a call reached the seam.
        ++started;
        body();
        return {};
    };
    seams.random = [](std::size_t) -> Result<std::string> { return fail("entropy unavailable"); };
    spawn_observation_exchange_threads(seams);
    EXPECT_EQ(started, 1);
    // The body gave up before it had an instance id, so the started flag must be clear again; left
    // set, it would make the next call return without trying.
    EXPECT_FALSE(observation_exchange_started());
    const auto failure = last_exchange_start_failure();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->starts_with("could not retrieve random bytes for uuid: ")) << *failure;
    EXPECT_NE(failure->find("entropy unavailable"), std::string::npos) << *failure;

    // A thread that cannot start clears the flag as well.
    seams.start_thread = [&](std::string, std::function<void()>) -> Result<void> {
        ++started;
        return fail("no threads left");
    };
    spawn_observation_exchange_threads(seams);
    EXPECT_EQ(started, 2);
    EXPECT_FALSE(observation_exchange_started());

    // Started once, a later call returns at once.
    seams.start_thread = [&](std::string, std::function<void()>) -> Result<void> {
        ++started;
        return {};
    };
    spawn_observation_exchange_threads(seams);
    spawn_observation_exchange_threads(seams);
    // Two calls raise the count from 2 to 3: the second finds the flag set and never reaches the
    // seam.
    EXPECT_EQ(started, 3);
    EXPECT_TRUE(observation_exchange_started());
}

TEST(ObservationExchange, TheProcesssThreadEndsWhenTheProcessGoes) {
    // The process's own thread, on a real thread of its own: it writes
    // nothing while no report is bound, and runs until the exit asks it to end.
    testing::TempMachine machine;
    spawn_observation_exchange_threads();
    ASSERT_TRUE(observation_exchange_started());
    // The stop happens inside the test body, while the temp machine still exists; true means the
    // thread ended within the limit.
    EXPECT_TRUE(stop_observation_exchange_before_exit(std::chrono::seconds(10)));
}

}  // namespace exchange_writer_test
}  // namespace pyrrox::routing_observer
