// The fallback report: its one limited section for every kind of document,
// the file in the report folder (Downloads, else Documents, else none), and
// the mends: a write that fails, a build that throws, a share link quoted by
// the reader's failure text.
#include "services/diagnostics/assembly/report_with_fallback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/build_info.h"
#include "foundation/json/writer.h"
#include "foundation/panic.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/sim/faults.h"
#include "platform/win32_error.h"
#include "services/diagnostics/report/report_file_cause.h"
#include "services/diagnostics/report/report_location.h"
#include "services/recording/manual_diagnostics/report_files.h"
#include "services/diagnostics/report/report_text.h"
#include "services/diagnostics/runner/runner_fixture.h"
#include "support/fake_time.h"
#include "support/redaction_sweep.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_assembly {
namespace fallback_report_test {

using diagnostic_model::DiagnosticReport;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using json::Value;
using pyrrox::testing::FakeTime;

// Each expected `reason` is this text followed by the failure's own message. It is compared whole,
// so a change of wording in the build has to be made here too.
constexpr const char* kPrefix = "failed to build diagnostic report in-process: ";

// The runner for documents the reader refuses: being called at all fails the test. ADD_FAILURE is
// used because FAIL returns without a value, which a lambda that owes a Result cannot do. The
// error returned after it lets the build run on to its end.
ReportRunner never_called() {
    return [](RunnerInput, const diagnostic_runner::ChecksMade&) -> Result<DiagnosticReport> {
        ADD_FAILURE() << "the runner ran";
        return fail("ran");
    };
}

// Services whose report folder is "/reports" and whose files stay in memory.
struct MemoryAssembly {
    // `time` and `files` stand before `services` because members are initialised in the order they
    // are declared, and `services` is built from `time`. The write function holds `this`, so an
    // assembly is used where it was made: a copy's writes would still land in the first object's
    // map.
    FakeTime time;
    std::map<std::string, std::string> files;
    AssemblyServices services{time, time, never_called(),
                              [] { return Result<platform::Path>(platform::Path("/reports")); },
                              [this](const platform::Path& path, std::string_view bytes) -> Result<void> {
                                  // Keyed by the full path, so a second write to one path replaces
                                  // the first: `files.size()` counts the paths written, not the
                                  // writes.
                                  files[path.string()] = std::string(bytes);
                                  return success();
                              }};
};

// The folder is captured by value, so the lookup can outlive the argument. `nullopt` plays a
// machine without a resource folder, which the report shows as a null `resourceDir`.
ResourceFolderLookup folder_named(std::optional<platform::Path> folder) {
    return [folder] { return folder; };
}

// Takes the value of the lookup without a check, so it must not be asked for a folder whose lookup
// still has a fault on it.
platform::Path report_folder(platform::KnownFolder folder) {
    return platform::known_folder_path(folder).value() / "Pyrrox-Diagnostics";
}

// A folder that cannot be listed counts as 0, so a test expecting no file holds whether the folder
// is empty or was not made at all.
std::size_t files_in(const platform::Path& folder) {
    auto listed = platform::list_directory(folder);
    return listed ? listed->size() : 0;
}

// The key picks the folder whose lookup fails: a fault on "Downloads" leaves "Documents" working.
// ASSERT_TRUE leaves only this helper when it fails; the calling test is marked as failed but goes
// on.
void add_fault(const std::string& call, std::uint32_t status, const std::string& key) {
    platform::sim::FaultSpec spec;
    spec.call = call;
    spec.status = status;
    spec.key = key;
    ASSERT_TRUE(platform::sim::add_fault(spec.always()));
}

// The reader refuses all five documents, so the default runner must stay untouched. The first four
// are not objects and have no member names to list, hence the empty `payloadKeys`; the last is an
// object the reader still cannot take.
TEST(FallbackReport, PayloadKeysAndReasonForEveryKindOfDocument) {
    const struct {
        const char* name;
        Value document;
        Value keys;
    } rows[] = {
        {"Text", "a runner input", Value::array()},
        {"Number", 12, Value::array()},
        {"Null", nullptr, Value::array()},
        {"Array", {1, 2}, Value::array()},
        // Legacy names stay as they were handed in, sorted by bytes.
        {"Object", {{"xrayDiagnosticLogs", 1}, {"appVersion", "1"}, {"Zeta", true}},
         {"Zeta", "appVersion", "xrayDiagnosticLogs"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MemoryAssembly assembly;
        const DiagnosticReport report =
            build_diagnostic_report_with_fallback(folder_named(std::nullopt), row.document, assembly.services);
        // ASSERT, not EXPECT, because the lines below index the first section and its first item;
        // with either list empty they would read past its end.
        ASSERT_EQ(report.sections.size(), 1u);
        ASSERT_EQ(report.sections[0].items.size(), 1u);
        const Value& details = report.sections[0].items[0].details;
        EXPECT_EQ(details["payloadKeys"], row.keys);
        // The expected text comes from the reader itself, run on a copy of the row's document. The
        // test thus follows the reader's wording and fixes only the prefix and the place where the
        // text appears.
        Value folded = row.document;
        const std::string reason = kPrefix + RunnerInput::deserialize(folded).error();
        EXPECT_EQ(details["reason"], reason);
        // Compared as a whole object, so a fourth member in the upload payload fails the test as
        // surely as a missing one.
        EXPECT_EQ(report.upload_ready_payload, (Value{{"fallback", true}, {"reason", reason}, {"schemaVersion", 1}}));
        EXPECT_TRUE(details["resourceDir"].is_null());
    }
}

TEST(FallbackReport, OneLimitedSectionAndItsFile) {
    MemoryAssembly assembly;
    const DiagnosticReport report = build_diagnostic_report_with_fallback(
        folder_named(platform::Path("/opt/pyrrox/binaries")), Value{{"appVersion", "9.9.9"}}, assembly.services);

    // The fake clock starts at 05:06:07 on 4 March 2025, UTC, which gives the fourteen digits. The
    // process id differs from run to run and is asked for here: with id 4242 the stamp is
    // 20250304050607-4242. The report's id and its file's name both carry it.
    const std::string stamp = "20250304050607-" + std::to_string(platform::current_process_id());
    EXPECT_EQ(report.report_id, stamp);
    EXPECT_EQ(report.generated_at, "2025-03-04T05:06:07+00:00");  // a whole second: no fraction
    EXPECT_EQ(report.app_version, build_info::kVersion);          // the build's, not the document's
    EXPECT_EQ(report.platform, "windows");
    EXPECT_EQ(report.summary_status, DiagnosticStatus::Limited);
    EXPECT_EQ(report.redaction_policy, "default fallback: no raw node URLs, tokens or node arrays are rendered");
    ASSERT_EQ(report.sections.size(), 1u);
    const auto& section = report.sections[0];
    EXPECT_EQ(section.key, "diagnostics");
    EXPECT_EQ(section.title, "Diagnostics");
    EXPECT_EQ(section.status, DiagnosticStatus::Limited);
    // No check was timed for this report, and the rendered heading further down shows the same
    // zero as "(0ms)".
    EXPECT_EQ(section.duration_ms, 0u);
    ASSERT_EQ(section.items.size(), 1u);
    const auto& check = section.items[0];
    EXPECT_EQ(check.name, "report-build-fallback");
    EXPECT_EQ(check.status, DiagnosticStatus::Limited);
    EXPECT_EQ(check.message,
              "Diagnostic observation was limited because in-app report generation did not complete; a fallback "
              "report was generated by the main process.");
    std::vector<std::string> keys;
    // The names are gathered in the order the object gives them and compared as a vector, so the
    // test pins the full set of members and also their order. A new member in the fallback's
    // details must be added to this list.
    for (const auto& [key, value] : check.details.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"appVersion", "cause", "checks", "confidence", "evidenceSource",
                                              "payloadKeys", "payloadSummary", "platform", "reason", "reasonCategory",
                                              "reportGenerationMode", "resourceDir"}));
    EXPECT_EQ(check.details["appVersion"], build_info::kVersion);
    EXPECT_EQ(check.details["confidence"], "high");
    EXPECT_EQ(check.details["evidenceSource"], "mainProcessFallback");
    EXPECT_EQ(check.details["reasonCategory"], "observability");
    EXPECT_EQ(check.details["reportGenerationMode"], "in-process");
    EXPECT_EQ(check.details["resourceDir"], "/opt/pyrrox/binaries");
    // The document held only `appVersion`; the summary has an entry for the probe all the same, so
    // a reader of the report can tell that there was nothing to show.
    EXPECT_TRUE(check.details["payloadSummary"].contains("throughputProbe"));

    const std::string path = "/reports/pyrrox-diagnostics-" + stamp + ".txt";
    // With process id 4242 this is /reports/pyrrox-diagnostics-20250304050607-4242.txt: the folder
    // the services gave, then the stamp between a fixed prefix and ending.
    EXPECT_EQ(report.report_path, path);
    ASSERT_EQ(assembly.files.size(), 1u);
    // `at` throws for an unknown key, so this also proves that the bytes were written under the
    // very path the report names.
    const std::string& text = assembly.files.at(path);
    // The returned report must render to the bytes already written. A field that shows in the text
    // therefore cannot be changed after the write, or file and page would disagree.
    EXPECT_EQ(text, diagnostic_report::render_diagnostic_report_text(report));
    EXPECT_NE(text.find("\n[diagnostics] Diagnostics - Limited (0ms)\n- report-build-fallback: Limited - "),
              std::string::npos)
        << text;
    // The line break, the four blanks and the comma show that the details are printed as indented
    // JSON with one member to a line, not in the compact form.
    EXPECT_NE(text.find("\n    \"confidence\": \"high\",\n"), std::string::npos) << text;
}

// Why the full report is missing stands at the head of the fallback's first
// check, in a word and in the system's text, its message and `reason` as
// they were; the cause is read from the failure's code, never its text.
TEST(FallbackReport, TheCauseOfTheMissingFullReportStandsAtTheHeadOfItsCheck) {
    // Each row pairs a failure with the word expected for it. The last one has the words of a full
    // disk but was made by a plain `fail`, without a system code, and must come out as "other";
    // ENOSPC, which does carry the code, must come out as "full".
    const struct {
        const char* name;
        Error failure;
        const char* kind;
    } rows[] = {
        {"a full disk", platform::os_failure(ENOSPC), "full"},
        {"a full quota", platform::os_failure(EDQUOT), "full"},
        {"a full disk of the simulated machine", platform::win32_error(112), "full"},
        {"a name taken", platform::os_failure(EEXIST), "taken"},
        {"a name taken on the simulated machine", platform::win32_error(183), "taken"},
        {"a read-only file system", platform::os_failure(EROFS), "read-only"},
        {"an immutable folder", platform::os_failure(EPERM), "read-only"},
        {"a folder this user may not write", platform::os_failure(EACCES), "read-only"},
        {"no report folder", fail(manual_diagnostics::kReportFolderUnavailable, "download directory unavailable"),
         "folder-unavailable"},
        {"a report withheld",
         fail(diagnostic_report::kReportWithheld,
              "diagnostic report withheld: its redaction self-check found sensitive-looking material"),
         "withheld"},
        {"a reader's failure", fail(Errc::invalid_data, "invalid type: string \"x\", expected a boolean"), "other"},
        {"a text that only reads like a full disk", fail("No space left on device (os error 28)"), "other"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MemoryAssembly assembly;
        // The fixture document passes the reader, so the failure really comes from the runner.
        // `row` may be captured by reference because the call ends within this turn of the loop.
        // The second argument is left unused: this runner reports no checks as made.
        assembly.services.runner = [&row](RunnerInput, const diagnostic_runner::ChecksMade&) -> Result<DiagnosticReport> {
            return row.failure;
        };
        const DiagnosticReport report = build_diagnostic_report_with_fallback(
            folder_named(std::nullopt), diagnostic_runner::testing::fixture_document(), assembly.services);
        ASSERT_EQ(report.sections.size(), 1u);
        ASSERT_EQ(report.sections[0].items.size(), 1u);
        const auto& check = report.sections[0].items[0];
        EXPECT_EQ(check.message,
                  "Diagnostic observation was limited because in-app report generation did not complete; a fallback "
                  "report was generated by the main process.");
        // `cause.error` is the bare message while `reason` puts the prefix before it. For the last
        // row the first is "No space left on device (os error 28)" and the second is the same text
        // after "failed to build diagnostic report in-process: ".
        EXPECT_EQ(check.details["cause"], (Value{{"error", row.failure.message}, {"kind", row.kind}}));
        EXPECT_EQ(check.details["reason"], kPrefix + row.failure.message);
        // In the file, the cause comes before the evidence summary's many lines.
        ASSERT_EQ(assembly.files.size(), 1u);
        const std::string& text = assembly.files.begin()->second;
        // Looks for the member together with its value, since a word such as "full" or "other"
        // could well stand elsewhere in the text.
        const auto cause_at = text.find("\"kind\": \"" + std::string(row.kind) + "\"");
        ASSERT_NE(cause_at, std::string::npos) << text.substr(0, 2000);
        EXPECT_LT(cause_at, text.find("\"payloadKeys\""));
        // Fewer than 20 line breaks before it put the cause within the file's first 20 lines,
        // where someone opening the file sees it without scrolling far.
        EXPECT_LT(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cause_at), '\n'), 20);
    }
}

// A full report whose file could not be written (a full disk, a name taken)
// or that its self check held back had made every check: the shorter report
// says what they found and which did not pass; one that failed before its
// checks (an unreadable document) says none was made.
TEST(FallbackReport, ChecksMadeBeforeTheFullReportFailedAreSummarisedInTheShorterOne) {
    // One undisturbed run of the fixture, with files kept in memory, supplies the expected
    // findings. The failing runs below use the same fixture and a fake clock of their own, so
    // their checks must come to the same results.
    pyrrox::testing::FakeTime time;
    diagnostic_runner::testing::MemoryFiles kept;
    auto whole = diagnostic_runner::run_diagnostic_runner(diagnostic_runner::testing::fixture_input(),
                                                          diagnostic_runner::testing::memory_services(time, kept));
    ASSERT_TRUE(whole) << whole.error();
    Value not_passed = Value::array();
    for (const auto& section : whole->sections) {
        // This section is left out of the expected list, so an entry from it in the shorter
        // report's `checks` would fail the comparison below.
        if (section.key == "report-self-check") continue;
        for (const auto& item : section.items) {
            // A skipped check counts like a passed one here. Whatever has another status, Limited
            // as well as Fail, is expected in the list, in the order of the sections and their
            // items.
            if (item.status == DiagnosticStatus::Pass || item.status == DiagnosticStatus::Skipped) continue;
            not_passed.push_back({{"section", section.key},
                                  {"name", item.name},
                                  {"status", std::string(diagnostic_model::json_text(item.status))}});
        }
    }
    // The fixture must leave at least one check that did not pass. With an empty list the
    // comparison below would hold even if the names of such checks were lost on the way.
    ASSERT_FALSE(not_passed.empty());
    const Value found{{"notPassed", not_passed},
                      {"summaryStatus", std::string(diagnostic_model::json_text(whole->summary_status))}};

    for (const Error& failure : {platform::os_failure(ENOSPC), platform::os_failure(EEXIST)}) {
        SCOPED_TRACE(failure.message);
        MemoryAssembly assembly;
        // `checks_made` has to be handed on to the run. A run that fails returns only its error,
        // so this callback is the way its findings reach the fallback.
        assembly.services.runner = [&](RunnerInput input, const diagnostic_runner::ChecksMade& checks_made) {
            auto services = diagnostic_runner::testing::fixture_services(assembly.time);
            services.report_directory = [] { return Result<platform::Path>(platform::Path("/reports")); };
            // Refuses whatever file the run tries to write, so the run fails after its checks. The
            // fallback writes through the assembly's own function instead, which still works; that
            // is why one file is found in memory below.
            services.write_file = [&](const platform::Path&, std::string_view) -> Result<void> { return failure; };
            return diagnostic_runner::run_diagnostic_runner(std::move(input), services, checks_made);
        };
        const DiagnosticReport report = build_diagnostic_report_with_fallback(
            folder_named(std::nullopt), diagnostic_runner::testing::fixture_document(), assembly.services);
        ASSERT_EQ(report.sections.size(), 1u);
        EXPECT_EQ(report.summary_status, DiagnosticStatus::Limited);
        // Whole-object equality: the shorter report has to carry exactly the list and the overall
        // status worked out from the complete run, with nothing added.
        EXPECT_EQ(report.sections[0].items[0].details["checks"], found);
        ASSERT_EQ(assembly.files.size(), 1u);
        EXPECT_NE(assembly.files.begin()->second.find("\"summaryStatus\": \"" +
                                                      found["summaryStatus"].get<std::string>() + "\""),
                  std::string::npos);
    }

    MemoryAssembly unreadable;
    // The standard runner is in place, yet the reader refuses the document before it gets a turn.
    // `checks` is then null, which tells "none was made" apart from an empty `notPassed` list,
    // where all were made and none stood out.
    unreadable.services.runner = diagnostic_assembly::standard_report_runner();
    const DiagnosticReport none =
        build_diagnostic_report_with_fallback(folder_named(std::nullopt), Value{{"appVersion", 7}}, unreadable.services);
    EXPECT_EQ(none.sections[0].items[0].details["checks"], nullptr);
}

// Each block has a simulated machine of its own and sets its own faults. The plain string "x" is a
// document the reader refuses, which leads straight to the fallback, and the empty lookup shows
// that a report can be made without one.
TEST(FallbackReport, DownloadsElseDocumentsElseACheckAndNoFile) {
    {
        pyrrox::testing::TempMachine machine;
        add_fault("SHGetKnownFolderPath", 2, "Downloads");
        FakeTime time;
        const auto report =
            build_diagnostic_report_with_fallback({}, Value("x"), standard_assembly_services(time, time));
        // Only the lookup of Downloads fails, so the report must lie under Documents. The file
        // count that follows checks the disk and not just the path the report claims.
        EXPECT_EQ(platform::Path(report.report_path).parent_path(), report_folder(platform::KnownFolder::Documents));
        EXPECT_EQ(files_in(report_folder(platform::KnownFolder::Documents)), 1u);
        EXPECT_EQ(report.sections[0].items.size(), 1u);
    }
    {
        pyrrox::testing::TempMachine machine;
        add_fault("SHGetKnownFolderPath", 2, "Downloads");
        add_fault("SHGetKnownFolderPath", 2, "Documents");
        FakeTime time;
        const auto report =
            build_diagnostic_report_with_fallback({}, Value("x"), standard_assembly_services(time, time));
        // Cleared after the build and before the folders are counted: `report_folder` goes through
        // the same lookup and needs its value.
        ASSERT_TRUE(platform::sim::clear_faults());
        EXPECT_EQ(report.report_path, "");
        // The added check has the status Fail, but section and report stay Limited: the status of
        // the whole is not raised to the worst of its items.
        EXPECT_EQ(report.summary_status, DiagnosticStatus::Limited);
        ASSERT_EQ(report.sections.size(), 1u);
        EXPECT_EQ(report.sections[0].status, DiagnosticStatus::Limited);
        ASSERT_EQ(report.sections[0].items.size(), 2u);
        const auto& write = report.sections[0].items[1];
        EXPECT_EQ(write.name, "fallback-report-write");
        EXPECT_EQ(write.status, DiagnosticStatus::Fail);
        EXPECT_EQ(write.message, "Fallback report could not be written to disk.");
        // Here `cause` is a plain word beside `error`, while in the report's first check `cause`
        // is an object holding both `error` and `kind`.
        EXPECT_EQ(write.details, (Value{{"error", "download directory unavailable"}, {"cause", "folder-unavailable"}}));
        EXPECT_EQ(files_in(report_folder(platform::KnownFolder::Downloads)), 0u);
        EXPECT_EQ(files_in(report_folder(platform::KnownFolder::Documents)), 0u);
    }
}

TEST(FallbackReport, AFileThatCouldNotBeWrittenIsNamedNowhere) {
    pyrrox::testing::TempMachine machine;
    FakeTime time;
    AssemblyServices services = standard_assembly_services(time, time);
    // A folder under the file's own name, made once the stamp is taken.
    services.report_directory = [&]() -> Result<platform::Path> {
        // The real folder is looked up first and a failure is passed on as it is, so the only
        // thing this replacement changes is the obstacle it leaves in that folder.
        auto folder = diagnostic_report::diagnostic_report_directory();
        if (!folder) return folder;
        const std::string stamp =
            diagnostic_report::format_report_stamp(time.wall_now(), platform::current_process_id());
        // The fake clock stands still, so this stamp equals the one the build has taken. A folder
        // now has the name the file needs, such as pyrrox-diagnostics-20250304050607-4242.txt for
        // process id 4242, and the write must fail. EXPECT is used because ASSERT cannot leave a
        // function that returns a value.
        EXPECT_TRUE(platform::create_directories(*folder / ("pyrrox-diagnostics-" + stamp + ".txt")));
        return folder;
    };
    const auto report = build_diagnostic_report_with_fallback({}, Value("x"), services);
    EXPECT_EQ(report.report_path, "");
    ASSERT_EQ(report.sections[0].items.size(), 2u);
    const auto& write = report.sections[0].items[1];
    EXPECT_EQ(write.name, "fallback-report-write");
    // Only the start of the system's error suffix is looked for, since the code and the words
    // before it depend on the system the test runs on.
    EXPECT_NE(write.details["error"].get<std::string>().find(" (os error "), std::string::npos) << write.details;
    EXPECT_EQ(report.summary_status, DiagnosticStatus::Limited);
}

TEST(FallbackReport, ABuildThatThrowsStillGivesAReport) {
    std::vector<panic::PanicInfo> seen;
    // The hook belongs to the whole process, so the earlier one is kept and put back. The
    // replacement only collects what it is told.
    panic::Hook previous = panic::take_hook();
    panic::set_hook([&seen](const panic::PanicInfo& info) { seen.push_back(info); });
    MemoryAssembly assembly;
    assembly.services.runner = [](RunnerInput, const diagnostic_runner::ChecksMade&) -> Result<DiagnosticReport> {
        throw std::runtime_error("boom");
    };
    const auto report = build_diagnostic_report_with_fallback({}, diagnostic_runner::testing::fixture_document(),
                                                              assembly.services);
    // Put back before the first ASSERT: a failing ASSERT leaves the test at once, and a hook
    // holding a reference to the local `seen` would remain behind it.
    panic::set_hook(previous);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "boom");
    // The thrown text is wrapped twice: "boom" becomes `in-process report build panicked with
    // message "boom"`, and the usual prefix goes before that. So an exception reaches the reader
    // by the same road as a returned error.
    EXPECT_EQ(report.upload_ready_payload["reason"],
              std::string(kPrefix) + "in-process report build panicked with message \"boom\"");
    EXPECT_EQ(assembly.files.size(), 1u);
}

TEST(FallbackReport, AShareLinkInTheDocumentReachesNeitherFileNorPayload) {
    namespace planted = diagnostic_runner::testing;
    // Built from the planted constants, so that the pieces searched for at the end are the very
    // ones that went in.
    const std::string link =
        std::string("vless://") + planted::kPlantedUuid + "@" + planted::kPlantedHost + ":443?security=tls#x";
    Value document = planted::fixture_document();
    document["temporaryConnectionUsed"] = link;  // a boolean: the reader quotes what it refuses
    ASSERT_NE(RunnerInput::deserialize(document).error().find(planted::kPlantedUuid), std::string::npos)
        << "the reader no longer quotes the value; this test shows nothing";

    MemoryAssembly assembly;
    const auto report = build_diagnostic_report_with_fallback({}, document, assembly.services);
    ASSERT_EQ(assembly.files.size(), 1u);
    // The payload is checked apart from the file because it leaves by another way: redacting the
    // rendered text alone would not clean it.
    const std::string payload = json::to_compact(report.upload_ready_payload);
    const std::string& file = assembly.files.begin()->second;
    // Scheme, id and host are searched for one by one. A link that is only partly redacted, with
    // its host still standing for example, fails as well.
    for (const std::string& secret : {std::string("vless://"), std::string(planted::kPlantedUuid),
                                     std::string(planted::kPlantedHost)}) {
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;
        EXPECT_EQ(payload.find(secret), std::string::npos) << secret;
    }
}

// A document the in-process build refuses, from a machine with a LAN
// address, a gateway, a global IPv6 address and an IPv6 gateway (its network
// signature, as the IPv6 egress state carries it) and its LAN prefix, and
// messages naming those, another address and the client's own.
Value document_of_a_machine() {
    Value document = diagnostic_runner::testing::fixture_document();
    // This one member makes the reader refuse the document; the rest of the fixture is readable.
    // Without it the full report would be built and the fallback would not be tested.
    document["temporaryConnectionUsed"] = "not a boolean";
    const std::string signature =
        "ipv4|12|Ethernet|192.168.1.23|192.168.1.1|192.168.1.1|ipv6|12|Ethernet|2001:db8:1::23|fe80::77:1|64";
    document["runtimeAttemptTrace"] = {
        {"ipv6EgressState", {{"networkSignature", signature}, {"localNetworkCidr", "192.168.1.0/24"}}},
        {"steps",
         {"nothing listens on 127.0.0.1:22109", "tun 172.19.0.1/30 dns 172.19.0.2 fdfe:dcba:9876::2",
          "routes 0.0.0.0/1 128.0.0.0/1", "dial at203.0.113.7:443 failed", "lan ip:192.168.001.023 gw:fe80:0:0:0:0:0:77:1",
          "mapped ::ffff:192.168.1.23:443 expanded 2001:0db8:0001:0000:0000:0000:0000:0023"}}};
    return document;
}

// The secret sweep over the fallback report: none of the machine's
// addresses (in any spelling), its LAN prefix or another address is left in
// the file or the payload, and what the client itself uses stays readable.
TEST(FallbackReport, TheMachinesAddressesLeaveNeitherFileNorPayloadAndTheClientsOwnStay) {
    pyrrox::testing::TempMachine machine;
    FakeTime time;
    const auto report =
        build_diagnostic_report_with_fallback({}, document_of_a_machine(), standard_assembly_services(time, time));
    // If no file was written, the last item's details are printed, which is where the failed write
    // or the self check gives its grounds.
    ASSERT_FALSE(report.report_path.empty()) << json::to_compact(report.sections[0].items.back().details);

    // Each address is expanded into its forms, so the sweep also catches a spelling that the
    // document did not use but the report might have produced.
    std::vector<pyrrox::testing::ForbiddenText> forbidden;
    for (const char* address : {"192.168.1.23", "192.168.1.1", "2001:db8:1::23", "fe80::77:1", "192.168.1.0",
                                "203.0.113.7", "192.168.001.023", "fe80:0:0:0:0:0:77:1", "2001:0db8:0001"}) {
        for (auto& form : pyrrox::testing::address_forms(address, address)) forbidden.push_back(std::move(form));
    }
    // Sweeps the whole of Downloads and not only the path in the report; the count of one then
    // shows that no second file was left beside it.
    const auto swept = pyrrox::testing::sweep_files(
        {platform::known_folder_path(platform::KnownFolder::Downloads).value()}, forbidden);
    ASSERT_EQ(swept.files.size(), 1u);
    EXPECT_TRUE(swept.findings.empty()) << pyrrox::testing::describe_findings(swept.findings);
    const auto in_payload = pyrrox::testing::sweep_json("the upload payload", report.upload_ready_payload, forbidden);
    EXPECT_TRUE(in_payload.empty()) << pyrrox::testing::describe_findings(in_payload);

    const std::string file = platform::read_file(platform::Path(report.report_path)).value();
    // Loopback, the tunnel's own addresses and the split routes must survive, or the report would
    // be of little use. The last entry shows the signature keeping its other fields while each
    // address in it gives way to the marker.
    for (const char* kept : {"127.0.0.1:22109", "172.19.0.1/30", "172.19.0.2", "fdfe:dcba:9876::2", "0.0.0.0/1",
                             "128.0.0.0/1", "ipv4|12|Ethernet|[REDACTED-IP]|[REDACTED-IP]|"}) {
        EXPECT_NE(file.find(kept), std::string::npos) << kept << " in\n" << file;
    }
}

// What the redaction cannot take (an address as a member's name) the
// fallback's self check finds: the report is withheld, not written, and
// neither the page nor the payload gets what it found.
TEST(FallbackReport, AMissTheSelfCheckFindsWithholdsTheFile) {
    MemoryAssembly assembly;
    Value document = document_of_a_machine();
    // The address is now the name of a member, not a value. It gets past the redaction and leaves
    // the self check to find it.
    document["runtimeAttemptTrace"]["192.168.1.23"] = "a member named by the address";
    const auto report = build_diagnostic_report_with_fallback({}, document, assembly.services);
    EXPECT_TRUE(assembly.files.empty());
    EXPECT_TRUE(report.report_path.empty());
    ASSERT_EQ(report.sections.size(), 1u);
    const auto& items = report.sections[0].items;
    ASSERT_EQ(items.size(), 3u);
    // The first check keeps only these two members. Reason, cause and payload summary are all
    // gone, since any of them might repeat what was found.
    EXPECT_EQ(items[0].details, (Value{{"checks", nullptr}, {"withheld", true}}));
    EXPECT_EQ(items[1].name, "fallback-report-write");
    EXPECT_EQ(items[1].details.at("cause"), "withheld");
    EXPECT_EQ(items[2].name, "redaction-self-check");
    // The finding is given by its kind alone; the address itself must not be quoted, or the notice
    // would leak what the file was withheld for.
    EXPECT_EQ(items[2].details.at("findings"), (Value{"local-address"}));
    EXPECT_EQ(report.upload_ready_payload, (Value{{"fallback", true}, {"schemaVersion", 1}, {"withheld", true}}));
    // Searches the whole serialised report, so the address cannot hide in a member that the checks
    // above did not look at.
    EXPECT_EQ(report.serialize().find("192.168.1.23"), std::string::npos);
}

}  // namespace fallback_report_test
}  // namespace pyrrox::diagnostic_assembly
