// The performance capture: its run configuration, events and their canonical
// timestamps, the fragment and resource-sample documents, the measurements
// behind the sample, and a whole process that captures and flushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/perf/capture.h"
#include "platform/process_metrics.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::perf {
namespace {

// The profile this very build reports: tests run in every build type.
#ifdef PYRROX_DEBUG_BUILD
constexpr const char* kThisBuildProfile = "debug";
#else
constexpr const char* kThisBuildProfile = "release";
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Ordered = nlohmann::ordered_json;
using pyrrox::testing::TempDir;
using pyrrox::testing::TempMachine;

// A missing file gives an empty string, which the JSON parser then refuses with an exception, so a
// document that was never written fails the test that reads it.
std::string read_text(const Path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Ordered read_document(const Path& path) { return Ordered::parse(read_text(path)); }

// The ordered JSON type keeps the keys as they stand in the parsed text, so comparing this list
// checks the order in which the keys were written as well as which keys there are.
std::vector<std::string> keys_of(const Ordered& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// The counter delta is expected with its slots sorted by name, not in the order of the slot table.
// Comparing strings compares their bytes, so no locale plays a part.
std::vector<std::string> slot_names_in_byte_order() {
    std::vector<std::string> names(kCounterSlotNames.begin(), kCounterSlotNames.end());
    std::sort(names.begin(), names.end());
    return names;
}

// The top-level keys of a fragment in the order they are written. Moving a key in the document
// breaks the comparison just as adding or removing one does.
const std::vector<std::string> kFragmentKeys = {"schemaVersion", "kind",          "run",      "processRole",
                                                "capturedAt",    "events",        "counterWindow", "integrity"};
// The first two entries are texts and all the others are numbers. The check of the number types
// starts at index 2 and relies on that, so a new text field would have to go before the numbers
// and move that index.
const std::vector<std::string> kSampleKeys = {"sampledAt",        "role",           "cpuPercent",      "workingSetBytes",
                                              "privateBytes",     "threadCount",    "handleCount",     "childOutstanding",
                                              "taskOutstanding",  "timerOutstanding", "listenerOutstanding"};

// Checks the resource samples document of a role and gives its one sample.
Ordered check_resource_samples(const Path& path, const std::string& run_id, const std::string& role) {
    // The raw text is kept beside the parsed document, because the indentation, the spelling of
    // zero as 0.0 and the closing newline can no longer be seen once it is parsed.
    const std::string text = read_text(path);
    EXPECT_NE(text.find("\n  \"samples\": [\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"threadCount\": 0.0,"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    Ordered doc = Ordered::parse(text);
    EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"schemaVersion", "kind", "runId", "processRole", "samples"}));
    EXPECT_EQ(doc["schemaVersion"], 1);
    EXPECT_EQ(doc["kind"], "pyrrox.performance-resource-samples");
    EXPECT_EQ(doc["runId"], run_id);
    EXPECT_EQ(doc["processRole"], role);
    // The fatal assertions of GoogleTest need a function that returns nothing, so this one records
    // a failure and gives back an empty value before the first sample is touched.
    if (!doc["samples"].is_array() || doc["samples"].size() != 1) {
        ADD_FAILURE() << "expected exactly one sample: " << text;
        return {};
    }
    Ordered sample = doc["samples"][0];
    EXPECT_EQ(keys_of(sample), kSampleKeys);
    EXPECT_EQ(sample["role"], role);
    EXPECT_TRUE(parse_canonical_performance_timestamp(sample["sampledAt"].get<std::string>()));
    for (std::size_t i = 2; i < kSampleKeys.size(); ++i)
        EXPECT_TRUE(sample[kSampleKeys[i]].is_number_float()) << kSampleKeys[i] << " in " << text;
    // These readings come from the real test process, so they can only be bounded. The exact zeros
    // are checked below, and the number of children is left to the caller, since it depends on
    // what the test added.
    EXPECT_GT(sample["workingSetBytes"].get<double>(), 0.0);
    EXPECT_GT(sample["privateBytes"].get<double>(), 0.0);
    EXPECT_GT(sample["handleCount"].get<double>(), 0.0);
    EXPECT_GE(sample["cpuPercent"].get<double>(), 0.0);
    for (const char* zero : {"threadCount", "taskOutstanding", "timerOutstanding", "listenerOutstanding"})
        EXPECT_EQ(sample[zero].get<double>(), 0.0) << zero;
    return sample;
}

// ---- Run configuration ---------------------------------------------------------

class PerfCapture : public ::testing::Test {
protected:
    TempMachine machine;
    TempDir dir;
    // The capture is given the addresses of this table and of the child counter. Both live in the
    // fixture, so they outlast a capture held in a test body.
    PerformanceCounterTable table;
    OutstandingCounter children;
    // 2024-05-01T10:00:00.123456Z
    WallInstant wall = WallInstant(std::chrono::seconds(1'714'557'600) + std::chrono::microseconds(123'456));
    // The starting value has no meaning of its own. A test moves this clock by hand, and the
    // distance moved becomes the length of the counter window.
    MonotonicInstant mono = MonotonicInstant(std::chrono::hours(100));

    // Two levels below the temporary folder, neither of which exists yet, so a successful start
    // has to create the parents too.
    Path output() const { return dir.path() / "runs" / "nested"; }

    // The folder is wrapped in spaces and a newline on purpose: every start that uses this
    // environment unchanged also goes through the trimming of the folder text.
    CaptureEnvironment environment() const {
        return {"  " + output().string() + "\n", "run-42_a", "0123456789abcdefABCDEF", "connect"};
    }

    // The two clock functions read the fixture's members at each call, so a change to the wall or
    // monotonic time reaches a capture that is already running.
    CaptureDependencies dependencies() {
        return {&table, &children, [this] { return wall; }, [this] { return mono; }};
    }

    // There are two ways not to get a capture: an error, and a success that holds a null pointer
    // because capturing is off. Both become exceptions here, since a function with a return value
    // cannot use a fatal assertion.
    std::unique_ptr<PerformanceCapture> start(ProcessRole role = ProcessRole::Gui) {
        auto started = start_performance_capture(role, environment(), dependencies());
        if (!started) throw std::runtime_error(started.error());
        if (!*started) throw std::runtime_error("the capture did not start");
        return std::move(*started);
    }

    // An event of the capture's role starting `offset` after the capture's
    // wall-clock start (truncated to the millisecond) and lasting `duration`.
    PerformanceEvent event(std::chrono::milliseconds offset, std::chrono::milliseconds duration,
                           ProcessRole role = ProcessRole::Gui) {
        // The wall clock stands at .123456 and is cut to .123 before the offset is added. Offset 0
        // therefore begins at the start time the capture itself reports, and -1 ms begins just
        // before it.
        auto start = std::chrono::floor<std::chrono::milliseconds>(wall) + offset;
        // Splits the duration into whole seconds and the remaining nanoseconds: 1500 ms becomes 1
        // s and 500'000'000 ns. The duration must not be negative, as it is cast to unsigned
        // types.
        TimestampRange range = timestamp_after_elapsed(
            start, Elapsed{static_cast<std::uint64_t>(duration.count() / 1000),
                           static_cast<std::uint32_t>(duration.count() % 1000 * 1'000'000)});
        PerformanceEvent e;
        // The id follows from the offset alone, so two events made with the same offset share an
        // id.
        e.event_id = "event-" + std::to_string(offset.count());
        e.operation_id = "operation-1";
        e.process_role = role;
        e.category = "connect";
        e.stage = "apply";
        e.started_at = range.started_at;
        e.finished_at = range.finished_at;
        e.duration_ms = range.duration_ms;
        return e;
    }

    // The name is spelled out here instead of being taken from the capture, with the run id of the
    // fixture's environment fixed in it. A test that changes the run id needs a path of its own.
    Path fragment_path(const char* role = "gui") const {
        return output() / ("performance-run-42_a-" + std::string(role) + ".json");
    }
    Path samples_path(const char* role = "gui") const {
        return output() / ("performance-run-42_a-" + std::string(role) + "-resource-samples.json");
    }
};

// Each row starts from an environment that would work and spoils it, then expects the exact error
// text. A refused start must leave no trace: no folder on disk and no active window on the counter
// table.
TEST_F(PerfCapture, StartFailuresKeepTheCaptureOffAndCreateNothing) {
    struct Case {
        const char* name;
        std::function<void(CaptureEnvironment&)> change;
        ProcessRole role;
        std::string expected;
    };
    // Two rows share this text. The one that lacks the scenario as well shows that the source sha
    // is looked for first.
    const std::string sha_required =
        "PYRROX_PERF_SOURCE_SHA is required when PYRROX_PERF_RUN_ID enables performance capture";
    const std::string run_id_length = "run_id must contain between 1 and 96 bytes";
    const std::string run_id_chars = "run_id must contain only ASCII letters, digits, '-' or '_'";
    const std::string sha_text = "source_sha must contain 7 to 64 hexadecimal characters";
    const std::string role_text = "performance artifact fragments are only supported for gui and runtime-host";
    // The length rows sit just outside the limits: 97 bytes for the run id, 6 and 65 digits for
    // the source sha. The value abcdefg has a valid length, so it is the letter g that fails. One
    // literal is split in two after \xff because the letters d, e and f would otherwise be read as
    // part of the hexadecimal escape.
    const Case cases[] = {
        // The folder variable is checked before the run id, even without one.
        {"blank folder without a run id",
         [](auto& e) {
             // The last three bytes are the UTF-8 form of U+3000, the ideographic space. A folder
             // made of it counts as blank, so trimming is not limited to ASCII white space.
             e.output_dir = " \t\xe3\x80\x80";
             e.run_id.reset();
         },
         ProcessRole::Gui, "PYRROX_PERF_OUTPUT_DIR must not be empty"},
        {"folder not UTF-8", [](auto& e) { e.output_dir = "/tmp/a\xff\"b\\c\n"; }, ProcessRole::Gui,
         "read PYRROX_PERF_OUTPUT_DIR: environment variable was not valid unicode: \"/tmp/a\\xFF\\\"b\\\\c\\n\""},
        {"run id not UTF-8", [](auto& e) { e.run_id = "run\xc3"; }, ProcessRole::Gui,
         "PYRROX_PERF_RUN_ID must contain valid UTF-8"},
        {"no source sha", [](auto& e) { e.source_sha.reset(); }, ProcessRole::Gui, sha_required},
        {"no source sha and no scenario",
         [](auto& e) {
             e.source_sha.reset();
             e.scenario.reset();
         },
         ProcessRole::Gui, sha_required},
        {"source sha not UTF-8", [](auto& e) { e.source_sha = "abc\xff" "def"; }, ProcessRole::Gui,
         "PYRROX_PERF_SOURCE_SHA must contain valid UTF-8"},
        {"no scenario", [](auto& e) { e.scenario.reset(); }, ProcessRole::Gui,
         "PYRROX_PERF_SCENARIO is required when PYRROX_PERF_RUN_ID enables performance capture"},
        {"scenario not UTF-8", [](auto& e) { e.scenario = "\xc0"; }, ProcessRole::Gui,
         "PYRROX_PERF_SCENARIO must contain valid UTF-8"},
        {"empty run id", [](auto& e) { e.run_id = ""; }, ProcessRole::Gui, run_id_length},
        {"run id of 97 bytes", [](auto& e) { e.run_id = std::string(97, 'r'); }, ProcessRole::Gui, run_id_length},
        {"run id is not trimmed", [](auto& e) { e.run_id = " run"; }, ProcessRole::Gui, run_id_chars},
        {"run id with a dot", [](auto& e) { e.run_id = "run.1"; }, ProcessRole::Gui, run_id_chars},
        {"source sha of 6 digits", [](auto& e) { e.source_sha = "abcdef"; }, ProcessRole::Gui, sha_text},
        {"source sha of 65 digits", [](auto& e) { e.source_sha = std::string(65, 'a'); }, ProcessRole::Gui, sha_text},
        {"source sha not hex", [](auto& e) { e.source_sha = "abcdefg"; }, ProcessRole::Gui, sha_text},
        {"scenario with a capital", [](auto& e) { e.scenario = "Connect"; }, ProcessRole::Gui,
         "scenario is not part of the performance artifact schema"},
        {"network recovery", [](auto&) {}, ProcessRole::NetworkRecovery, role_text},
        {"diagnostic command line", [](auto&) {}, ProcessRole::DiagnosticCli, role_text},
        {"service compatibility", [](auto&) {}, ProcessRole::RuntimeServiceCompat, role_text},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row, so that no change carries over into the next.
        CaptureEnvironment env = environment();
        c.change(env);
        auto started = start_performance_capture(c.role, env, dependencies());
        ASSERT_FALSE(started) << c.name;
        EXPECT_EQ(started.error(), c.expected) << c.name;
        // The upper of the two folder levels is checked, so a start that created just the parent
        // before failing would be noticed too.
        EXPECT_FALSE(fs::exists(dir.path() / "runs")) << c.name;
        EXPECT_FALSE(table.window_active()) << c.name;
    }
}

// A plain file stands where a parent folder is needed, so creating the folder fails with ENOTDIR.
// This start passes the checks of its configuration and fails in the file system, and the counter
// window must still be inactive afterwards.
TEST_F(PerfCapture, AFolderThatCannotBeCreatedNamesThePathAndTheSystemError) {
    std::ofstream(dir.path() / "file") << "x";
    CaptureEnvironment env = environment();
    const Path folder = dir.path() / "file" / "runs";
    env.output_dir = folder.string();
    auto started = start_performance_capture(ProcessRole::RuntimeHost, env, dependencies());
    ASSERT_FALSE(started);
    // The system's part of the message comes from the platform function, so the test does not
    // depend on how the system words the error.
    EXPECT_EQ(started.error(), "create performance output directory failed (\"" + folder.string() +
                                   "\"): " + platform::os_error_text(ENOTDIR));
    EXPECT_FALSE(table.window_active());
}

TEST_F(PerfCapture, TheRunIdSwitchesTheCaptureOnAndTheFolderDefaultsToRoamingAppData) {
    CaptureEnvironment env = environment();
    // Without a run id the start succeeds and holds a null pointer. Callers thus have three
    // outcomes to tell apart: an error, off, and a running capture.
    env.run_id.reset();
    auto off = start_performance_capture(ProcessRole::Gui, env, dependencies());
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(off->get(), nullptr);
    EXPECT_FALSE(fs::exists(dir.path() / "runs"));
    EXPECT_FALSE(table.window_active());

    env = environment();
    // An absent folder variable selects the default, while one that is set but blank is an error,
    // as the first row of the failure test shows.
    env.output_dir.reset();
    auto on = start_performance_capture(ProcessRole::RuntimeHost, env, dependencies());
    ASSERT_TRUE(on) << on.error();
    ASSERT_NE(on->get(), nullptr);
    const Path expected = machine.roaming_app_data() / "pyrrox" / "performance-runs";
    EXPECT_EQ((*on)->config().output_dir, expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_TRUE(table.window_active());
    // Version, platform and architecture are written as literals, so the version here has to
    // follow the one built into the program. Only the build profile varies with the build under
    // test.
    EXPECT_EQ((*on)->config().metadata,
              (PerformanceRunMetadata{"run-42_a", "1.1.145", "0123456789abcdefABCDEF", kThisBuildProfile, "windows", "x64",
                                      "connect"}));
    EXPECT_EQ((*on)->config().role, ProcessRole::RuntimeHost);

    // A trimmed folder text is the folder, created with its parents.
    PerformanceCounterTable other_table;
    CaptureDependencies deps = dependencies();
    // The capture held in "on" is still alive and its window on the fixture's table is active, so
    // this second capture gets a separate table.
    deps.table = &other_table;
    auto trimmed = start_performance_capture(ProcessRole::Gui, environment(), deps);
    ASSERT_TRUE(trimmed) << trimmed.error();
    ASSERT_NE(trimmed->get(), nullptr);
    EXPECT_EQ((*trimmed)->config().output_dir, output());
    EXPECT_TRUE(fs::is_directory(output()));
}

TEST(PerfRunMetadata, BuildSuppliedFieldsAreCheckedInOrder) {
    // The run id of one byte and the sha of seven digits are the shortest allowed, so the check
    // that this value passes also covers the lower limits.
    const PerformanceRunMetadata valid{"r", "1.1.145", "abcdef0", "release", "windows", "x64", "switch"};
    ASSERT_TRUE(validate_run_metadata(valid));
    struct Case {
        std::function<void(PerformanceRunMetadata&)> change;
        std::string expected;  // empty: accepted
    };
    // Every row changes a valid value, so a refusal can be traced to that change. The accepted
    // rows mark the edges from inside: a sha of 64 digits, a run id of 96 bytes, and a version
    // with a dot, plus, underscore and hyphen. The platform and architecture lists are wider than
    // what this build reports about itself.
    const Case cases[] = {
        {[](auto& m) { m.version = ""; }, "version must contain between 1 and 64 bytes"},
        {[](auto& m) { m.version = std::string(65, '1'); }, "version must contain between 1 and 64 bytes"},
        {[](auto& m) { m.version = "1.1 beta"; }, "version must be a low-cardinality ASCII label"},
        {[](auto& m) { m.version = "1.1.145+build_7-rc"; }, ""},
        {[](auto& m) { m.build_profile = "Release"; }, "build_profile must be 'debug' or 'release'"},
        {[](auto& m) { m.build_profile = "debug"; }, ""},
        {[](auto& m) { m.platform = "win32"; }, "platform is not part of the performance artifact schema"},
        {[](auto& m) { m.platform = "macos"; }, ""},
        {[](auto& m) { m.arch = "amd64"; }, "arch is not part of the performance artifact schema"},
        {[](auto& m) { m.arch = "aarch64"; }, ""},
        {[](auto& m) { m.scenario = "steady10m"; }, ""},
        {[](auto& m) { m.scenario = "ttlrefresh"; }, "scenario is not part of the performance artifact schema"},
        {[](auto& m) { m.source_sha = std::string(64, 'F'); }, ""},
        {[](auto& m) { m.run_id = std::string(96, '_'); }, ""},
        // The first broken rule wins.
        {[](auto& m) {
             m.version = "";
             m.arch = "";
         },
         "version must contain between 1 and 64 bytes"},
    };
    for (const auto& c : cases) {
        PerformanceRunMetadata m = valid;
        c.change(m);
        auto result = validate_run_metadata(m);
        // The error is read only when there is one, and the value is tested before that. A wrong
        // result is recorded without stopping, so the remaining rows still run.
        if (c.expected.empty()) EXPECT_TRUE(result) << result.error();
        else if (result) ADD_FAILURE() << "accepted, expected: " << c.expected;
        else EXPECT_EQ(result.error(), c.expected);
    }
}

// A role has three spellings for three uses, and only the first can be parsed back into a role.
// The last two checks feed the parser a debug name and a sample name, and both are refused.
TEST(PerfRoles, TextsDebugNamesAndSampleNames) {
    struct Case {
        ProcessRole role;
        const char* text;
        const char* debug;
        const char* sample;
    };
    const Case cases[] = {
        {ProcessRole::Gui, "gui", "Gui", "gui"},
        {ProcessRole::RuntimeHost, "runtime-host", "RuntimeHost", "runtimeHost"},
        {ProcessRole::NetworkRecovery, "network-recovery", "NetworkRecovery", "networkRecovery"},
        {ProcessRole::RuntimeServiceCompat, "runtime-service-compat", "RuntimeServiceCompat", "runtimeServiceCompat"},
        {ProcessRole::DiagnosticCli, "diagnostic-cli", "DiagnosticCli", "diagnosticCli"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(process_role_text(c.role), c.text);
        EXPECT_EQ(process_role_debug_name(c.role), c.debug);
        EXPECT_EQ(resource_sample_role_text(c.role), c.sample);
        EXPECT_EQ(parse_process_role(c.text), c.role);
    }
    EXPECT_EQ(parse_process_role("Gui"), std::nullopt);
    EXPECT_EQ(parse_process_role("runtimeHost"), std::nullopt);
}

// ---- Timestamps and events -----------------------------------------------------

TEST(PerfTimestamps, CanonicalTextsFormatAndParse) {
    using std::chrono::milliseconds;
    // The 999 microseconds are cut off, not rounded: .123999 is written as .123.
    EXPECT_EQ(format_performance_timestamp(WallInstant(std::chrono::microseconds(1'714'557'600'123'999))),
              "2024-05-01T10:00:00.123Z");
    EXPECT_EQ(format_performance_timestamp(WallInstant(milliseconds(0))), "1970-01-01T00:00:00.000Z");
    // Before 1970 the cut still goes towards the past. One microsecond before the epoch becomes
    // millisecond -1, the last one of 1969; cutting towards zero would have given the epoch
    // itself.
    EXPECT_EQ(format_performance_timestamp(WallInstant(std::chrono::microseconds(-1))), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(format_performance_timestamp_ms(kLatestCanonicalMs), "9999-12-31T23:59:59.999Z");
    // The start of year 0, the earliest instant a year of four digits can express.
    EXPECT_EQ(format_performance_timestamp_ms(-62'167'219'200'000), "0000-01-01T00:00:00.000Z");

    // An absent number of milliseconds means that the text must be refused.
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    // The parser accepts one spelling per instant: exactly three decimals, capital T and Z, and no
    // numeric offset even when it is zero. The other refused rows are dates and times that do not
    // exist, such as February 29 in 2023, April 31 or hour 24, and second 60 is refused as well.
    const Case cases[] = {
        {"2024-05-01T10:00:00.123Z", 1'714'557'600'123},
        {"1969-12-31T23:59:59.999Z", -1},
        {"2024-02-29T00:00:00.000Z", 1'709'164'800'000},
        {"9999-12-31T23:59:59.999Z", kLatestCanonicalMs},
        {"0000-01-01T00:00:00.000Z", -62'167'219'200'000},
        {"2024-05-01T10:00:00.123+00:00", std::nullopt},
        {"2024-05-01T10:00:00.123456Z", std::nullopt},
        {"2024-05-01T10:00:00Z", std::nullopt},
        {"2024-05-01T10:00:00.12Z", std::nullopt},
        {"2024-05-01t10:00:00.123z", std::nullopt},
        {"2024-05-01 10:00:00.123Z", std::nullopt},
        {"2023-02-29T00:00:00.000Z", std::nullopt},
        {"2024-13-01T00:00:00.000Z", std::nullopt},
        {"2024-04-31T00:00:00.000Z", std::nullopt},
        {"2024-05-01T24:00:00.000Z", std::nullopt},
        {"2024-05-01T23:60:00.000Z", std::nullopt},
        {"2024-05-01T23:59:60.000Z", std::nullopt},
        {"+2024-05-01T10:00:00.123Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_canonical_performance_timestamp(c.text);
        if (c.ms) {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(*parsed, *c.ms) << c.text;
            // Writing an accepted instant again must give the same text, so parsing and formatting
            // are exact inverses for these rows.
            EXPECT_EQ(format_performance_timestamp_ms(*parsed), c.text);
        } else {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error(), "not canonical");
        }
    }
}

TEST(PerfTimestamps, TimestampAfterElapsedKeepsFinishMinusStartEqualToTheDuration) {
    const WallInstant start(std::chrono::microseconds(1'714'557'600'123'900));
    // Start and duration are cut to milliseconds separately and then added: .123 plus 2345 ms
    // gives 2.468. Adding the exact values first would give 2.469899999, and the finish would be
    // 2346 ms after the written start, against a written duration of 2345.
    TimestampRange r = timestamp_after_elapsed(start, Elapsed{2, 345'999'999});
    EXPECT_EQ(r.started_at, "2024-05-01T10:00:00.123Z");
    EXPECT_EQ(r.finished_at, "2024-05-01T10:00:02.468Z");
    EXPECT_EQ(r.duration_ms, 2345u);

    // Near the end of year 9999 the duration is cut at the last canonical instant.
    for (Elapsed huge : {Elapsed{60, 0}, Elapsed{UINT64_MAX, 999'999'999}}) {
        // Only 10 ms are left before the last instant that can be written, so both durations
        // shrink to 10 ms. The second one is the largest the type can hold, and turning its
        // seconds into milliseconds would overflow 64 bits if it were not limited.
        r = timestamp_after_elapsed_ms(kLatestCanonicalMs - 10, huge);
        EXPECT_EQ(r.started_at, "9999-12-31T23:59:59.989Z");
        EXPECT_EQ(r.finished_at, "9999-12-31T23:59:59.999Z");
        EXPECT_EQ(r.duration_ms, 10u);
    }
    // With no room left the range has length zero, and it is still a valid range.
    r = timestamp_after_elapsed_ms(kLatestCanonicalMs, Elapsed{1, 0});
    EXPECT_EQ(r.started_at, r.finished_at);
    EXPECT_EQ(r.duration_ms, 0u);
}

TEST(PerfEvents, ValidationFailsAtTheFirstBrokenRule) {
    // Fields not set here keep their defaults and are accepted as they are, the schema version
    // among them.
    PerformanceEvent valid;
    valid.started_at = "2024-05-01T10:00:00.100Z";
    valid.finished_at = "2024-05-01T10:00:00.350Z";
    valid.duration_ms = 250;
    auto span = validate_performance_event(valid);
    ASSERT_TRUE(span) << span.error();
    // The result carries both timestamps as milliseconds since 1970, so a caller need not parse
    // them again. They lie 250 ms apart, which is the stated duration.
    EXPECT_EQ(span->start_ms, 1'714'557'600'100);
    EXPECT_EQ(span->finish_ms, 1'714'557'600'350);

    struct Case {
        std::function<void(PerformanceEvent&)> change;
        const char* expected;
    };
    // The large duration is 2 to the power of 53, one more than the largest integer JSON readers
    // can hold exactly as a double. It does not fit the timestamps either, so the row also shows
    // that the limit is checked before the match. The durations 251 and 249 show that the match
    // allows no tolerance in either direction.
    const Case cases[] = {
        {[](auto& e) { e.schema_version = 2; }, "performance event schema version is not supported"},
        {[](auto& e) { e.duration_ms = 9'007'199'254'740'992; },
         "performance event duration exceeds the JSON safe integer range"},
        {[](auto& e) { e.started_at = "2024-05-01T10:00:00.100+00:00"; },
         "performance event start timestamp is not canonical RFC 3339"},
        {[](auto& e) { e.finished_at = "2024-05-01T10:00:00.350000Z"; },
         "performance event finish timestamp is not canonical RFC 3339"},
        {[](auto& e) {
             // The finish lies 1 ms before the start. It is reported as an order error, not as a
             // duration that does not match.
             e.finished_at = "2024-05-01T10:00:00.099Z";
             e.duration_ms = 0;
         },
         "performance event finish timestamp precedes its start"},
        {[](auto& e) { e.duration_ms = 251; }, "performance event duration does not match its timestamp range"},
        {[](auto& e) { e.duration_ms = 249; }, "performance event duration does not match its timestamp range"},
        // Order: the schema version is checked before anything else.
        {[](auto& e) {
             e.schema_version = 0;
             e.started_at = "bad";
         },
         "performance event schema version is not supported"},
    };
    for (const auto& c : cases) {
        PerformanceEvent e = valid;
        c.change(e);
        auto result = validate_performance_event(e);
        ASSERT_FALSE(result) << c.expected;
        EXPECT_EQ(result.error(), c.expected);
    }
}

// ---- The fragment ----------------------------------------------------------------

TEST_F(PerfCapture, AnEmptyCaptureWritesACompleteFragmentWithEverySlot) {
    table.record_ending(CounterSlot::RouteTableQuery, true, {1, 0});  // before the capture: not in the delta
    auto capture = start();
    table.record_ending(CounterSlot::RouteTableQuery, true, {0, 12'000'000});
    // One failed and one successful ending of the same slot, lasting 3 ms and 5 ms. The delta
    // below must show two attempts, one success, one error, a total of 8 and a maximum of 5.
    table.record_ending(CounterSlot::WfpFilterDelete, false, {0, 3'000'000});
    table.record_ending(CounterSlot::WfpFilterDelete, true, {0, 5'000'000});
    mono += 1500ms;
    wall += 1h;  // the window's times come from the monotonic clock, not from a later wall-clock reading

    auto path = capture->write_fragment();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, fragment_path());
    const std::string text = read_text(*path);
    // Searching backwards from position 0 can only match at the very start, so this tests how the
    // text begins. It fixes the indentation and the order of the first keys.
    EXPECT_EQ(text.rfind("{\n  \"schemaVersion\": 1,\n  \"kind\": \"pyrrox.performance-fragment\",\n  \"run\": {\n    \"runId\"", 0), 0u)
        << text;
    EXPECT_NE(text.find("\n  \"events\": [],\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");

    Ordered doc = Ordered::parse(text);
    EXPECT_EQ(keys_of(doc), kFragmentKeys);
    EXPECT_EQ(doc["run"], Ordered::parse(R"({"runId": "run-42_a", "version": "1.1.145",
        "sourceSha": "0123456789abcdefABCDEF", "buildProfile": ")" + std::string(kThisBuildProfile) +
                                         R"(", "platform": "windows", "arch": "x64", "scenario": "connect"})"));
    EXPECT_EQ(doc["processRole"], "gui");
    // The start .123 plus the 1500 ms of the monotonic clock. Had the wall clock been read again,
    // the hour added above would show.
    EXPECT_EQ(doc["capturedAt"], "2024-05-01T10:00:01.623Z");
    EXPECT_EQ(doc["events"], Ordered::array());

    const Ordered& window = doc["counterWindow"];
    EXPECT_EQ(keys_of(window), (std::vector<std::string>{"startedAt", "finishedAt", "durationMs", "delta"}));
    EXPECT_EQ(window["startedAt"], "2024-05-01T10:00:00.123Z");
    EXPECT_EQ(window["finishedAt"], "2024-05-01T10:00:01.623Z");
    EXPECT_EQ(window["durationMs"], 1500);
    // Every counter slot is listed, including the ones nothing was recorded for, so a reader need
    // not treat a missing slot as a special case.
    EXPECT_EQ(keys_of(window["delta"]), slot_names_in_byte_order());
    for (const auto& [name, delta] : window["delta"].items())
        EXPECT_EQ(keys_of(delta),
                  (std::vector<std::string>{"attempts", "successes", "errors", "totalDurationMs", "maxDurationMs"}))
            << name;
    // The ending of one second recorded before the start is missing from the count and the total,
    // and from the maximum too: 12 ms, not 1000.
    EXPECT_EQ(window["delta"]["route.table.query"], Ordered::parse(R"({"attempts": 1, "successes": 1, "errors": 0,
        "totalDurationMs": 12, "maxDurationMs": 12})"));
    EXPECT_EQ(window["delta"]["wfp.filter.delete"], Ordered::parse(R"({"attempts": 2, "successes": 1, "errors": 1,
        "totalDurationMs": 8, "maxDurationMs": 5})"));
    EXPECT_EQ(window["delta"]["route.clear"]["attempts"], 0);

    EXPECT_EQ(doc["integrity"], Ordered::parse(R"({"complete": true, "captureFrozen": true, "droppedEvents": 0,
        "droppedEventsOverflow": false, "counterOverflow": false})"));
    EXPECT_EQ(keys_of(doc["integrity"]), (std::vector<std::string>{"complete", "captureFrozen", "droppedEvents",
                                                                     "droppedEventsOverflow", "counterOverflow"}));
}

TEST_F(PerfCapture, RefusedAndLateEventsAreCountedAsDropped) {
    auto capture = start();
    PerformanceEvent kept = event(0ms, 40ms);  // starts exactly at the truncated capture start
    kept.intent_revision = 12;
    kept.outcome = EventOutcome::Limited;
    // The keys are given out of order on purpose. The document is expected to list alpha before
    // zeta.
    kept.metadata = {{"zeta", 1}, {"alpha", {{"nested", true}}}};
    capture->record_event(kept);
    capture->record_event(event(-1ms, 5ms));                           // before the capture started
    capture->record_event(event(10ms, 5ms, ProcessRole::RuntimeHost));  // another role
    PerformanceEvent off_by_one = event(20ms, 5ms);
    // The timestamps are 5 ms apart, so stating 6 makes the event invalid.
    off_by_one.duration_ms = 6;
    capture->record_event(off_by_one);
    // It ends at 900 + 700 = 1600 ms while the window closes at 1500. This can only be known when
    // the fragment is built, so an event that was accepted on arrival may still be dropped then.
    capture->record_event(event(900ms, 700ms));  // valid, but ends after the window does
    mono += 1500ms;

    ASSERT_TRUE(capture->write_fragment());
    Ordered doc = read_document(fragment_path());
    // Fatal, because the first event is read on the next line.
    ASSERT_EQ(doc["events"].size(), 1u);
    const Ordered& e = doc["events"][0];
    EXPECT_EQ(keys_of(e), (std::vector<std::string>{"schemaVersion", "eventId", "operationId", "processRole",
                                                    "category", "stage", "startedAt", "finishedAt", "durationMs",
                                                    "intentRevision", "operationEpoch", "outcome", "metadata"}));
    EXPECT_EQ(e["schemaVersion"], 1);
    EXPECT_EQ(e["eventId"], "event-0");
    EXPECT_EQ(e["processRole"], "gui");
    EXPECT_EQ(e["startedAt"], "2024-05-01T10:00:00.123Z");
    EXPECT_EQ(e["finishedAt"], "2024-05-01T10:00:00.163Z");
    EXPECT_EQ(e["durationMs"], 40);
    EXPECT_EQ(e["intentRevision"], 12);
    // A value that was not set is written as null and the key stays, so an event always shows the
    // same list of keys here.
    EXPECT_TRUE(e["operationEpoch"].is_null());
    EXPECT_EQ(e["outcome"], "limited");
    EXPECT_EQ(keys_of(e["metadata"]), (std::vector<std::string>{"alpha", "zeta"}));
    // The four are the early event, the one of another role, the one with the wrong duration and
    // the one that outlasts the window. Any of them is enough to make the fragment incomplete,
    // which is separate from an overflow of the drop counter itself.
    EXPECT_EQ(doc["integrity"]["droppedEvents"], 4);
    EXPECT_EQ(doc["integrity"]["complete"], false);
    EXPECT_EQ(doc["integrity"]["droppedEventsOverflow"], false);
}

TEST_F(PerfCapture, TheBufferKeeps4096EventsAndCountsTheRest) {
    auto capture = start();
    capture->record_event(event(-1ms, 1ms));  // refused on arrival: takes no room
    PerformanceEvent e = event(1ms, 1ms);
    // One event more than the buffer holds: 4096 stay and one is dropped, which together with the
    // early one makes two. If the refused event had taken room, 4095 would be kept and three
    // counted as dropped. The copies share one id, so a repeated id is no reason for refusal.
    for (std::size_t i = 0; i < kEventBufferLimit + 1; ++i) capture->record_event(e);
    // The event ends 2 ms after the start, so the window has to be longer than that, or the copies
    // would be dropped for ending too late.
    mono += 10ms;
    ASSERT_TRUE(capture->write_fragment());
    Ordered doc = read_document(fragment_path());
    // The limit is written as a number here, so a change to the constant makes this test fail
    // instead of passing unseen.
    EXPECT_EQ(doc["events"].size(), 4096u);
    EXPECT_EQ(doc["integrity"]["droppedEvents"], 2);
    EXPECT_EQ(doc["integrity"]["complete"], false);
}

TEST_F(PerfCapture, TheFragmentIsBuiltOnceAndNothingCountsAfterIt) {
    auto capture = start();
    capture->record_event(event(0ms, 1ms));
    mono += 100ms;
    ASSERT_TRUE(capture->write_fragment());
    const std::string first = read_text(fragment_path());

    // The events are frozen and the window has ended: later events and
    // counters change nothing, and the document is the one built before.
    capture->record_event(event(2ms, 1ms));
    // While the capture was open this event would have counted as dropped and made the fragment
    // incomplete. After the freeze it is not even counted.
    capture->record_event(event(-5ms, 1ms));
    table.record_ending(CounterSlot::RouteTableQuery, true, {0, 9'000'000});
    EXPECT_FALSE(table.window_active());
    mono += 5s;
    // With the file gone, the second call has to write it again, which proves that the call does
    // more than return the earlier path.
    fs::remove(fragment_path());
    auto again = capture->write_fragment();
    ASSERT_TRUE(again) << again.error();
    // Equal byte for byte although the clock has moved on by five seconds, so the times are those
    // of the first build.
    EXPECT_EQ(read_text(fragment_path()), first);
    EXPECT_EQ(read_document(fragment_path())["integrity"]["complete"], true);
}

TEST_F(PerfCapture, ACounterOverflowMakesTheFragmentIncomplete) {
    // The first number of the slot already stands at the largest value a counter may reach, so the
    // single ending recorded below has no room left.
    table.load_slot(CounterSlot::RuntimeStateLoad, {kMaxSafeInteger, 0, 0, 0, 0, 0});
    auto capture = start();
    table.record_ending(CounterSlot::RuntimeStateLoad, true, {0, 0});
    ASSERT_TRUE(capture->write_fragment());
    Ordered doc = read_document(fragment_path());
    // No event was dropped, so the counter overflow alone makes the fragment incomplete. It does
    // not stop the fragment from being written.
    EXPECT_EQ(doc["integrity"], Ordered::parse(R"({"complete": false, "captureFrozen": true, "droppedEvents": 0,
        "droppedEventsOverflow": false, "counterOverflow": true})"));
}

TEST_F(PerfCapture, AFailedWindowWritesNoFragmentAndCannotBeRetried) {
    table.load_slot(CounterSlot::RouteInterfaceGet, {5, 5, 0, 50, 10, 0});
    auto capture = start();
    // Only the fourth number changes, from 50 to 49. One value that falls below its starting point
    // is enough to reject the whole window.
    table.load_slot(CounterSlot::RouteInterfaceGet, {5, 5, 0, 49, 10, 0});
    auto first = capture->write_fragment();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "performance counter 'route.interface.get' moved backwards within a window");
    // The failed attempt has used up the window. The second call reports that it is gone and does
    // not repeat the first error.
    auto second = capture->write_fragment();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "performance capture counter window is unavailable");

    // The flush still writes the resource sample.
    capture->flush();
    EXPECT_FALSE(fs::exists(fragment_path()));
    EXPECT_TRUE(fs::exists(samples_path()));
}

// ---- Flush and the resource sample -----------------------------------------------

TEST_F(PerfCapture, AFlushWritesBothFilesOnce) {
    // Three added and one taken away before the capture starts. The sample is expected to show 2,
    // the current value, and not a change since the start.
    children.add();
    children.add();
    children.add();
    children.subtract();
    auto capture = start(ProcessRole::RuntimeHost);
    mono += 250ms;
    capture->flush();

    Ordered fragment = read_document(fragment_path("runtime-host"));
    // The fragment writes this role with a hyphen, while the sample uses the form runtimeHost. The
    // file names of both carry the hyphen.
    EXPECT_EQ(fragment["processRole"], "runtime-host");
    Ordered sample = check_resource_samples(samples_path("runtime-host"), "run-42_a", "runtimeHost");
    EXPECT_EQ(sample["childOutstanding"], 2.0);
    EXPECT_EQ(sample["sampledAt"], "2024-05-01T10:00:00.123Z");  // the wall clock at the sample

    fs::remove(fragment_path("runtime-host"));
    fs::remove(samples_path("runtime-host"));
    // Unlike a repeated call that writes the fragment, a second flush does nothing: the removed
    // files do not come back.
    capture->flush();
    EXPECT_TRUE(fs::is_empty(output()));
}

TEST(PerfResourceSample, CpuPercentIsOfOneProcessor) {
    using platform::CpuTimes;
    // The times count units of 100 ns, and kernel and user time are added together. The system
    // times cover all processors, so they are divided by the processor count to give the time that
    // passed on one.
    struct Case {
        CpuTimes process_before, process_after, system_before, system_after;
        std::uint32_t processors;
        double expected;
    };
    // In the first row the process used 100'000 + 300'000 units and the system 1'600'000, or
    // 400'000 per processor, which gives 100 %. In the last row the system's kernel time falls and
    // counts as 0, while its user time grows by 400'000, so 100 units are 0.025 %. Adding before
    // subtracting would have given no elapsed time at all and a result of 0.
    const Case cases[] = {
        // 40 ms of one thread on a 4-processor machine over 40 ms: 100 %.
        {{0, 0}, {100'000, 300'000}, {0, 0}, {1'200'000, 400'000}, 4, 100.0},
        {{0, 0}, {50'000, 50'000}, {1'000, 1'000}, {401'000, 1'000}, 1, 25.0},
        {{0, 0}, {50'000, 50'000}, {0, 0}, {400'000, 0}, 0, 25.0},  // no processor count: 1
        {{0, 0}, {50'000, 0}, {5, 5}, {5, 5}, 8, 0.0},              // no system time passed
        {{9, 9}, {1, 1}, {0, 0}, {400'000, 0}, 2, 0.0},             // readings going backwards count as 0
        {{0, 0}, {100, 0}, {400'000, 400'000}, {0, 800'000}, 1, 0.025},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(cpu_percent(c.process_before, c.process_after, c.system_before, c.system_after, c.processors),
                         c.expected);
}

TEST(PerfResourceSample, OutstandingChildrenNeverGoBelowZero) {
    OutstandingCounter counter;
    // A subtraction at zero is dropped and not remembered as a debt. The add at the end of the
    // test therefore gives 1, even after one subtraction too many.
    counter.subtract();
    EXPECT_EQ(counter.value(), 0u);
    counter.add();
    counter.add();
    counter.subtract();
    counter.subtract();
    counter.subtract();
    EXPECT_EQ(counter.value(), 0u);
    counter.add();
    EXPECT_EQ(counter.value(), 1u);
}

TEST(PerfResourceSample, ProcessMetricsFollowWhatTheProcessDoes) {
    // CPU time grows while this thread computes.
    auto before = platform::process_cpu_times();
    ASSERT_TRUE(before) << before.error();
    // The loop also ends after five seconds, so CPU times that do not grow fail the check below
    // instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::uint64_t used = 0;
    // Volatile keeps the compiler from removing a loop whose result nobody uses, which would leave
    // no work to measure.
    volatile std::uint64_t sink = 0;
    while (used < 200'000 && std::chrono::steady_clock::now() < deadline) {  // 20 ms
        for (int i = 0; i < 100'000; ++i) sink = sink + static_cast<std::uint64_t>(i);
        auto now = platform::process_cpu_times();
        ASSERT_TRUE(now) << now.error();
        used = (now->kernel + now->user) - (before->kernel + before->user);
    }
    EXPECT_GE(used, 200'000u);

    // The machine's times grow by about wall time x processors.
    const std::uint32_t processors = platform::processor_count();
    EXPECT_GE(processors, 1u);
    auto system_before = platform::system_cpu_times();
    ASSERT_TRUE(system_before) << system_before.error();
    // 200 ms are about 2'000'000 units of 100 ns for each processor. The lower limit below asks
    // for half of that, which leaves room for imprecise system counters.
    std::this_thread::sleep_for(200ms);
    auto system_after = platform::system_cpu_times();
    ASSERT_TRUE(system_after) << system_after.error();
    const std::uint64_t system_delta =
        (system_after->kernel + system_after->user) - (system_before->kernel + system_before->user);
    EXPECT_GT(system_delta, 1'000'000u * processors);  // more than 100 ms per processor
    EXPECT_LT(system_delta, 100'000'000u * processors);  // less than 10 s per processor

    // Every open descriptor, and one more open file is one more handle. (The
    // listing below holds one descriptor of its own while it runs.)
    auto handles = platform::process_handle_count();
    ASSERT_TRUE(handles) << handles.error();
    const auto listed = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    EXPECT_EQ(static_cast<long>(*handles), listed - 1);
    {
        // The file stays open until the end of this block, so the second count is taken while it
        // is held.
        auto file = platform::open_for_reading("/proc/self/status");
        ASSERT_TRUE(file) << file.error();
        auto with_file = platform::process_handle_count();
        ASSERT_TRUE(with_file) << with_file.error();
        EXPECT_EQ(*with_file, *handles + 1);
    }

    auto memory = platform::process_memory_counters();
    ASSERT_TRUE(memory) << memory.error();
    // Memory use differs between machines and builds, so the limits only rule out an empty reading
    // or one in a far larger unit than bytes.
    EXPECT_GT(memory->working_set_bytes, 1'000'000u);
    EXPECT_GT(memory->private_bytes, 0u);
}

// ---- A whole process --------------------------------------------------------------

class PerfCaptureProcess : public ::testing::Test {
protected:
    TempMachine machine;
    TempDir dir;

    // Adds the capture variables to those of the temporary machine. Without an output path the
    // folder variable is left out completely, because an empty one would be refused instead of
    // selecting the default.
    testing::Environment environment(const std::optional<Path>& output) const {
        testing::Environment env = machine.environment();
        env.emplace_back("PYRROX_PERF_RUN_ID", "e2e-run");
        env.emplace_back("PYRROX_PERF_SOURCE_SHA", "deadbeefcafe");
        env.emplace_back("PYRROX_PERF_SCENARIO", "steady10m");
        if (output) env.emplace_back("PYRROX_PERF_OUTPUT_DIR", output->string());
        return env;
    }
};

TEST_F(PerfCaptureProcess, TheGuiWritesItsFragmentAndResourceSampleAtExit) {
    // The space in the name lies inside the path, where trimming must not touch it.
    const Path output = dir.path() / "perf out";
    auto result = testing::run_process(testing::helper_executable("perf_probe"), {"gui"}, environment(output));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "on\n");

    std::vector<std::string> files;
    // A directory is listed in no fixed order, hence the sort. The comparison then covers the
    // whole listing, so a leftover temporary file would fail the test as well.
    for (const auto& entry : fs::directory_iterator(output)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"performance-e2e-run-gui-resource-samples.json",
                                               "performance-e2e-run-gui.json"}));

    Ordered doc = read_document(output / "performance-e2e-run-gui.json");
    EXPECT_EQ(keys_of(doc), kFragmentKeys);
    EXPECT_EQ(doc["run"], Ordered::parse(R"({"runId": "e2e-run", "version": "1.1.145", "sourceSha": "deadbeefcafe",
        "buildProfile": ")" + std::string(kThisBuildProfile) +
                                         R"(", "platform": "windows", "arch": "x64", "scenario": "steady10m"})"));
    EXPECT_EQ(doc["processRole"], "gui");
    ASSERT_EQ(doc["events"].size(), 1u);
    EXPECT_EQ(doc["events"][0]["eventId"], "probe-event-1");
    EXPECT_EQ(doc["events"][0]["intentRevision"], 7);
    EXPECT_EQ(doc["events"][0]["metadata"], Ordered::parse(R"({"step": "one"})"));
    const Ordered& delta = doc["counterWindow"]["delta"];
    EXPECT_EQ(keys_of(delta), slot_names_in_byte_order());
    EXPECT_EQ(delta["route.table.query"]["attempts"], 2);
    EXPECT_EQ(delta["route.table.query"]["successes"], 2);
    EXPECT_EQ(delta["wfp.engine.open"]["attempts"], 1);
    EXPECT_EQ(delta["wfp.engine.open"]["errors"], 1);
    // The child process runs on real clocks, so only a lower limit can be given here, unlike the
    // exact 1500 ms of the test with a simulated clock.
    EXPECT_GE(doc["counterWindow"]["durationMs"].get<std::uint64_t>(), 20u);
    // The two texts must be equal: the capture time is the end of the window and not a separate
    // reading of the clock.
    EXPECT_EQ(doc["capturedAt"], doc["counterWindow"]["finishedAt"]);
    EXPECT_EQ(doc["integrity"], Ordered::parse(R"({"complete": true, "captureFrozen": true, "droppedEvents": 0,
        "droppedEventsOverflow": false, "counterOverflow": false})"));

    Ordered sample =
        check_resource_samples(output / "performance-e2e-run-gui-resource-samples.json", "e2e-run", "gui");
    EXPECT_EQ(sample["childOutstanding"], 1.0);
}

TEST_F(PerfCaptureProcess, TheFolderDefaultsToRoamingAppDataOfTheMachine) {
    auto result = testing::run_process(testing::helper_executable("perf_probe"), {"runtime-host"},
                                       environment(std::nullopt));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "on\n");
    // The folder lies inside the temporary machine, which the child process learns about through
    // its environment.
    const Path folder = machine.roaming_app_data() / "pyrrox" / "performance-runs";
    EXPECT_TRUE(fs::exists(folder / "performance-e2e-run-runtime-host.json"));
    // The returned sample is not needed, as the checks inside the function are the purpose of the
    // call.
    check_resource_samples(folder / "performance-e2e-run-runtime-host-resource-samples.json", "e2e-run",
                           "runtimeHost");
}

// A start with these roles is an error to the caller, yet the process must run on: it exits with
// 0, reports that the capture is off and does not create the folder, although all capture
// variables are set.
TEST_F(PerfCaptureProcess, OtherRolesNeverCapture) {
    const Path output = dir.path() / "perf";
    for (const char* role : {"network-recovery", "diagnostic-cli"}) {
        auto result = testing::run_process(testing::helper_executable("perf_probe"), {role}, environment(output));
        ASSERT_EQ(result.exit_code, 0) << role << ": " << result.err;
        EXPECT_EQ(result.out, "off\n") << role;
        EXPECT_FALSE(fs::exists(output)) << role;
    }
}

}  // namespace
}  // namespace pyrrox::perf
