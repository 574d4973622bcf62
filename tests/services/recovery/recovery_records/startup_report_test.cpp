// The startup recovery report: both forms round trip, the file form's layout,
// the strict reader, and the slot and file a write leaves behind.
#include "services/recovery/recovery_records/startup_report.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/temp_machine.h"

namespace pyrrox::recovery_records {
namespace {

json::Value parsed(std::string_view text) { return json::Value::parse(text); }

// A report with most fields set to values that are easy to lose or change on the way through JSON.
// It is test data and no verdict: the fields need not agree with one another. Several tests rely
// on its details, such as the two errors and the status Limited.
StartupRecoveryReport full_report() {
    StartupRecoveryReport r;
    r.status = StartupRecoveryStatus::Limited;
    r.allow_auto_recovery = false;
    r.network_requests_allowed = true;
    r.startup_recovery_required = false;
    r.baseline_verified = true;
    // The quotes and the line feed must be escaped. They also give the check for a UI form without
    // line breaks something to catch.
    r.baseline_failure_reason = "wfp-readback: \"engine\" refused\n";
    // The largest 64-bit value, 2^64 - 1. A reader that went through a double would round it to
    // 2^64 and fail the round trip.
    r.recovery_revision = 18446744073709551615ull;
    // The largest value the reader takes for this field; 4294967296, one more, is refused in the
    // reader test.
    r.recovery_attempt = 4294967295u;
    r.auto_recovery_attempt = 2;
    r.observed_intent_revision = 7;
    r.intent_changed_during_recovery = true;
    r.ownerless_system_proxy = true;
    r.wfp_observation = WfpObservation::ConfirmedResidue;

    windows_tun_recovery::NativePhysicalDnsBaseline dns;
    dns.checked = true;
    dns.physical_adapter_count = 1;
    dns.physical_dns_server_count = 2;
    windows_tun_recovery::NativeTunDnsObservation tun;
    tun.interface_index = 41;
    tun.identity_status = "current-kernel-guid-confirmed";
    tun.hazardous_route_count = 0;
    tun.interface_active = false;
    // The digest text has the length of a SHA-256 value in hex, 64 characters, but is not computed
    // from anything.
    tun.entries.push_back({{}, "ipv4", "non-routable", "sha256:" + std::string(64, 'a')});
    dns.tun_dns_observations.push_back(tun);
    dns.errors = {"dns one"};
    r.dns_baseline = dns;

    system_route::PhysicalRouteBaseline routes;
    routes.checked = true;
    routes.route_journal_valid = true;
    routes.ipv4_interface_index = 12;
    routes.ipv4_gateway = "192.168.1.1";
    routes.ipv4_default_present = true;
    r.route_baseline = routes;

    // The keys stand out of alphabetical order on purpose of the layout test, which expects them
    // sorted in the output.
    r.wfp_status = parsed(R"({"providerPresent":true,"enabled":false,"exactRemoteIps":["203.0.113.9"]})");
    r.system_proxy = parsed(R"({"server":"127.0.0.1:22109","enabled":true,"autoConfigUrl":null,)"
                            R"("defaultConnectionSettings":[70,0,0,0,9,0,0,0,11,0,0,0],"autoDetect":true})");
    // Mixes a negative number, a fraction, a null and nesting, with "z" ahead of "health", so the
    // round trip covers number forms and the layout test covers sorting at two depths.
    r.residue_snapshot = parsed(R"({"z":{"b":[1,-2,2.5],"a":null},"health":{"checked":true}})");
    r.errors = {"first", "second \\ with \u00e9"};
    r.warnings = {{{}, RecoveryWarningStage::PortsRelease, "ports-release: busy", std::string(kResolvedByFinalReadback)}};
    FinalRecoveryProof proof;
    // The three times in this report differ in their fraction: three digits here, none in
    // started_at and six in finished_at. The compact texts would differ if the reader rewrote any
    // of them.
    proof.captured_at = "2026-03-04T05:06:07.120+00:00";
    proof.wfp_clear = false;
    proof.observation_errors = {"final-readback/wfp: x"};
    r.final_verification = proof;
    r.started_at = "2026-03-04T05:06:07+00:00";
    r.finished_at = "2026-03-04T05:06:08.000001+00:00";
    return r;
}

// True when no space, tab, carriage return or line feed stands outside a string.
bool compact_outside_strings(std::string_view text) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the character after a backslash, so an escaped quote does not end the string.
            // In "a\" b" the backslash at index 2 skips the quote at index 3, and the space at
            // index 4 still counts as inside.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            return false;
        }
    }
    return true;
}

TEST(StartupRecoveryReport, BothFormsRoundTripAFullAndTheNotStartedReport) {
    // The second report is the counterpart of the full one: its optional values are null and its
    // lists are empty.
    for (const auto& report : {full_report(), StartupRecoveryReport::not_started()}) {
        const std::string compact = report.serialize();
        for (const std::string& text : {compact, report.file_text()}) {
            auto back = StartupRecoveryReport::deserialize(text);
            ASSERT_TRUE(back) << back.error();
            // Compares against the compact text whichever form was read, so the file form must
            // carry the same data. The field checks below catch a value that reader and writer
            // would both drop, which equal texts cannot show.
            EXPECT_EQ(back->serialize(), compact);
            EXPECT_EQ(back->status, report.status);
            EXPECT_EQ(back->recovery_revision, report.recovery_revision);
            EXPECT_EQ(back->baseline_failure_reason, report.baseline_failure_reason);
            EXPECT_EQ(back->wfp_status, report.wfp_status);
            EXPECT_EQ(back->system_proxy, report.system_proxy);
            EXPECT_EQ(back->residue_snapshot, report.residue_snapshot);
            EXPECT_EQ(back->final_verification, report.final_verification);
            EXPECT_EQ(back->warnings, report.warnings);
            EXPECT_EQ(back->route_baseline, report.route_baseline);
            // Compares presence alone; the contents of the DNS baseline are covered by the compact
            // text above.
            EXPECT_EQ(back->dns_baseline.has_value(), report.dns_baseline.has_value());
        }
    }
}

// Pins the exact text, including the order of the 23 keys. Absent values are written as null and
// not left out. The key lists in with_key and array_form repeat this order, so a new or moved
// field has to be changed there too.
TEST(StartupRecoveryReport, NotStartedReportWritesEveryKeyWithItsNulls) {
    EXPECT_EQ(StartupRecoveryReport::not_started().serialize(),
              R"({"status":"notStarted","allowAutoRecovery":false,"networkRequestsAllowed":false,)"
              R"("startupRecoveryRequired":true,"baselineVerified":false,"baselineFailureReason":"not_started",)"
              R"("recoveryRevision":0,"recoveryAttempt":0,"autoRecoveryAttempt":0,"observedIntentRevision":null,)"
              R"("intentChangedDuringRecovery":false,"ownerlessSystemProxy":false,)"
              R"("wfpObservation":"observationLimited","dnsBaseline":null,"routeBaseline":null,"wfpStatus":null,)"
              R"("systemProxy":null,"residueSnapshot":null,"errors":[],"warnings":[],"finalVerification":null,)"
              R"("startedAt":"","finishedAt":""})");
}

TEST(StartupRecoveryReport, FileFormIsIndentedAndUiFormCompactWithValuesInKeyOrder) {
    const auto report = full_report();
    const std::string file = report.file_text();
    // Must stop the test on failure: for a shorter text, size() - 2 would wrap around and substr
    // would throw.
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file.substr(file.size() - 2), "}\n");
    // 23 is the length of the expected start: 4 characters up to the indent, 8 for the quoted key,
    // 2 for the colon and space, and 9 for the quoted value.
    EXPECT_EQ(file.substr(0, 23), "{\n  \"status\": \"limited\"");
    EXPECT_NE(file.find("\n  \"routeBaseline\": {\n    \"checked\": true,\n"), std::string::npos);
    EXPECT_NE(file.find("\n  \"errors\": [\n    \"first\",\n"), std::string::npos);

    const std::string ui = report.serialize();
    EXPECT_TRUE(compact_outside_strings(ui));
    // Looks inside strings as well, where the line feed of baseline_failure_reason must appear as
    // an escape.
    EXPECT_EQ(ui.find('\n'), std::string::npos);
    // The proxy was given with "server" first and must come out in key order. The report's own
    // fields keep their declared order, with status at the front.
    EXPECT_NE(ui.find(R"("systemProxy":{"autoConfigUrl":null,"autoDetect":true,"defaultConnectionSettings":)"
                      R"([70,0,0,0,9,0,0,0,11,0,0,0],"enabled":true,"server":"127.0.0.1:22109"})"),
              std::string::npos);
    EXPECT_NE(ui.find(R"("residueSnapshot":{"health":{"checked":true},"z":{"a":null,"b":[1,-2,2.5]}})"),
              std::string::npos);
    EXPECT_NE(ui.find(R"("wfpStatus":{"enabled":false,"exactRemoteIps":["203.0.113.9"],"providerPresent":true})"),
              std::string::npos);
}

// The not-started report's compact text with one key's value replaced, or the key removed.
std::string with_key(std::string_view key, std::optional<std::string_view> value) {
    // The text is joined by hand from the list below, and the replacement goes in as raw text. A
    // case can thus pass JSON that a parsed value could not hold, such as a second "status" key,
    // or append an extra key after the value.
    auto v = parsed(StartupRecoveryReport::not_started().serialize());
    std::string text = "{";
    for (const auto& name : {"status", "allowAutoRecovery", "networkRequestsAllowed", "startupRecoveryRequired",
                             "baselineVerified", "baselineFailureReason", "recoveryRevision", "recoveryAttempt",
                             "autoRecoveryAttempt", "observedIntentRevision", "intentChangedDuringRecovery",
                             "ownerlessSystemProxy", "wfpObservation", "dnsBaseline", "routeBaseline", "wfpStatus",
                             "systemProxy", "residueSnapshot", "errors", "warnings", "finalVerification",
                             "startedAt", "finishedAt"}) {
        std::string member = json::to_compact(v[name]);
        if (name == key) {
            // Leaves before the comma is added, so a removed key leaves no stray comma behind.
            if (!value) continue;
            member = std::string(*value);
        }
        // The text is one character long, the opening brace, until the first member is in, so no
        // comma precedes that member.
        if (text.size() > 1) text += ",";
        text += "\"" + std::string(name) + "\":" + member;
    }
    return text + "}";
}

// Three levels give [[[]]]. Inside a report the surrounding object counts as one more level: 126
// arrays make 127 levels and are read, while 127 arrays make 128 and are refused.
std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Writes the first count values of the report as an array without names. The reader places them by
// position, so the list must follow the report's field order.
std::string array_form(std::size_t count) {
    auto v = parsed(StartupRecoveryReport::not_started().serialize());
    std::string text = "[";
    std::size_t i = 0;
    for (const auto& key : {"status", "allowAutoRecovery", "networkRequestsAllowed", "startupRecoveryRequired",
                            "baselineVerified", "baselineFailureReason", "recoveryRevision", "recoveryAttempt",
                            "autoRecoveryAttempt", "observedIntentRevision", "intentChangedDuringRecovery",
                            "ownerlessSystemProxy", "wfpObservation", "dnsBaseline", "routeBaseline", "wfpStatus",
                            "systemProxy", "residueSnapshot", "errors", "warnings", "finalVerification", "startedAt",
                            "finishedAt"}) {
        // Before the increment, i is the number of values already written. For a count of 22 the
        // last pass compares 22 with 22 and stops, which leaves out finishedAt; for 23 the
        // comparison never holds and the whole list is written.
        if (i++ == count) break;
        if (i > 1) text += ",";
        // startedAt gets the marker "s" in place of its empty text, so the test can see that the
        // value reached the right field. The string_view makes this a comparison of contents and
        // not of pointers.
        text += key == std::string_view("startedAt") ? "\"s\"" : json::to_compact(v[key]);
    }
    return text + "]";
}

// The cases that succeed come first, then the refusals. A missing key is accepted for optional
// fields and for warnings, but residueSnapshot has to be present even though its value may be
// null.
TEST(StartupRecoveryReport, ReaderSettlesMissingKeysAndRefusesWhatItCannotPlace) {
    struct Case {
        std::string name;
        std::string text;
        std::string error;  // empty: the read succeeds
        // Runs after a successful read and stays empty for the cases that expect an error.
        std::function<void(const StartupRecoveryReport&)> check = nullptr;
    };
    const std::vector<Case> cases = {
        {"optional keys missing",
         [] {
             // The lambda is called on the spot, so the case holds the finished text of a full
             // report without the listed keys.
             auto v = parsed(full_report().serialize());
             for (const auto& drop : {"finalVerification", "dnsBaseline", "routeBaseline", "wfpStatus", "systemProxy",
                                      "baselineFailureReason", "observedIntentRevision", "warnings"}) {
                 v.erase(drop);
             }
             return json::to_compact(v);
         }(),
         "",
         [](const StartupRecoveryReport& r) {
             EXPECT_FALSE(r.final_verification || r.dns_baseline || r.route_baseline || r.wfp_status ||
                          r.system_proxy || r.baseline_failure_reason || r.observed_intent_revision);
             // A missing warnings key gives an empty list, while an explicit null for it is
             // refused in a later case.
             EXPECT_TRUE(r.warnings.empty());
             EXPECT_EQ(r.errors.size(), 2u);
         }},
        {"residueSnapshot null", with_key("residueSnapshot", "null"), "",
         [](const StartupRecoveryReport& r) { EXPECT_TRUE(r.residue_snapshot.is_null()); }},
        {"an extra key", with_key("errors", R"(["e"],"schemaVersion":{"x":[1,2]})"), "",
         [](const StartupRecoveryReport& r) { EXPECT_EQ(r.errors, std::vector<std::string>{"e"}); }},
        {"enumeration as a one-key object", with_key("wfpObservation", R"({"confirmedClean":null})"), "",
         [](const StartupRecoveryReport& r) { EXPECT_EQ(r.wfp_observation, WfpObservation::ConfirmedClean); }},
        {"status as a one-key object", with_key("status", R"({"limited": null})"), "",
         [](const StartupRecoveryReport& r) { EXPECT_EQ(r.status, StartupRecoveryStatus::Limited); }},
        {"127 levels", with_key("residueSnapshot", nested_arrays(126)), "",
         [](const StartupRecoveryReport& r) { EXPECT_TRUE(r.residue_snapshot.is_array()); }},
        {"array of 23", array_form(23), "",
         [](const StartupRecoveryReport& r) { EXPECT_EQ(r.started_at, "s"); }},
        {"residueSnapshot missing", with_key("residueSnapshot", std::nullopt), "missing field `residueSnapshot`"},
        {"startedAt missing", with_key("startedAt", std::nullopt), "missing field `startedAt`"},
        {"errors missing", with_key("errors", std::nullopt), "missing field `errors`"},
        {"warnings null", with_key("warnings", "null"), "invalid type: null, expected a sequence"},
        {"status in another case", with_key("status", R"("Clean")"), "unknown variant `Clean`"},
        {"status unknown", with_key("status", R"("unknown")"), "unknown variant `unknown`"},
        {"status twice", with_key("status", R"("clean","status":"clean")"), "duplicate field `status`"},
        {"recoveryAttempt beyond 32 bits", with_key("recoveryAttempt", "4294967296"), "expected u32"},
        {"a negative revision", with_key("recoveryRevision", "-1"), "expected u64"},
        {"128 levels", with_key("residueSnapshot", nested_arrays(127)), "recursion limit exceeded"},
        {"array of 22", array_form(22), "invalid length 22"},
        {"not an object", "\"report\"", "expected struct StartupRecoveryReport"},
    };
    for (const auto& c : cases) {
        auto read = StartupRecoveryReport::deserialize(c.text);
        if (c.error.empty()) {
            // Ends the whole test at the first unexpected failure, because the check below
            // dereferences the result.
            ASSERT_TRUE(read) << c.name << ": " << read.error();
            if (c.check) c.check(*read);
        } else {
            ASSERT_FALSE(read) << c.name;
            // Looks for the expected words within the message, so the reader may add detail such
            // as a position around them.
            EXPECT_NE(read.error().find(c.error), std::string::npos) << c.name << ": " << read.error();
        }
    }
}

// Reads in binary mode so the comparison is byte for byte; in text mode Windows would turn CRLF
// into LF and hide a difference. A file that cannot be opened gives an empty string, which equals
// no report text.
std::string file_content(const platform::Path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(StartupRecoveryReport, SlotStartsNotStartedAndAWriteFillsSlotAndFile) {
    testing::TempMachine machine;
    // Read before the first write of this test: the expectation holds just for a slot that still
    // has its starting value.
    auto before = current_startup_recovery_report();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, StartupRecoveryStatus::NotStarted);
    EXPECT_EQ(before->baseline_failure_reason, "not_started");

    const auto report = full_report();
    // The call returns no result, so its effect is checked through the slot and then through the
    // file.
    write_startup_recovery_report(report);
    auto after = current_startup_recovery_report();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->serialize(), report.serialize());
    auto path = startup_recovery_report_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "startup-recovery-report.json");
    // The file holds the indented form with its final line feed, not the compact one.
    EXPECT_EQ(file_content(*path), report.file_text());
}

// The report must reach the slot even when the file cannot be written, and the call must return
// without throwing. Both cases obstruct the data folder before the write.
TEST(StartupRecoveryReport, AFailedFileWriteReturnsAndTheSlotHoldsTheReport) {
    struct Case {
        std::string name;
        std::function<void(const platform::Path& data_dir)> block;
    };
    const Case cases[] = {
        {"folder cannot be resolved",
         [](const platform::Path& dir) {
             // Puts a regular file where the folder was, so no path below it can be created. The
             // temporary stream closes at the end of its statement, before the write is tried.
             std::filesystem::remove_all(dir);
             std::ofstream(dir) << "not a folder";
         }},
        {"target cannot be replaced",
         [](const platform::Path& dir) { std::filesystem::create_directories(dir / "startup-recovery-report.json" / "x"); }},
    };
    for (const auto& c : cases) {
        testing::TempMachine machine;
        // Resolved before the obstruction is set up, because the first case makes the folder
        // unresolvable afterwards.
        auto path = startup_recovery_report_path();
        ASSERT_TRUE(path);
        c.block(path->parent_path());
        auto report = full_report();
        // Differs from the value in full_report, so finding 99 in the slot ties its content to
        // this write.
        report.recovery_attempt = 99;
        write_startup_recovery_report(report);
        auto held = current_startup_recovery_report();
        ASSERT_TRUE(held) << c.name;
        EXPECT_EQ(held->recovery_attempt, 99u) << c.name;
        // Holds for both cases: in the first the parent is a file, in the second the target itself
        // is a folder with an entry in it.
        EXPECT_FALSE(std::filesystem::is_regular_file(*path)) << c.name;
    }
}

TEST(StartupRecoveryReport, AWriterFailingInsideTheSlotBreaksItForReaders) {
    testing::TempMachine machine;
    // The writer changes a field and then throws, which could leave a half-changed report. The
    // exception must reach the caller, and the slot must refuse later reads instead of handing out
    // that state.
    EXPECT_THROW(startup_recovery_report_slot().write([](StartupRecoveryReport& held) {
        held.recovery_attempt = 5;
        throw std::runtime_error("copy failed");
    }),
                 std::runtime_error);
    auto read = current_startup_recovery_report();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), kReportSlotBroken);
    // The file is still written for the other processes.
    write_startup_recovery_report(full_report());
    // A complete write does not repair the slot. Readers in this process still get the error,
    // while the file below has the full report.
    EXPECT_FALSE(current_startup_recovery_report());
    EXPECT_EQ(file_content(*startup_recovery_report_path()), full_report().file_text());
}

}  // namespace
}  // namespace pyrrox::recovery_records
