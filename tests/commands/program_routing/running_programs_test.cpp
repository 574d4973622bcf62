// The two listings over real processes of a temporary machine: a chain of
// copies of a small program under drive C (App starts child, child starts
// grandchild), read through Toolhelp and the process identity read.
#include "commands/program_routing/program_candidates.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "platform/child_process.h"
#include "platform/sim/faults.h"
#include "support/background_process.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::commands::program_routing {
namespace {

class RunningPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        const auto tools = machine.root() / "drive_c" / "Tools";
        std::filesystem::create_directories(tools);
        const auto helper = pyrrox::testing::helper_executable("process_chain");
        ASSERT_TRUE(std::filesystem::exists(helper)) << helper;
        for (const char* name : {"App.exe", "child.exe", "grandchild.exe"}) {
            std::filesystem::copy_file(helper, tools / name);
        }
        chain = std::make_unique<pyrrox::testing::BackgroundProcess>(
            (tools / "App.exe").string(),
            std::vector<std::string>{ready.path().string(), (tools / "child.exe").string(),
                                     (tools / "grandchild.exe").string()},
            machine.environment(), ready.path().string(), "", "");
        ASSERT_TRUE(pyrrox::testing::wait_until([&] {
            return std::distance(std::filesystem::directory_iterator(ready.path()), std::filesystem::directory_iterator()) == 3;
        })) << "the chain did not start";
        for (const auto& mark : std::filesystem::directory_iterator(ready.path())) {
            pids.push_back(static_cast<std::uint32_t>(std::stoul(mark.path().filename().string())));
        }
    }
    void TearDown() override {
        if (chain) chain->signal(SIGKILL);
    }
    // The pid of the chain's process running `name`.
    std::uint32_t pid_of(const std::string& name) {
        for (auto pid : pids) {
            std::error_code ec;
            if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == name) return pid;
        }
        return 0;
    }
    const ProgramCandidate* find(const ProgramCandidateList& list, const std::string& name) {
        for (const auto& candidate : list.candidates) {
            if (candidate.name == name) return &candidate;
        }
        return nullptr;
    }

    pyrrox::testing::TempMachine machine;
    pyrrox::testing::TempDir ready;
    std::unique_ptr<pyrrox::testing::BackgroundProcess> chain;
    std::vector<std::uint32_t> pids;
};

TEST_F(RunningPrograms, RunningAndRelatedListsOfAChain) {
    auto running = collect_running_programs(system_process_listing_ops());
    ASSERT_TRUE(running) << running.error();
    for (const char* name : {"App.exe", "child.exe", "grandchild.exe"}) {
        const auto* candidate = find(*running, name);
        ASSERT_TRUE(candidate) << name << " " << running->serialize();
        EXPECT_EQ(candidate->executable_path, std::string("C:\\Tools\\") + name);
        EXPECT_EQ(candidate->directory, "C:\\Tools");
        EXPECT_FALSE(candidate->relation_verified);
        ASSERT_EQ(candidate->instances.size(), 1u);
        const std::uint32_t pid = pid_of(name);
        EXPECT_EQ(candidate->instances[0].pid, pid);
        EXPECT_EQ(candidate->instances[0].creation_time, std::to_string(platform::process_creation_time(pid).value()));
    }

    auto related = collect_related_programs({"c:\\tools\\app.exe"}, system_process_listing_ops());
    ASSERT_TRUE(related) << related.error();
    std::vector<std::string> names;
    for (const auto& candidate : related->candidates) {
        names.push_back(candidate.name);
        EXPECT_TRUE(candidate.relation_verified);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"child.exe", "grandchild.exe"}));
}

TEST_F(RunningPrograms, AnUnreadableChildAndFailingSnapshots) {
    const std::uint32_t child = pid_of("child.exe");
    platform::sim::FaultSpec denied;
    denied.call = "OpenProcess";
    denied.status = 5;
    denied.key = std::to_string(child);
    ASSERT_TRUE(platform::sim::add_fault(denied));

    auto running = collect_running_programs(system_process_listing_ops());
    ASSERT_TRUE(running) << running.error();
    EXPECT_EQ(running->unreadable_count, 1u);
    EXPECT_TRUE(running->limited);
    const auto& placeholder = running->candidates.back();
    EXPECT_EQ(placeholder.id, "limited-" + std::to_string(child));
    EXPECT_EQ(placeholder.name, "child.exe");
    EXPECT_EQ(placeholder.executable_path, std::nullopt);
    EXPECT_EQ(placeholder.instances, (std::vector<ProgramInstance>{{child, ""}}));

    // The grandchild's parent cannot be verified: neither is listed.
    auto related = collect_related_programs({"C:\\Tools\\App.exe"}, system_process_listing_ops());
    ASSERT_TRUE(related) << related.error();
    EXPECT_TRUE(related->candidates.empty()) << related->serialize();
    EXPECT_EQ(related->unreadable_count, 1u);
    EXPECT_TRUE(related->limited);
    ASSERT_TRUE(platform::sim::clear_faults());

    for (const std::string call : {"CreateToolhelp32Snapshot", "Process32NextW"}) {
        platform::sim::FaultSpec broken;
        broken.call = call;
        broken.status = 31;
        if (call == "Process32NextW") broken.skip = 1;
        ASSERT_TRUE(platform::sim::add_fault(broken));
        auto listed = collect_running_programs(system_process_listing_ops());
        ASSERT_FALSE(listed) << call;
        EXPECT_EQ(listed.error(), "program_rules_process_snapshot_limited");
        ASSERT_TRUE(platform::sim::clear_faults());
    }
}

}  // namespace
}  // namespace pyrrox::commands::program_routing
