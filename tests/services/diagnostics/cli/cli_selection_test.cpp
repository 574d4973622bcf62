// The command a command line selects, the document it prints and the exit the
// mode ends with, on a double of standard output.
#include "services/diagnostics/cli/diagnostic_cli.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "services/diagnostics/cli/cli_output.h"
#include "support/fake_time.h"

namespace pyrrox::diagnostic_cli {
namespace {

using json::Value;
using pyrrox::testing::FakeTime;

// Stands in for standard output: it keeps each written text apart and counts the flushes. Setting
// one of the two failure texts makes that step fail.
struct CapturedOutput {
    std::vector<std::string> writes;
    int flushes = 0;
    std::optional<std::string> write_failure;
    std::optional<std::string> flush_failure;

    // Both callbacks capture this, so the object must stay in place as long as the stream is used.
    // A failing step returns before it records anything, so writes and flushes hold successes
    // only.
    CliOutputStream stream() {
        return {[this](std::string_view text) -> Result<void> {
                    if (write_failure) return fail(*write_failure);
                    writes.emplace_back(text);
                    return success();
                },
                [this]() -> Result<void> {
                    if (flush_failure) return fail(*flush_failure);
                    ++flushes;
                    return success();
                }};
    }
};

// Runs the whole mode on a command line and keeps what it printed. Only the output, the clock and
// the log path are provided, so the commands run through it must be ones that answer without the
// runtime state, the network or the proxy sources.
struct Harness {
    FakeTime time;
    CapturedOutput out;
    // Resetting this makes the log path lookup fail, as on a machine without a log folder.
    std::optional<platform::Path> log_path = platform::Path("/logs/release-silence-check-1.log");

    Result<void> run(const std::vector<std::string>& args) {
        DiagnosticCliServices services;
        services.output = out.stream();
        services.clock = &time;
        services.log_file_path = [this](std::string_view) -> Result<platform::Path> {
            if (!log_path) return fail("no log folder");
            return *log_path;
        };
        return run_diagnostic_cli(args, services);
    }
    // The document has to arrive in a single write. The expectation alone would not stop the test,
    // so at(0) throws when nothing was written instead of reading past the end.
    Value document() const {
        EXPECT_EQ(out.writes.size(), 1u);
        return Value::parse(out.writes.at(0));
    }
};

// This answer is for a switch that is absent or has no argument after it; a value that is present
// but unknown, even an empty one, gets the next text.
const char* const kMissing = "missing diagnostic subcommand";
const char* const kUnsupported = "unsupported diagnostic subcommand";
const char* const kRefused = "active system-proxy-regression is disabled; use the coordinated application diagnostics";

struct SelectionRow {
    const char* name;
    std::vector<std::string> args;
    std::string command;
    std::string status;
    Value message;
    // Kept apart from status because a limited answer still succeeds; among these rows only the
    // error status makes the run fail.
    bool succeeds;
};

TEST(DiagnosticCliSelection, ArgumentListsSelectTheCommand) {
    // The first switch decides, and arguments before it or after its value are ignored. With the
    // switch last there is no value, so the command is reported as diagnostic-cli and missing;
    // with "--diagnostic-cli=" the value is the empty string, reported as such and unsupported.
    // Both the switch and the command are matched by exact case.
    const std::vector<SelectionRow> rows = {
        {"SeparateValue", {"pyrrox", "--diagnostic-cli", "release-silence"}, "release-silence", "ok", nullptr, true},
        {"JoinedValue", {"pyrrox", "--diagnostic-cli=release-silence"}, "release-silence", "ok", nullptr, true},
        {"ArgumentsAround", {"pyrrox", "x", "--diagnostic-cli", "release-silence", "routes"}, "release-silence", "ok",
         nullptr, true},
        {"FirstSwitchWins", {"pyrrox", "--diagnostic-cli=release-silence", "--diagnostic-cli", "nope"},
         "release-silence", "ok", nullptr, true},
        {"SwitchLast", {"pyrrox", "routes", "--diagnostic-cli"}, "diagnostic-cli", "limited", kMissing, true},
        {"NoSwitch", {"pyrrox", "routes"}, "diagnostic-cli", "limited", kMissing, true},
        {"EmptyJoined", {"pyrrox", "--diagnostic-cli="}, "", "limited", kUnsupported, true},
        {"EmptySeparate", {"pyrrox", "--diagnostic-cli", ""}, "", "limited", kUnsupported, true},
        {"OtherCase", {"pyrrox", "--diagnostic-cli", "Routes"}, "Routes", "limited", kUnsupported, true},
        {"MiscasedSwitch", {"pyrrox", "--Diagnostic-Cli", "routes"}, "diagnostic-cli", "limited", kMissing, true},
        {"Clear", {"pyrrox", "--diagnostic-cli", "clear"}, "clear", "limited", kUnsupported, true},
        {"ReleaseSilenceCheck", {"pyrrox", "--diagnostic-cli=release-silence-check"}, "release-silence-check",
         "limited", kUnsupported, true},
        {"Regression", {"pyrrox", "--diagnostic-cli", "system-proxy-regression"}, "system-proxy-regression", "error",
         kRefused, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Harness harness;
        auto outcome = harness.run(row.args);
        EXPECT_EQ(outcome.ok(), row.succeeds);
        // Read for failing rows too: a refused command still prints its document before the run
        // returns its error.
        Value doc = harness.document();
        EXPECT_EQ(doc["command"], row.command);
        EXPECT_EQ(doc["status"], row.status);
        EXPECT_EQ(doc["message"], row.message);
        EXPECT_EQ(harness.out.flushes, 1);
        // Array equality depends on order, so this fixes the sequence of the listed commands as
        // well as their names.
        if (row.status == "limited") {
            EXPECT_EQ(doc["data"]["availableCommands"],
                      Value::parse(R"(["runtime","base-dns","routes","cleanup","google","proxy-domains",)"
                                   R"("proxy-selftest","system-proxy-regression","release-silence"])"));
        }
        // The run's error repeats the message of the printed document, so a caller that sees only
        // the outcome gets the same reason.
        if (!row.succeeds) {
            EXPECT_EQ(outcome.error(), kRefused);
        }
    }
}

// Comparing parsed documents cannot show member order, indentation or the final newline, so one
// document is compared as text.
TEST(DiagnosticCliSelection, MissingCommandPrintsTheListByteForByte) {
    Harness harness;
    ASSERT_TRUE(harness.run({"pyrrox", "--diagnostic-cli"}));
    ASSERT_EQ(harness.out.writes.size(), 1u);
    EXPECT_EQ(harness.out.writes[0],
              "{\n"
              "  \"command\": \"diagnostic-cli\",\n"
              "  \"status\": \"limited\",\n"
              "  \"message\": \"missing diagnostic subcommand\",\n"
              "  \"data\": {\n"
              "    \"availableCommands\": [\n"
              "      \"runtime\",\n"
              "      \"base-dns\",\n"
              "      \"routes\",\n"
              "      \"cleanup\",\n"
              "      \"google\",\n"
              "      \"proxy-domains\",\n"
              "      \"proxy-selftest\",\n"
              "      \"system-proxy-regression\",\n"
              "      \"release-silence\"\n"
              "    ]\n"
              "  }\n"
              "}\n");
}

TEST(DiagnosticCliOutput, MembersKeepTheirOrderAndDataIsSorted) {
    // Filled out of order on purpose: zeta goes in before alpha and y before b, yet both levels
    // come out sorted. The outer members do not follow that rule, since sorting would put data
    // before message and status.
    Value data = Value::object();
    data["zeta"] = 1;
    data["alpha"] = Value{{"y", true}, {"b", nullptr}};
    std::string text = render_diagnostic_cli_output({"x", "error", "went wrong", data});
    EXPECT_EQ(text,
              "{\n  \"command\": \"x\",\n  \"status\": \"error\",\n  \"message\": \"went wrong\",\n"
              "  \"data\": {\n    \"alpha\": {\n      \"b\": null,\n      \"y\": true\n    },\n"
              "    \"zeta\": 1\n  }\n}\n");
}

// The command alone would succeed here, as a limited answer does, so the failure can only come
// from the output. The flush case matters because a buffered write may report a full device only
// when it is flushed.
TEST(DiagnosticCliOutput, AFailingWriteOrFlushFailsTheRunWithItsText) {
    for (bool at_write : {true, false}) {
        SCOPED_TRACE(at_write ? "write" : "flush");
        Harness harness;
        (at_write ? harness.out.write_failure : harness.out.flush_failure) = "No space left on device (os error 28)";
        auto outcome = harness.run({"pyrrox", "--diagnostic-cli"});
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "No space left on device (os error 28)");
    }
}

TEST(DiagnosticCliReleaseSilence, NamesTheLogPathOrNull) {
    for (bool has_path : {true, false}) {
        SCOPED_TRACE(has_path ? "path" : "no path");
        Harness harness;
        // A failed path lookup does not fail the command: the run still succeeds and artifactPath
        // is null.
        if (!has_path) harness.log_path.reset();
        ASSERT_TRUE(harness.run({"pyrrox", "--diagnostic-cli", "release-silence"}));
        Value data = harness.document()["data"];
        EXPECT_EQ(data["generatedAt"], "2025-03-04T05:06:07+00:00");
        EXPECT_EQ(data["mode"], "native-only");
        EXPECT_EQ(data["artifactPath"], has_path ? Value("/logs/release-silence-check-1.log") : Value(nullptr));
        EXPECT_EQ(data["note"],
                  "Use npm run release:check-silent for release checks; PowerShell release diagnostics are no "
                  "longer exposed.");
        // Together with the four members checked above, the count shows that nothing else is in
        // the data.
        EXPECT_EQ(data.size(), 4u);
    }
}

TEST(DiagnosticCliRegression, RefusesWithoutChangingAnything) {
    Harness harness;
    auto outcome = harness.run({"pyrrox", "--diagnostic-cli=system-proxy-regression"});
    ASSERT_FALSE(outcome);
    // The whole data object is compared, so the refusal reports that no change was attempted and
    // carries no further member.
    EXPECT_EQ(harness.document()["data"], Value::parse(R"({"mutationAttempted":false,"success":false})"));
}

}  // namespace
}  // namespace pyrrox::diagnostic_cli
