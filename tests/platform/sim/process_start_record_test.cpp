// What a start leaves in the simulated machine's process journal: creation
// flags, standard streams, the variables it set.
#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/sim/machine_store.h"
#include "platform/sim/process_journal.h"
#include "support/temp_machine.h"

namespace pyrrox::platform {
namespace {

// Starts a shell that exits at once and looks its record up by the child's identity. The lookup
// comes after the wait, so the record must outlast the process.
TEST(SimProcessStart, JournalKeepsCreationFlagsNullStreamsAndSetVariables) {
    testing::TempMachine machine;
    LaunchRequest request;
    request.executable = "/bin/sh";
    request.arguments = {"-c", "exit 0"};
    request.creation_flags = kCreateNoWindow | kCreateNewProcessGroup | kDetachedProcess;
    // Only input and output are redirected. Standard error keeps its default, which the record
    // shows as "inherit".
    request.standard_input = StdioTarget::null_device();
    request.standard_output = StdioTarget::null_device();
    request.environment = {{"PYRROX_MANUAL_DIAGNOSTICS_ACTIVE", "C:\\Users\\x\\session.json"},
                           {sim::kRootVariable, machine.root().string()}};
    auto child = ChildProcess::start(request);
    ASSERT_TRUE(child) << child.error();
    ASSERT_EQ(child->wait().value(), 0u);
    auto record = sim::process_record(child->identity());
    ASSERT_TRUE(record);
    // The three flags combined: 0x08000000 for no window, 0x200 for a new process group and 0x8
    // for detached.
    EXPECT_EQ((*record)["creationFlags"], 0x08000208u);
    EXPECT_EQ((*record)["standardStreams"],
              (nlohmann::json{{"input", "null"}, {"output", "null"}, {"error", "inherit"}}));
    // Two variables were set, but the one naming the machine's root is left out of the record.
    EXPECT_EQ((*record)["environment"], (nlohmann::json{{"PYRROX_MANUAL_DIAGNOSTICS_ACTIVE", "C:\\Users\\x\\session.json"}}));
}

}  // namespace
}  // namespace pyrrox::platform
