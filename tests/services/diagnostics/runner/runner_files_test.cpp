// The runner's two files on a temporary simulated machine: what they hold in
// either mode, the stamp that names them, the report folder and its faults.
#include "services/diagnostics/runner/runner.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/sim/faults.h"
#include "loopback_endpoint.h"
#include "runner_fixture.h"
#include "services/diagnostics/kernel_config_section/section_fixture.h"
#include "services/diagnostics/report/report_location.h"
#include "services/diagnostics/runner/report_files.h"
#include "services/diagnostics/runner/report_redaction.h"
#include "support/processes.h"
#include "support/temp_machine.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_runner {
namespace {

using diagnostic_model::DiagnosticReport;
using json::Value;
using pyrrox::testing::FakeTime;
using pyrrox::testing::TempMachine;
using testing::fixture_input;
using testing::kPlantedAddress;
using testing::kPlantedHost;
using testing::kPlantedSecrets;

// 2025-03-04T05:06:07.250Z.
FakeTime quarter_past() {
    // The quarter second matters below: a report id is cut to whole seconds (20250304050607) while
    // generated_at prints .250, and a second run in the same second is 750 ms away from the next
    // one.
    return FakeTime(std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + std::chrono::hours{5} +
                    std::chrono::minutes{6} + std::chrono::seconds{7} + std::chrono::milliseconds{250});
}

// Resolves through the same platform call the faults below strike, so it needs a folder with no
// fault on it at that moment.
platform::Path folder_of(platform::KnownFolder folder) {
    return platform::known_folder_path(folder).value() / "Pyrrox-Diagnostics";
}

// A failed read is recorded as a test failure and yields an empty string, so the caller runs on.
// Without that record, the searches for absent secrets would pass on a file that was never read.
std::string read(const platform::Path& path) {
    auto content = platform::read_file(path);
    if (!content) ADD_FAILURE() << path << ": " << content.error();
    return content ? *content : std::string();
}

// Cuts at "\n" and drops it. "a\nb\n" and "a\nb" both give two lines: a final newline adds no
// empty line, and an unended last piece still counts. Empty lines in between are kept, and a "\r"
// would stay in its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// A folder that cannot be listed gives an empty result, so "empty" covers both a folder with
// nothing in it and one that was never made.
std::vector<platform::Path> files_in(const platform::Path& folder) {
    std::vector<platform::Path> found;
    if (auto listed = platform::list_directory(folder)) {
        for (const auto& entry : *listed) found.push_back(entry.path);
    }
    return found;
}

// The key narrows the fault to one folder name or one path, and always() keeps it standing until
// it is cleared. The status comes back in the error text, as 5 does in "(os error 5)". The ASSERT
// leaves this helper alone: a refused fault fails the test, but the calling test goes on.
void add_fault(const std::string& call, std::uint32_t status, const std::string& key) {
    platform::sim::FaultSpec spec;
    spec.call = call;
    spec.status = status;
    spec.key = key;
    ASSERT_TRUE(platform::sim::add_fault(spec.always()));
}

TEST(DiagnosticRunnerFiles, BothFilesInEitherModeHoldNoPlantedSecret) {
    for (const char* mode : {"default", "debug"}) {
        // A machine for each mode, so that the count of two files below is that of a single run.
        TempMachine machine;
        FakeTime time = quarter_past();
        auto report = run_diagnostic_runner(fixture_input(mode), testing::fixture_services(time));
        ASSERT_TRUE(report) << report.error();
        const platform::Path folder = folder_of(platform::KnownFolder::Downloads);
        const platform::Path text_path = folder / ("pyrrox-diagnostics-" + report->report_id + ".txt");
        const platform::Path lines_path = folder / ("pyrrox-diagnostics-" + report->report_id + ".jsonl");
        EXPECT_EQ(report->report_path, text_path.string());
        EXPECT_EQ(files_in(folder).size(), 2u);

        const std::string text = read(text_path);
        const std::string jsonl = read(lines_path);
        for (const std::string& secret : kPlantedSecrets) {
            // The debug policy keeps server hosts and IPs (the recovery section
            // copies the runtime snapshots, whose node-connect state names
            // both); never a link, a UUID, a token, a device id or a password.
            const bool debug_keeps = std::string(mode) == "debug" && (secret == kPlantedHost || secret == kPlantedAddress);
            // Skipped, not expected: the debug report may hold the host and the address, but this
            // test does not demand that it does.
            if (debug_keeps) continue;
            EXPECT_EQ(text.find(secret), std::string::npos) << mode << " text holds " << secret;
            EXPECT_EQ(jsonl.find(secret), std::string::npos) << mode << " lines hold " << secret;
        }
        // The lines file is cut at "\n" alone and its first line goes straight to the JSON parser,
        // so a carriage return or a byte order mark would end up inside the data.
        for (const std::string& content : {text, jsonl}) {
            EXPECT_EQ(content.find('\r'), std::string::npos);
            EXPECT_FALSE(content.starts_with("\xEF\xBB\xBF"));
            EXPECT_TRUE(content.ends_with("\n"));
        }

        // The text: the header, then the section lines in the report's order.
        EXPECT_TRUE(text.starts_with("Pyrrox Diagnostics Report\n")) << text.substr(0, 80);
        // The search resumes from the last heading found, so a section standing too early in the
        // text is missed and fails the test. The newline before the heading ties it to the start
        // of a line, and found + 1 steps over that newline to the "[". The status after the dash
        // is left open.
        std::size_t at = 0;
        for (const auto& section : report->sections) {
            const std::string heading = "[" + section.key + "] " + section.title + " - ";
            const std::size_t found = text.find("\n" + heading, at);
            ASSERT_NE(found, std::string::npos) << heading;
            at = found + 1;
        }

        // The lines: two compact objects, keys in byte order, the path set.
        const auto lines = lines_of(jsonl);
        ASSERT_EQ(lines.size(), 2u);
        const Value context = *json::parse(lines[0]);
        const Value whole = *json::parse(lines[1]);
        // Key order is checked on the raw text, since the lookups by name further down would pass
        // in any order. It differs from the report's own serialize(), which opens with reportId.
        EXPECT_TRUE(lines[0].starts_with(R"({"appVersion":"1.4.2","generatedAt":")")) << lines[0];
        EXPECT_TRUE(lines[1].starts_with(R"({"report":{"appVersion":)")) << lines[1].substr(0, 40);
        EXPECT_TRUE(lines[1].ends_with(R"(},"schemaVersion":2,"type":"report"})"));
        EXPECT_EQ(context["redaction"], report->redaction_policy);
        EXPECT_EQ(context["redaction"], redaction_policy(std::string(mode) == "debug"));
        EXPECT_EQ(context["reportId"], report->report_id);
        EXPECT_EQ(context["type"], "context");
        EXPECT_EQ(context["schemaVersion"], 2);
        EXPECT_EQ(whole["report"]["reportPath"], text_path.string());
        // The caller's report and the one in the file must agree in full, reportPath included, so
        // the path has to be in the report before the lines are made.
        EXPECT_EQ(whole["report"], report->to_value().value());
    }
}

// The run's node named by the service with its own UUID (without dashes, in
// capitals), host and address: the default report holds none of them; what a
// report still holds of the node (here a key of a check's details, which no
// redaction rewrites) withholds the whole report.
TEST(DiagnosticRunnerFiles, TheRunsNodeInAnyFormNeverReachesAFile) {
    // The general UUID marker looks for runs with four hyphens and passes over this form. It is
    // caught only by comparison with the node's own UUID, whatever the case. The cast to unsigned
    // char is needed because toupper is undefined for negative values.
    std::string bare;
    for (char c : std::string(testing::kPlantedUuid)) {
        if (c != '-') bare += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    Value document = testing::fixture_document();
    for (const char* snapshot : {"beforeRuntime", "afterRuntime", "finalRuntime"}) {
        for (auto& node : document[snapshot]["nodes"]) {
            // A display name is free text, so nothing about the field itself tells that it holds a
            // UUID, a host or an address. The address stands in brackets with a port behind it, so
            // it has to be found inside a longer word.
            node["name"] = "HK " + bare + " " + kPlantedHost + " [" + kPlantedAddress + "]:443";
        }
    }
    {
        TempMachine machine;
        FakeTime time = quarter_past();
        testing::MemoryFiles files;
        auto report = run_diagnostic_runner(testing::input_from(document), testing::memory_services(time, files));
        ASSERT_TRUE(report) << report.error();
        ASSERT_EQ(files.files.size(), 2u);
        for (const auto& [path, content] : files.files) {
            // find compares exact case, so the UUID is sought both in the capitals planted above
            // and in small letters.
            for (const std::string& secret : {bare, text::ascii_lower(bare), std::string(kPlantedHost),
                                              std::string(kPlantedAddress)}) {
                EXPECT_EQ(content.find(secret), std::string::npos) << path << " holds " << secret;
            }
        }
        EXPECT_EQ(report->sections.at(0).status, diagnostic_model::DiagnosticStatus::Pass);
    }
    {
        TempMachine machine;
        FakeTime time = quarter_past();
        testing::MemoryFiles files;
        RunnerServices services = testing::memory_services(time, files);
        // The same document went through in the block above, so this replaced section is the one
        // difference that can withhold the report. The lambda holds the clock by reference; the
        // clock must outlive the run, as it does here.
        services.sections.at(1).build = [&time](const diagnostic_model::RunnerInput&) {
            std::vector<diagnostic_model::DiagnosticCheckResult> items;
            items.push_back(diagnostic_model::DiagnosticCheckResult::make(
                "keyed", diagnostic_model::DiagnosticStatus::Pass, "ok", Value{{kPlantedHost, 1}}));
            return diagnostic_model::DiagnosticSection::make("api", "API", time.steady_now(), std::move(items), time);
        };
        auto withheld = run_diagnostic_runner(testing::input_from(document), services);
        ASSERT_FALSE(withheld);
        EXPECT_EQ(withheld.error(), "diagnostic report withheld: its redaction self-check found sensitive-looking material");
        // The self check comes before any write, so a withheld report leaves not even the text
        // file behind.
        EXPECT_TRUE(files.files.empty());
    }
}

// The machine's own addresses, a global IPv6 address and both gateways, in
// the runtime's base networks, the network signature that joins them and a
// key no value redaction looks at: the default report holds none of them in
// either file, nor the upload payload; what a report still holds of them
// withholds it.
TEST(DiagnosticRunnerFiles, TheMachinesOwnAddressesNeverReachADefaultReport) {
    const char* const kOwn[] = {"192.168.77.23", "192.168.77.1", "2001:db8:77::23", "fe80::77:1"};
    // The parts are those of the base network below, joined by bars: family, interface index 12,
    // alias, local address, then gateway and DNS server, which are the same address here. The IPv6
    // half ends with its prefix length, 64. An address therefore has a bar on either side instead
    // of a space or a quote.
    const std::string signature = "ipv4|12|Ethernet|192.168.77.23|192.168.77.1|192.168.77.1|ipv6|12|Ethernet|"
                                  "2001:db8:77::23|fe80::77:1|64";
    const Value base = {{"interfaceIndex", 12}, {"interfaceAlias", "Ethernet"}, {"localIpv4", "192.168.77.23"},
                        {"prefixLength", 24}, {"nextHop", "192.168.77.1"}, {"dnsServers", {"192.168.77.1"}},
                        {"ipv6InterfaceIndex", 12}, {"ipv6InterfaceAlias", "Ethernet"},
                        {"localIpv6", "2001:db8:77::23"}, {"ipv6PrefixLength", 64}, {"ipv6NextHop", "fe80::77:1"},
                        {"ipv6Checked", true}, {"networkSignature", signature},
                        {"capturedAt", "2025-03-04T05:06:00+00:00"}};
    Value document = testing::fixture_document();
    for (const char* snapshot : {"beforeRuntime", "afterRuntime", "finalRuntime"}) {
        // The whole record goes in under two names, and the signature once more by itself, so a
        // redaction tied to one place in the snapshot would leave copies behind.
        document[snapshot]["baseNetwork"] = base;
        document[snapshot]["sessionBaseline"] = base;
        document[snapshot]["ipv6EgressState"] = {{"available", true}, {"networkSignature", signature}};
        // Free text again. The "%12" after the IPv6 address is a zone suffix for interface 12; the
        // address in front of it has to go all the same.
        document[snapshot]["gateway"] = "via 192.168.77.1 and fe80::77:1%12";
    }
    {
        TempMachine machine;
        FakeTime time = quarter_past();
        testing::MemoryFiles files;
        auto report = run_diagnostic_runner(testing::input_from(document), testing::memory_services(time, files));
        ASSERT_TRUE(report) << report.error();
        ASSERT_EQ(files.files.size(), 2u);
        // Taken from the returned report as well as from the files, because a caller can get at
        // the payload there without opening either file.
        const std::string payload = report->upload_ready_payload.dump();
        for (const char* own : kOwn) {
            for (const auto& [path, content] : files.files) {
                EXPECT_EQ(content.find(own), std::string::npos) << path << " holds " << own;
            }
            EXPECT_EQ(payload.find(own), std::string::npos) << "the upload payload holds " << own;
        }
        EXPECT_EQ(report->sections.at(0).status, diagnostic_model::DiagnosticStatus::Pass);
    }
    {
        TempMachine machine;
        FakeTime time = quarter_past();
        testing::MemoryFiles files;
        RunnerServices services = testing::memory_services(time, files);
        // As in the node's test, a section with the address as a key is the only change from the
        // run that passed. The value 1 gives nothing else to find.
        services.sections.at(1).build = [&time](const diagnostic_model::RunnerInput&) {
            std::vector<diagnostic_model::DiagnosticCheckResult> items;
            items.push_back(diagnostic_model::DiagnosticCheckResult::make(
                "keyed", diagnostic_model::DiagnosticStatus::Pass, "ok", Value{{"2001:db8:77::23", 1}}));
            return diagnostic_model::DiagnosticSection::make("api", "API", time.steady_now(), std::move(items), time);
        };
        // Only the refusal is asserted; the exact error text is pinned by the node's test.
        EXPECT_FALSE(run_diagnostic_runner(testing::input_from(document), services));
        EXPECT_TRUE(files.files.empty());
    }
}

TEST(DiagnosticRunnerFiles, StampAndGenerationTimeComeFromTheWallClock) {
    TempMachine machine;
    FakeTime time = quarter_past();
    auto report = run_diagnostic_runner(fixture_input(), testing::fixture_services(time));
    ASSERT_TRUE(report) << report.error();
    // The run happens inside this test process, and the simulated machine does not replace the
    // process id, so the suffix is the test's own.
    const std::string pid = std::to_string(platform::current_process_id());
    // 05:06:07.250 on 4 March 2025 becomes 20250304050607: the stamp drops the fraction, while the
    // generation time keeps it.
    EXPECT_EQ(report->report_id, "20250304050607-" + pid);
    EXPECT_EQ(report->generated_at, "2025-03-04T05:06:07.250+00:00");
}

TEST(DiagnosticRunnerFiles, TwoRunsInOneSecondGetTwoNamesASecondApart) {
    TempMachine machine;
    FakeTime time = quarter_past();
    // Both runs share one set of services and so one fake clock, which the second run finds still
    // inside the first run's second.
    const auto services = testing::fixture_services(time);
    auto first = run_diagnostic_runner(fixture_input(), services);
    auto second = run_diagnostic_runner(fixture_input(), services);
    ASSERT_TRUE(first && second);
    const std::string pid = std::to_string(platform::current_process_id());
    EXPECT_EQ(first->report_id, "20250304050607-" + pid);
    EXPECT_EQ(second->report_id, "20250304050608-" + pid);
    // No fraction: the clock went from 07.250 to exactly 08.000, which is 750 ms and hence under
    // the one second allowed below. A wait of a full second would give 08.250 and fail both
    // checks.
    EXPECT_EQ(second->generated_at, "2025-03-04T05:06:08+00:00");
    EXPECT_LT(time.elapsed(), std::chrono::seconds{1});
    // Two full pairs: the second run has not overwritten the first.
    EXPECT_EQ(files_in(folder_of(platform::KnownFolder::Downloads)).size(), 4u);
}

TEST(DiagnosticRunnerFiles, FolderFaults) {
    {
        // Downloads unresolvable: both files under Documents.
        TempMachine machine;
        // Keyed to Downloads, the fault leaves Documents resolvable, both for the run and for
        // folder_of below.
        add_fault("SHGetKnownFolderPath", 2, "Downloads");
        FakeTime time = quarter_past();
        auto report = run_diagnostic_runner(fixture_input(), testing::fixture_services(time));
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(files_in(folder_of(platform::KnownFolder::Documents)).size(), 2u);
        EXPECT_EQ(platform::Path(report->report_path).parent_path(), folder_of(platform::KnownFolder::Documents));
    }
    {
        // Neither folder: no file anywhere.
        TempMachine machine;
        add_fault("SHGetKnownFolderPath", 2, "Downloads");
        add_fault("SHGetKnownFolderPath", 2, "Documents");
        FakeTime time = quarter_past();
        auto report = run_diagnostic_runner(fixture_input(), testing::fixture_services(time));
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(), "download directory unavailable");
        // The faults must go first: folder_of resolves its folders through the same call and would
        // have no path to give while they stand.
        ASSERT_TRUE(platform::sim::clear_faults());
        EXPECT_TRUE(files_in(folder_of(platform::KnownFolder::Documents)).empty());
        EXPECT_TRUE(files_in(folder_of(platform::KnownFolder::Downloads)).empty());
    }
    {
        // A plain file in the folder's place: the system's text, nothing
        // written, no fallback to Documents.
        TempMachine machine;
        const platform::Path in_the_way = folder_of(platform::KnownFolder::Downloads);
        // Only the parents are made. The last part of the path becomes the plain file opened next,
        // so no folder can be created there.
        ASSERT_TRUE(platform::create_directories(in_the_way.parent_path()));
        auto file = platform::open_for_overwrite(in_the_way);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->close());
        FakeTime time = quarter_past();
        auto report = run_diagnostic_runner(fixture_input(), testing::fixture_services(time));
        ASSERT_FALSE(report);
        EXPECT_NE(report.error().find(" (os error "), std::string::npos) << report.error();
        // The expected text is had by asking for the folder again, which meets the same obstacle.
        // The test thus fixes the form of the error and not its number.
        EXPECT_EQ(report.error(), diagnostic_report::diagnostic_report_directory().error());
        // Documents is the fallback for a Downloads that cannot be resolved, not for a report
        // folder that cannot be made.
        EXPECT_TRUE(files_in(folder_of(platform::KnownFolder::Documents)).empty());
    }
}

// The two files are one report: when the second cannot be made, the first
// goes again, so the run's fallback is the only report of that run.
TEST(DiagnosticRunnerFiles, AFailedLinesWriteTakesTheTextFileAwayAgain) {
    TempMachine machine;
    FakeTime time = quarter_past();
    // Worked out ahead of the run, because the fault below is keyed by the full path of the lines
    // file and strikes only if this id is the one the run takes.
    const std::string id = "20250304050607-" + std::to_string(platform::current_process_id());
    const platform::Path folder = folder_of(platform::KnownFolder::Downloads);
    // The text file's path differs in its extension and so is not hit: its write succeeds, and
    // there is something to take away again.
    add_fault("CreateFileW", 5, (folder / ("pyrrox-diagnostics-" + id + ".jsonl")).string());
    auto failed = run_diagnostic_runner(fixture_input(), testing::fixture_services(time));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("(os error 5)"), std::string::npos) << failed.error();
    EXPECT_EQ(files_in(folder), std::vector<platform::Path>{});

    // The same through a double of the second write.
    ASSERT_TRUE(platform::sim::clear_faults());
    auto services = testing::fixture_services(time);
    // The first call goes through to the real write, so a text file does lie on disk when the
    // second one fails, and its removal is a real one.
    int writes = 0;
    services.write_file = [&writes](const platform::Path& path, std::string_view bytes) -> Result<void> {
        if (++writes == 2) return fail("disk full (os error 112)");
        return write_report_file(path, bytes);
    };
    auto doubled = run_diagnostic_runner(fixture_input(), services);
    ASSERT_FALSE(doubled);
    EXPECT_EQ(doubled.error(), "disk full (os error 112)");
    // Two calls and no more: a failed write is not tried again.
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(files_in(folder), std::vector<platform::Path>{});
}

// A name another program planted where the report goes is never written
// through: the run fails with the system's "exists", and the planted entry
// stays as it was.
TEST(DiagnosticRunnerFiles, APlantedReportNameFailsTheRunAndIsLeftAlone) {
    TempMachine machine;
    FakeTime time = quarter_past();
    const platform::Path folder = folder_of(platform::KnownFolder::Downloads);
    ASSERT_TRUE(platform::create_directories(folder));
    // Outside the report folder, so it never shows in the listing; a write that followed the link
    // would change its content.
    const platform::Path elsewhere = machine.root() / "elsewhere.txt";
    { std::ofstream(elsewhere) << "kept"; }
    // The two names fail at different points. With ".txt" the first write is refused; with
    // ".jsonl" the text file has already been written and must be removed, while the planted link
    // must not be.
    for (const char* name : {".txt", ".jsonl"}) {
        SCOPED_TRACE(name);
        // The stamp the run takes: this second's, none given in it yet.
        const std::string id = diagnostic_report::format_report_stamp(time.wall_now(), platform::current_process_id());
        const platform::Path planted = folder / ("pyrrox-diagnostics-" + id + name);
        std::filesystem::create_symlink(elsewhere, planted);
        auto failed = run_diagnostic_runner(fixture_input(), testing::fixture_services(time));
        ASSERT_FALSE(failed);
        // 17 is EEXIST on POSIX systems.
        EXPECT_NE(failed.error().find("(os error 17)"), std::string::npos) << failed.error();
        // In the ".jsonl" round this also shows that the run's own text file is gone.
        EXPECT_EQ(files_in(folder), std::vector<platform::Path>{planted});
        EXPECT_EQ(read(elsewhere), "kept");
        // remove takes away the link and not its target, so the kept file is still there for the
        // second round.
        std::filesystem::remove(planted);
        // A run has already used this second's stamp. Moving on a second keeps the id computed at
        // the top of the loop equal to the one the next run takes.
        time.advance(std::chrono::seconds(1));
    }
}

// The fixture with its node's host an address literal, written into the machine.
std::string write_probe_input(const TempMachine& machine, const Value& document, const char* name) {
    const platform::Path input_path = machine.root() / name;
    // The stream is closed when the function returns, so the content is complete before a probe
    // can open the path.
    std::ofstream file(input_path, std::ios::binary);
    file << testing::with_literal_node_hosts(document).dump();
    return input_path.string();
}

TEST(DiagnosticRunnerProbe, WritesBothFilesUnderTheMachinesDownloadsElseDocuments) {
    TempMachine machine;
    const testing::LoopbackEndpoint endpoint;
    const auto probe = pyrrox::testing::helper_executable("diagnostic_runner_probe");
    const auto sim = pyrrox::testing::pyrrox_sim_executable();
    // This environment ties the child processes to the same simulated machine: a fault added by
    // the sim tool holds for the probe, and the files the probe writes can be read from here.
    const auto env = machine.environment();
    const std::string input_path = write_probe_input(machine, testing::fixture_document(), "fixture-input.json");
    // The first pass runs with no fault and expects Downloads; the fault added at its end makes
    // the second pass land in Documents. The second pass adds the same fault again, with no run
    // after it.
    for (const auto folder : {platform::KnownFolder::Downloads, platform::KnownFolder::Documents}) {
        const auto ran = pyrrox::testing::run_process(probe, testing::probe_arguments(endpoint, input_path), env);
        // The exit code tells that a report was made, not that it is good: the run exits with 0
        // although the report's status is fail.
        ASSERT_EQ(ran.exit_code, 0) << ran.out << ran.err;
        // No resource file lies beside the probe: the environment section fails.
        ASSERT_TRUE(ran.out.ends_with(" fail\n")) << ran.out;
        // The probe prints the text file's path, a space and the status. Cutting at the last space
        // keeps a path that has spaces itself: "/a b/r.txt fail" gives "/a b/r.txt".
        const platform::Path text_path = ran.out.substr(0, ran.out.rfind(' '));
        EXPECT_EQ(text_path.parent_path(), folder_of(folder));
        EXPECT_TRUE(read(text_path).starts_with("Pyrrox Diagnostics Report\n"));
        platform::Path lines_path = text_path;
        // replace_extension changes the path in place, hence the copy.
        EXPECT_EQ(lines_of(read(lines_path.replace_extension(".jsonl"))).size(), 2u);
        EXPECT_EQ(files_in(folder_of(folder)).size(), 2u);

        // From here on Downloads cannot be resolved.
        const auto added = pyrrox::testing::run_process(
            sim, {"fault", "add", "SHGetKnownFolderPath", "fail", "2", "--key", "Downloads", "--always"}, env);
        ASSERT_EQ(added.exit_code, 0) << added.err;
    }
    // The sim's own record of calls shows that the folder lookup did go through the simulated
    // platform, where the fault could reach it.
    const auto calls = pyrrox::testing::run_process(sim, {"fault", "calls"}, env);
    EXPECT_NE(calls.out.find("SHGetKnownFolderPath"), std::string::npos) << calls.out;
}

TEST(DiagnosticRunnerProbe, PlaceTenIsTheKernelConfigSectionWithTheChecksOfItsInput) {
    TempMachine machine;
    namespace section = diagnostic_kernel_config_section::testing;
    Value document = testing::fixture_document();
    // The summary and the runtime snapshot are swapped together, so that both sides of the
    // section's input describe the same global TUN setup.
    document["singBoxConfigSummaryAfter"] = section::global_tun_summary();
    document["afterRuntime"] = section::global_tun_runtime();
    const testing::LoopbackEndpoint endpoint;
    const std::string input_path = write_probe_input(machine, document, "global-tun-input.json");
    const auto ran = pyrrox::testing::run_process(pyrrox::testing::helper_executable("diagnostic_runner_probe"),
                                                  testing::probe_arguments(endpoint, input_path),
                                                  machine.environment());
    ASSERT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    platform::Path lines_path = ran.out.substr(0, ran.out.rfind(' '));
    const std::vector<std::string> lines = lines_of(read(lines_path.replace_extension(".jsonl")));
    ASSERT_EQ(lines.size(), 2u);
    auto report = json::parse(lines[1]);
    ASSERT_TRUE(report);
    // Places are counted from 1 and the array from 0, so place ten is index 9.
    const Value& place_ten = (*report)["report"]["sections"][9];
    EXPECT_EQ(place_ten["key"], "kernel-config");
    std::vector<std::string> names;
    for (const Value& item : place_ten["items"]) names.push_back(item["name"].get<std::string>());
    // Compared as a whole list: a check added, dropped or moved in the section fails here, and the
    // list has to change with it.
    EXPECT_EQ(names, (std::vector<std::string>{"kernel-config-load", "kernel-outbounds", "kernel-routing-summary",
                                               "kernel-quic-policy", "kernel-local-address-proxy-guard",
                                               "kernel-tun-loop-guard", "kernel-dns-hijack-scope",
                                               "kernel-global-tun-dns-query-strategy", "kernel-global-tun-dns-hijack",
                                               "kernel-global-tun-dns-bypass-guard"}));
}

// Places 4, 5, 15 and 20 are the API, node, traffic-target DNS and
// connectivity sections; the API section's GET goes straight to the endpoint
// though the environment names a proxy, and neither file holds the link or
// its UUID.
TEST(DiagnosticRunnerProbe, TheNetworkSectionsAskTheEndpointDirectlyWhateverTheEnvironmentSays) {
    TempMachine machine;
    const testing::LoopbackEndpoint endpoint;
    // The handler does nothing, since the listener is there only to count connections.
    pyrrox::testing::RawListener proxy([](pyrrox::testing::RawConnection&) {});
    auto env = machine.environment();
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    // Clients differ in which spelling they read, so the capital and small forms are both set.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) env.emplace_back(name, proxy_url);
    const std::string input_path = write_probe_input(machine, testing::fixture_document(), "network-input.json");
    const auto ran = pyrrox::testing::run_process(pyrrox::testing::helper_executable("diagnostic_runner_probe"),
                                                  testing::probe_arguments(endpoint, input_path), env);
    ASSERT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    EXPECT_EQ(proxy.accepted(), 0);
    // Comparing the whole list also proves that the endpoint was asked exactly once.
    EXPECT_EQ(endpoint.user_agents(), (std::vector<std::string>{"Pyrrox-Diagnostics/1.0"}));

    const platform::Path text_path = ran.out.substr(0, ran.out.rfind(' '));
    platform::Path lines_path = text_path;
    const std::string text = read(text_path);
    const std::string jsonl = read(lines_path.replace_extension(".jsonl"));
    // The scheme stands for any link of that kind, so a link with its UUID already cut out would
    // still be found.
    for (const std::string& secret : {std::string("vless://"), std::string(testing::kPlantedUuid)}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(jsonl.find(secret), std::string::npos) << secret;
    }
    const std::vector<std::string> lines = lines_of(jsonl);
    ASSERT_EQ(lines.size(), 2u);
    auto report = json::parse(lines[1]);
    ASSERT_TRUE(report);
    const Value& sections = (*report)["report"]["sections"];
    const struct {
        std::size_t place;
        const char* key;
        std::vector<std::string> names;
    } expected[] = {
        // The endpoint's address is the node's server host here (the probe's
        // input makes it the loopback literal): the default report names it nowhere.
        {4, "api", {"[REDACTED-IP]", "https://[REDACTED-IP]", "native-session-trace", "cache-clear-maintenance"}},
        {5, "node", {"selected-node", "node-host-resolution"}},
        {15, "traffic-target-dns-diagnostics", {"trafficTargetDns.resolve", "trafficTargetDns.route"}},
        {20, "connectivity", {"probe-result"}},
    };
    for (const auto& row : expected) {
        const Value& section = sections[row.place - 1];
        EXPECT_EQ(section["key"], row.key);
        // The dump takes in the title, messages and details alike, so the phrase is looked for in
        // all of the section.
        EXPECT_EQ(section.dump().find("not available in this build"), std::string::npos) << row.key;
        std::vector<std::string> names;
        for (const Value& item : section["items"]) names.push_back(item["name"].get<std::string>());
        EXPECT_EQ(names, row.names) << row.key;
    }
    // Index 3 is place 4, the API section, and its second item is the request to the endpoint. 404
    // is what the loopback server answers, so the reply did come from there.
    EXPECT_EQ(sections[3]["items"][1]["message"], "Direct HTTP response status 404");
    // Index 4 is the node section and its second item node-host-resolution. It succeeds without a
    // name service because the input's server host is the literal 127.0.0.1.
    EXPECT_EQ(sections[4]["items"][1]["message"], "Sensitive host DNS resolved successfully");
}

}  // namespace
}  // namespace pyrrox::diagnostic_runner
