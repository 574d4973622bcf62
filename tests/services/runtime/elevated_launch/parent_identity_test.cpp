// The recovery parent check over real processes: only a live process of this
// program, with the creation time it was named with, passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/child_process.h"
#include "platform/process.h"
#include "services/runtime/elevated_launch/elevated_launch.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/runtime/runtime_host/host_launch.h"
#include "support/running_copy.h"
#include "support/temp_machine.h"

namespace pyrrox::elevated_recovery {
namespace {

TEST(RecoveryParentIdentity, OnlyALiveProcessOfThisProgram) {
    testing::TempMachine machine;
    testing::TempDir dir;
    auto own = runtime_host::current_runtime_host_parent_identity();
    ASSERT_TRUE(own) << own.error();

    // "pyrrox.exe" plays this program for the rows that name another process:
    // one copy runs, a second of the same file has ended.
    const platform::Path program = dir.path() / "pyrrox.exe";
    testing::RunningCopy copy(program);
    testing::RunningCopy other(dir.path() / "other.exe");
    platform::LaunchRequest ended_request;
    ended_request.executable = program;
    ended_request.arguments = {"0"};
    auto ended = platform::ChildProcess::start(ended_request);
    ASSERT_TRUE(ended) << ended.error();
    ASSERT_TRUE(ended->wait());
    const ParentIdentity ended_identity{ended->identity().pid, ended->identity().creation_time};

    const ElevatedRecoveryOps this_program = elevated_recovery_ops();
    ElevatedRecoveryOps as_copy = elevated_recovery_ops();
    as_copy.current_executable_image = [program] { return kernel_process::canonical_windows_path(program); };

    const ParentIdentity copy_identity{copy.pid(), copy.creation_time()};
    struct Row {
        const char* name;
        std::optional<ParentIdentity> given;
        const ElevatedRecoveryOps& ops;
        std::string outcome;  // empty: the identity passes
    };
    const Row rows[] = {
        {"none given: this process", std::nullopt, this_program, ""},
        {"this process", *own, this_program, ""},
        {"this process, another creation time", ParentIdentity{own->pid, own->creation_time + 1}, this_program,
         "runtime host parent identity does not match the current process"},
        {"another process of the same executable", copy_identity, as_copy, ""},
        {"the same pid restarted", ParentIdentity{copy.pid(), copy.creation_time() - 1}, as_copy,
         "runtime host parent identity changed"},
        {"another program", ParentIdentity{other.pid(), other.creation_time()}, as_copy,
         "runtime host parent identity changed"},
        {"an ended process", ended_identity, as_copy, "runtime host parent process is no longer running"},
        {"a live process of another executable than this one", copy_identity, this_program,
         "runtime host parent identity changed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto checked = check_recovery_parent_identity(row.given, row.ops);
        ASSERT_EQ(checked ? std::string() : checked.error(), row.outcome);
        if (checked) {
            EXPECT_EQ(*checked, row.given.value_or(*own));
        }
    }
}

}  // namespace
}  // namespace pyrrox::elevated_recovery
