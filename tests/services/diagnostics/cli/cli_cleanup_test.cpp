// "cleanup" with a double of network recovery's clear: its three outcomes.
#include "services/diagnostics/cli/cleanup_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pyrrox::diagnostic_cli {
namespace {

using json::Value;
using recovery_records::NetworkRecoveryResult;

// A lambda stands in for the clear, so each row picks the outcome and the test checks both the
// printed document and the returned result.
TEST(DiagnosticCliCleanup, PrintsTheRecoveryAndExitsByItsSuccess) {
    NetworkRecoveryResult cleared;
    cleared.action = network_recovery::NetworkRecoveryAction::Clear;
    cleared.success = true;
    cleared.message = "network residue cleared";
    // Copied from the cleared result, so only the success flag and the message differ.
    NetworkRecoveryResult refused = cleared;
    refused.success = false;
    refused.message = "the runtime host did not stop";

    struct Row {
        const char* name;
        Result<NetworkRecoveryResult> outcome;
        std::string status;
        Value message;
        Value data;  // null: the result's own value
    };
    // On success the top-level message is null and the recovery's own text appears only within
    // data. "Failed" has no recovery result, so its data is spelled out.
    const std::vector<Row> rows = {
        {"Cleared", cleared, "ok", nullptr, nullptr},
        {"Unsuccessful", refused, "error", "the runtime host did not stop", nullptr},
        {"Failed", fail("elevation declined"), "error", "elevation declined",
         Value::parse(R"({"message":"elevation declined","success":false})")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> writes;
        // Keeps each write as its own element, so the size check below proves that the whole
        // document goes out in one write.
        CliOutputStream output{[&](std::string_view text) -> Result<void> {
                                   writes.emplace_back(text);
                                   return success();
                               },
                               [] { return success(); }};
        auto outcome = run_cleanup_command([&] { return row.outcome; }, output);
        ASSERT_EQ(writes.size(), 1u);
        Value doc = Value::parse(writes[0]);
        EXPECT_EQ(doc["command"], "cleanup");
        EXPECT_EQ(doc["status"], row.status);
        EXPECT_EQ(doc["message"], row.message);
        // Only the chosen side is evaluated, so the "Failed" row, which holds an error, is never
        // dereferenced.
        EXPECT_EQ(doc["data"], row.data.is_null() ? row.outcome->to_value().value() : row.data);
        // "Unsuccessful" delivers a result without an error, yet the command must still fail.
        EXPECT_EQ(outcome.ok(), row.status == "ok");
        if (!outcome) {
            EXPECT_EQ(outcome.error(), row.message);
        }
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_cli
