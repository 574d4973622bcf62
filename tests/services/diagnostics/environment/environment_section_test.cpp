// The environment section over a temporary resource folder and the fake
// kernel's "version" behaviours: the nine checks, the kernel-version rows a
// to g over manifests in both forms (a byte-order mark, an empty object, an
// oversized file), the probe's failures (an exit code, a crash, a hang past
// its bound, output without a version), the one audit entry and the recorded
// start, the lookup order and the working folder never searched.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/json/text_reader.h"
#include "services/common/process_helper/launch_audit.h"
#include "services/diagnostics/environment/environment_fixture.h"
#include "services/diagnostics/environment/resource_lookup.h"
#include "support/fake_time.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_environment {
namespace environment_section_test {

namespace fs = std::filesystem;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;
using pyrrox::testing::TempDir;
using pyrrox::testing::TempMachine;
using testing::EnvironmentFolder;
using testing::write_file;

// Runs the environment section against a disposable resource folder and checks its rows by
// position: 0 and 1 for version and platform, 2 to 6 for the files, 7 for the kernel version, 8
// for the security posture. Whether a kernel was really started is judged from separate sides: the
// launch audit, the sim's process records and the fixture's marker file. The audit belongs to the
// whole process and may already hold entries of earlier tests, so its total is read before a run
// and compared as a difference. One test leaves the section aside and calls the resource lookup
// directly.
std::uint64_t audit_total() { return process_helper::snapshot_process_launch_audit().at("totalCount").get<std::uint64_t>(); }

// Asks the sim program for its process list under the machine's environment, so the machine has to
// be alive when this is called. Output that is not JSON reads as an empty array, which lets
// callers loop over the result without a check.
json::Value sim_processes(const TempMachine& machine) {
    auto result = pyrrox::testing::run_process(pyrrox::testing::pyrrox_sim_executable(), {"process", "list"},
                                               machine.environment());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    auto records = json::parse(result.out);
    return records ? *records : json::Value::array();
}

// The sim's records of programs started from `image`.
std::vector<json::Value> starts_of(const TempMachine& machine, const fs::path& image) {
    std::vector<json::Value> starts;
    for (const auto& record : sim_processes(machine)) {
        // A record without an image reads as empty text and so matches no kernel.
        const std::string recorded = record.value("image", "");
        // File name and parent folder name are looked for separately, so the match does not depend
        // on how the record spells the rest of the path, such as its separators. The parent is the
        // temporary folder, which tells this copy from a kernel of the same name elsewhere.
        if (recorded.find(image.filename().string()) != std::string::npos &&
            recorded.find(image.parent_path().filename().string()) != std::string::npos) {
            starts.push_back(record);
        }
    }
    return starts;
}

TEST(EnvironmentSection, NineChecksAndAMatchingKernelPassesWithOneAuditedHiddenStart) {
    TempMachine machine;
    EnvironmentFolder folder;
    const std::uint64_t audited = audit_total();
    const auto section = build_environment_section(folder.input(), folder.calls());
    EXPECT_EQ(section.key, "environment");
    EXPECT_EQ(section.title, "Environment");
    std::vector<std::string> names;
    for (const auto& item : section.items) {
        names.push_back(item.name);
        // The fixture's input sets no security posture, and one that was not collected is a
        // warning, so this row is the one exception in an otherwise passing section.
        EXPECT_EQ(item.status, item.name == "security-posture" ? DiagnosticStatus::Warn : DiagnosticStatus::Pass)
            << item.name << ": " << item.message;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"app-version", "platform", "sing-box.exe", "sing-box-LICENSE",
                                               "sing-box-rule-set-version.json", "routing-rules.json",
                                               "sing-box-version.json", "sing-box-version", "security-posture"}));
    EXPECT_EQ(section.items[0].message, "Application version 2.4.0");
    EXPECT_EQ(section.items[2].details.at("path"), folder.kernel.string());
    EXPECT_EQ(section.items[2].details.at("bytes"), fs::file_size(folder.kernel));

    const DiagnosticCheckResult& version = section.items[7];
    EXPECT_EQ(version.message, "sing-box runtime version matches bundled manifest (1.14.0)");
    EXPECT_EQ(version.details.at("actualSha256"), folder.digest());
    EXPECT_EQ(version.details.at("actualVersion"), "1.14.0");
    EXPECT_EQ(version.details.at("manifestAssetKey"), "sing-box.exe");
    // The fixture's manifest does not have this member, yet the details must carry it as null: at
    // throws when the key is absent.
    EXPECT_TRUE(version.details.at("allowInsecureCompatibility").is_null());

    // Fatal, because the entry read next is the newest one and would belong to another launch if
    // this run had added none.
    ASSERT_EQ(audit_total(), audited + 1);
    const json::Value entry = process_helper::snapshot_process_launch_audit().at("recentEntries").back();
    EXPECT_EQ(entry.at("purpose"), "diagnostics.sing-box-version");
    EXPECT_EQ(entry.at("programName"), "sing-box.exe");
    EXPECT_EQ(entry.at("args"), json::Value::array({"version"}));

    const auto starts = starts_of(machine, folder.kernel);
    ASSERT_EQ(starts.size(), 1u) << sim_processes(machine).dump();
    // The flags are compared as a whole, so an additional creation flag fails here too.
    EXPECT_EQ(starts[0].at("creationFlags"), 134217728u);
    EXPECT_EQ(starts[0].at("arguments"), json::Value::array({"version"}));
    // With a null input the kernel cannot wait for something typed to the client; output and error
    // are pipes so that the version text can be read back.
    EXPECT_EQ(starts[0].at("standardStreams"), *json::parse(R"({"input": "null", "output": "pipe", "error": "pipe"})"));
}

// Each case swaps the behaviour, the manifest, both or neither, and reads row 7. Together they fix
// which finding wins: a manifest that cannot be parsed ends the check before the kernel is
// started, a missing expected version beats a failed probe, and a version mismatch beats a missing
// hash.
TEST(EnvironmentSection, TheKernelVersionRowsInTheirOrder) {
    struct Case {
        const char* name;
        std::string behaviour;  // empty: the fixture's
        std::string manifest;   // "{digest}" stands for the kernel's SHA-256; empty: the fixture's
        DiagnosticStatus status;
        std::string message;
        std::string error;  // a part of `error`; empty: no `error`
        // Also sets the expected audit entries and hash: one launch and an actualSha256 when true,
        // no launch when false.
        bool ran;
    };
    // Covers the size limit as well as malformed text; `error` tells the causes apart.
    const std::string parsed_fail = "sing-box version manifest could not be parsed";
    // Meant for manifests that are valid JSON without a version, an array included. The kernel is
    // still run and hashed for them.
    const std::string no_version = "sing-box version manifest does not declare an expected version";
    // Shared by a bad exit code, a crash and output without a version. These warn instead of
    // failing, since nothing was found to disagree with the manifest.
    const std::string unreadable = "sing-box runtime version could not be read";
    const std::string matches = "sing-box runtime version matches bundled manifest (1.14.0)";
    // Ends as Limited: the version agreed, but neither the nested entry gave a digest nor a flat
    // one whose artifact is exactly sing-box.exe.
    const std::string no_hash = "sing-box version matches, but the manifest has no hash for this platform";
    // Some rows hang on one detail. A sha256 of 7 still makes the nested entry win, and as it is
    // not text no hash is left, while an empty nested entry lets the flat digest count. The padded
    // manifest is valid JSON of 70011 bytes, so its size alone fails it. The version must stand on
    // the first output line, and a carriage return ends it. A stray 0xff after 1.14.0 becomes
    // U+FFFD and stays part of the version, which then no longer equals 1.14.0.
    const Case cases[] = {
        {"nested form", "", "", DiagnosticStatus::Pass, matches, "", true},
        {"flat form", "", R"({"version": "1.14.0", "artifact": "sing-box.exe", "sha256": "{digest}"})",
         DiagnosticStatus::Pass, matches, "", true},
        {"flat form of another artifact", "", R"({"version": "1.14.0", "artifact": "sing-box", "sha256": "{digest}"})",
         DiagnosticStatus::Limited, no_hash, "", true},
        {"a nested number beats the flat form", "",
         R"({"version": "1.14.0", "assets": {"sing-box.exe": {"sha256": 7}}, "artifact": "sing-box.exe",
             "sha256": "{digest}"})",
         DiagnosticStatus::Limited, no_hash, "", true},
        {"an empty nested entry falls back", "",
         R"({"version": "1.14.0", "assets": {"sing-box.exe": {}}, "artifact": "sing-box.exe", "sha256": "{digest}"})",
         DiagnosticStatus::Pass, matches, "", true},
        {"upper-case digest", "", "UPPER", DiagnosticStatus::Pass, matches, "", true},
        {"another digest", "", R"({"version": "1.14.0", "assets": {"sing-box.exe": {"sha256": ")" +
                                       std::string(64, 'a') + R"("}}})",
         DiagnosticStatus::Fail, "sing-box binary SHA256 does not match the bundled manifest", "", true},
        {"a byte-order mark", "", "\xEF\xBB\xBF{\"version\": \"1.14.0\"}", DiagnosticStatus::Fail, parsed_fail,
         " at line 1 column 1", false},
        {"not JSON", "", "{\"version\": ", DiagnosticStatus::Fail, parsed_fail, " at line 1 column", false},
        {"invalid UTF-8", "", "{\"version\": \"1.14\xff\"}", DiagnosticStatus::Fail, parsed_fail, "utf-8", false},
        {"too large", "", "{\"pad\": \"" + std::string(70000, 'x') + "\"}", DiagnosticStatus::Fail, parsed_fail,
         "is larger than 65536 bytes", false},
        {"an empty object", "", "{}", DiagnosticStatus::Fail, no_version, "", true},
        {"an array", "", "[1, 2]", DiagnosticStatus::Fail, no_version, "", true},
        {"no version beats a failed probe", "exit 3", "{}", DiagnosticStatus::Fail, no_version, "", true},
        {"exit 1", "exit 1", "", DiagnosticStatus::Warn, unreadable, "sing-box version command failed: exit code: 1",
         true},
        {"a crash", "crash", "", DiagnosticStatus::Warn, unreadable,
         "sing-box version command failed: exit code: 0xc0000005", true},
        {"no version token", "print sing-box version dev\\n", "", DiagnosticStatus::Warn, unreadable,
         "sing-box version output missing semantic version", true},
        {"a version on the second line only", "print sing-box\\n1.14.0\\n", "", DiagnosticStatus::Warn, unreadable,
         "sing-box version output missing semantic version", true},
        {"a carriage return ends the line", "print 1.14.0\\x0d\\nrest", "", DiagnosticStatus::Pass, matches, "", true},
        {"a mismatch", "print sing-box version 1.13.2-beta.1", "", DiagnosticStatus::Fail,
         "sing-box runtime version mismatch: expected 1.14.0, actual 1.13.2-beta.1", "", true},
        {"compatibility allowed is still a mismatch", "print sing-box version 1.13.2",
         R"({"version": "1.14.0", "allowInsecureCompatibility": true})", DiagnosticStatus::Fail,
         "sing-box runtime version mismatch: expected 1.14.0, actual 1.13.2", "", true},
        {"invalid UTF-8 in the output", "print sing-box version 1.14.0\\xff", "", DiagnosticStatus::Fail,
         "sing-box runtime version mismatch: expected 1.14.0, actual 1.14.0\xEF\xBF\xBD", "", true},
    };
    for (const Case& c : cases) {
        // A new machine and folder for each case, so that one case's marker, manifest or behaviour
        // cannot decide the next.
        TempMachine machine;
        EnvironmentFolder folder;
        if (!c.behaviour.empty()) folder.behave(c.behaviour);
        std::string manifest = c.manifest;
        // UPPER is a keyword of the table and not manifest text: the digest is known only once the
        // folder exists, so this manifest has to be made here.
        if (manifest == "UPPER") manifest = EnvironmentFolder::nested_manifest("1.14.0", text::ascii_upper(folder.digest()));
        // 8 is the length of the placeholder. One replacement is enough, as no manifest in the
        // table holds it twice.
        if (auto at = manifest.find("{digest}"); at != std::string::npos) manifest.replace(at, 8, folder.digest());
        if (!manifest.empty()) folder.write_manifest(manifest);
        const std::uint64_t audited = audit_total();

        const DiagnosticCheckResult check = folder.version_check();
        EXPECT_EQ(check.status, c.status) << c.name << ": " << check.message;
        EXPECT_EQ(check.message, c.message) << c.name;
        if (c.error.empty()) {
            EXPECT_FALSE(check.details.contains("error")) << c.name << ": " << check.details.dump();
        } else {
            // Details without an `error` member read as empty text, in which the expected part is
            // not found, so the case fails with its name instead of throwing.
            EXPECT_NE(check.details.value("error", "").find(c.error), std::string::npos)
                << c.name << ": " << check.details.dump();
        }
        // The marker shows that the program itself ran, the audit below that the launch was
        // recorded; a case has to satisfy both.
        EXPECT_EQ(folder.kernel_ran(), c.ran) << c.name;
        EXPECT_EQ(audit_total(), audited + (c.ran ? 1 : 0)) << c.name;
        // The hash is taken whatever the probe gives, once the manifest parsed.
        if (c.ran) {
            EXPECT_EQ(check.details.at("actualSha256"), folder.digest()) << c.name;
        }
        // The report's JSON text can always be written.
        EXPECT_NO_THROW((void)check.details.dump()) << c.name;
    }
}

// A timeout is reported as a warning like the other probe failures, but the kernel must also be
// gone afterwards.
TEST(EnvironmentSection, AHangingKernelIsEndedAtItsBound) {
    TempMachine machine;
    EnvironmentFolder folder;
    folder.behave("hang");
    // One object is both clock and sleeper: a sleep moves the very time the probe reads, so the
    // 10000 ms bound is reached without the test waiting that long.
    pyrrox::testing::FakeTime time;
    EnvironmentCalls calls = folder.calls();
    // Clock and sleeper are replaced together. With the clock alone faked, real sleeps would not
    // move it and the bound would not be reached.
    calls.probe.clock = &time;
    calls.probe.sleeper = &time;
    const auto section = build_environment_section(folder.input(), calls, time);
    // Fatal, because the row is read by index below and a shorter vector would be read past its
    // end.
    ASSERT_EQ(section.items.size(), 9u);
    const DiagnosticCheckResult& check = section.items[7];
    EXPECT_EQ(check.status, DiagnosticStatus::Warn);
    EXPECT_EQ(check.message, "sing-box runtime version could not be read");
    EXPECT_EQ(check.details.at("error"), "sing-box version command timed out after 10000 ms");
    const auto starts = starts_of(machine, folder.kernel);
    ASSERT_EQ(starts.size(), 1u);
    // Tells a process that was ended from one left running when the wait gave up.
    EXPECT_TRUE(starts[0].contains("terminatedWith")) << starts[0].dump();
}

// One missing file has to show in two rows: its own check, found by name, and the kernel version,
// whose message says which of the two files is gone. In both cases the check stops before hashing
// or starting anything.
TEST(EnvironmentSection, MissingFilesFailTheirOwnChecksAndNothingRuns) {
    struct Case {
        const char* removed;
        const char* message;
    };
    const Case cases[] = {
        {"sing-box.exe", "sing-box binary is missing; runtime version cannot be verified"},
        {"sing-box-version.json", "sing-box version manifest is missing; bundled binary cannot be verified"},
    };
    for (const Case& c : cases) {
        TempMachine machine;
        EnvironmentFolder folder;
        fs::remove(folder.resources.path() / c.removed);
        const std::uint64_t audited = audit_total();
        const auto section = build_environment_section(folder.input(), folder.calls());
        ASSERT_EQ(section.items.size(), 9u);
        for (const auto& item : section.items) {
            // The removed file's name is also the name of its check, so this picks out one row.
            if (item.name != c.removed) continue;
            EXPECT_EQ(item.status, DiagnosticStatus::Fail);
            EXPECT_EQ(item.message, "Resource file is missing or not required on this platform");
            // A file that was not found has no path or size to report, unlike the passing rows.
            EXPECT_TRUE(item.details.is_null());
        }
        EXPECT_EQ(section.items[7].status, DiagnosticStatus::Fail) << c.removed;
        EXPECT_EQ(section.items[7].message, c.message);
        EXPECT_FALSE(section.items[7].details.contains("actualSha256")) << c.removed;
        EXPECT_EQ(audit_total(), audited) << c.removed;
        // The fixture keeps the kernel's path after the file is deleted, so there is still a name
        // to search the records for.
        EXPECT_TRUE(starts_of(machine, folder.kernel).empty()) << c.removed;
    }
}

// The resource check in row 2 wants sing-box.exe, while the version check also accepts sing-box.
// The manifest still lists the digest under sing-box.exe, and since it was taken from this copy
// the version row passes.
TEST(EnvironmentSection, AKernelWithoutExtensionFailsItsResourceCheckButRuns) {
    TempMachine machine;
    EnvironmentFolder folder("sing-box");
    const auto section = build_environment_section(folder.input(), folder.calls());
    ASSERT_EQ(section.items.size(), 9u);
    EXPECT_EQ(section.items[2].status, DiagnosticStatus::Fail);
    EXPECT_EQ(section.items[7].status, DiagnosticStatus::Pass) << section.items[7].details.dump();
    EXPECT_EQ(section.items[7].details.at("singBoxPath"), folder.kernel.string());
}

// An empty resource folder would name the working folder: a kernel lying
// wherever the client started must never run.
TEST(EnvironmentSection, AnEmptyResourceFolderNeverSearchesTheWorkingFolder) {
    TempMachine machine;
    EnvironmentFolder folder;
    const fs::path before = fs::current_path();
    // The working folder now holds a full set of resource files and a kernel that would run, so a
    // lookup relative to it would succeed and show up below.
    fs::current_path(folder.resources.path());
    diagnostic_model::RunnerInput input = folder.input();
    input.resource_dir = "";
    const std::uint64_t audited = audit_total();
    const auto section = build_environment_section(input, folder.calls());
    // Put back before the first ASSERT, which can leave the test early: the working folder is
    // shared by the whole process and this one is temporary.
    fs::current_path(before);
    ASSERT_EQ(section.items.size(), 9u);
    EXPECT_EQ(section.items[7].message, "sing-box binary is missing; runtime version cannot be verified");
    EXPECT_EQ(section.items[2].status, DiagnosticStatus::Fail);
    EXPECT_FALSE(folder.kernel_ran());
    EXPECT_EQ(audit_total(), audited);
    EXPECT_TRUE(starts_of(machine, folder.kernel).empty());
}

// Entries are added from the lowest priority upwards and each must take over the result, so one
// growing tree proves the order: the resource folder, its binaries, the program's folder, its
// binaries. Within the first folder sing-box.exe then beats sing-box.
TEST(EnvironmentSection, ResourceFilesAreLookedUpFolderByFolderThenNameByName) {
    TempDir resources;
    TempDir program;
    // The file is not created; its path just tells the lookup which folder is the program's.
    const fs::path executable = program.path() / "pyrrox.exe";
    const std::vector<std::string_view> names{"sing-box.exe", "sing-box"};
    const std::optional<std::string> folder = resources.path().string();
    // Searches anew on each call, so every expectation sees the tree as it stands at that point.
    const auto found = [&] { return find_resource_file(folder, names, executable); };
    EXPECT_FALSE(found());
    fs::create_directories(program.path() / "binaries");
    write_file(program.path() / "binaries" / "sing-box.exe", "");
    EXPECT_EQ(found(), program.path() / "binaries" / "sing-box.exe");
    write_file(program.path() / "sing-box", "");
    // The second name in the program's folder beats the first name in its binaries folder: the
    // folder is decided before the name.
    EXPECT_EQ(found(), program.path() / "sing-box");
    fs::create_directories(resources.path() / "binaries");
    write_file(resources.path() / "binaries" / "sing-box", "");
    EXPECT_EQ(found(), resources.path() / "binaries" / "sing-box");
    // A folder of the name counts; the second name of the first folder wins
    // over the first name of a later one.
    fs::create_directories(resources.path() / "sing-box");
    EXPECT_EQ(found(), resources.path() / "sing-box");
    write_file(resources.path() / "sing-box.exe", "");
    EXPECT_EQ(found(), resources.path() / "sing-box.exe");
    // Without a resource folder only the program's folders count.
    EXPECT_EQ(find_resource_file(std::nullopt, names, executable), program.path() / "sing-box");
    // Empty text counts as no folder at all, the same result as nullopt, and not as a path
    // relative to the working folder.
    EXPECT_EQ(find_resource_file(std::string(), names, executable), program.path() / "sing-box");
}

TEST(EnvironmentSection, VersionPlatformAndSecurityPostureRows) {
    TempMachine machine;
    // One folder serves all cases, since they differ in the input alone. The kernel row is built
    // each time but not looked at.
    EnvironmentFolder folder;
    struct Case {
        const char* posture;
        DiagnosticStatus status;
        const char* message;
    };
    const char* incomplete = "Security posture could not be fully collected";
    const char* collected = "Security posture was collected without blocking findings";
    // A blocked posture is decided first: the fourth row fails although checked is false. After
    // that checked must be the boolean true, so the text "true" is incomplete. Two findings in an
    // array make a collected posture a warning under the same message, while an empty array, or an
    // object in place of the array, passes.
    const Case cases[] = {
        {"null", DiagnosticStatus::Warn, incomplete},
        {"{}", DiagnosticStatus::Warn, incomplete},
        {"[1]", DiagnosticStatus::Warn, incomplete},
        {R"({"blocked": true, "checked": false})", DiagnosticStatus::Fail,
         "Security posture found blocking resource or runtime integrity findings"},
        {R"({"checked": true, "findings": ["a", "b"]})", DiagnosticStatus::Warn, collected},
        {R"({"checked": true, "findings": []})", DiagnosticStatus::Pass, collected},
        {R"({"checked": true, "findings": {"a": 1}})", DiagnosticStatus::Pass, collected},
        {R"({"checked": "true"})", DiagnosticStatus::Warn, incomplete},
    };
    for (const Case& c : cases) {
        diagnostic_model::RunnerInput input = folder.input();
        input.app_version = " \t";
        input.platform = "";
        input.security_posture = *json::parse(c.posture);
        const auto section = build_environment_section(input, folder.calls());
        ASSERT_EQ(section.items.size(), 9u);
        EXPECT_EQ(section.items[0].status, DiagnosticStatus::Warn);
        // The blank version is not trimmed in the message: the label's own space is followed by
        // the space and tab of the input.
        EXPECT_EQ(section.items[0].message, "Application version  \t");
        EXPECT_EQ(section.items[1].status, DiagnosticStatus::Pass);
        EXPECT_EQ(section.items[1].message, "Full Windows diagnostics are available");
        EXPECT_EQ(section.items[8].status, c.status) << c.posture;
        EXPECT_EQ(section.items[8].message, c.message) << c.posture;
        // The posture is handed on unchanged as the details whatever its form, null and arrays
        // included.
        EXPECT_EQ(section.items[8].details, input.security_posture) << c.posture;
    }
}

}  // namespace environment_section_test
}  // namespace pyrrox::diagnostic_environment
