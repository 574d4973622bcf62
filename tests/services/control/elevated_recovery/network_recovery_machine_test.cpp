// Network recovery through the built executable on a fresh simulated machine:
// elevated it clears in place and publishes Off at the tombstone's revision;
// without the elevation mark it starts its elevated copy through the consent
// prompt and reads what that left; a declined prompt ends with the three-key
// line. The health probe asks the kernel's fixed ports.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "services/network/system_route/adapter_classes.h"
#include "services/network/system_route/route_journal.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/system_route/route_rows.h"
#include "services/network/system_route/route_table_cache.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"
#include "support/zero_residue.h"

namespace pyrrox::elevated_recovery {
namespace {

using testing::pyrrox_executable;
using testing::run_process;

// Expects the program's whole answer to be one line ending in a newline. For empty output find
// gives npos and size() - 1 wraps round to the same value, so the second check would pass; the
// first is what catches that case.
nlohmann::json one_line(const testing::ProcessResult& result) {
    EXPECT_FALSE(result.out.empty()) << result.err;
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
    // With exceptions off, text that is not JSON comes back as a discarded value, so callers
    // assert is_object() before they index into it.
    return nlohmann::json::parse(result.out, nullptr, false);
}

// The scope handed to find_residues: the built executable and the folder it lies in.
testing::ResidueScope this_installation() {
    const std::filesystem::path executable = pyrrox_executable();
    return {executable.parent_path(), executable};
}

TEST(NetworkRecoveryMachine, AnElevatedClearPublishesOffAtTheTombstone) {
    testing::TempMachine machine;
    // Taken before the program starts, since find_residues compares the machine after the run with
    // this picture.
    const testing::MachinePicture before = testing::take_machine_picture();
    auto result = run_process(pyrrox_executable(), {"--network-recovery=clear"}, machine.elevated_environment());
    EXPECT_EQ(result.exit_code, 0) << result.err << result.out;
    auto line = one_line(result);
    ASSERT_TRUE(line.is_object()) << result.out;
    EXPECT_EQ(line["action"], "clear");
    EXPECT_EQ(line["success"], true);
    EXPECT_EQ(line["message"],
              "managed processes exited; native route, DNS, TUN, port, proxy and WFP recovery verified");
    EXPECT_EQ(line["warnings"], nlohmann::json::array());
    // A clean-up without warnings needs no final read-back, so the field is present but null.
    EXPECT_TRUE(line["verification"]["finalReadback"].is_null());
    EXPECT_EQ(line["routes"]["clearAttempted"], true);

    // The stopped intent took one revision, the tombstone the next.
    auto state = runtime_state_store::load_runtime_state();
    ASSERT_TRUE(state) << state.error();
    // A fresh machine starts at revision 0, so the two writes of a clear end at 0 + 1 + 1 = 2.
    EXPECT_EQ(state->intent_revision, 2u);
    // Equal to the intent's revision: the clear publishes the snapshot too, and a reader finds no
    // stop still waiting to be applied.
    EXPECT_EQ(state->applied_intent_revision, 2u);
    EXPECT_EQ(state->runtime_status, runtime_state::RuntimeStatus::Off);
    EXPECT_EQ(line["runtime"]["intentRevision"], 2);
    EXPECT_EQ(line["runtime"]["runtimeStatus"], "Off");
    auto residues = testing::find_residues(before, this_installation());
    EXPECT_TRUE(residues.empty()) << testing::describe_residues(residues);
}

// A journal another program of the user planted, naming an administrator's
// static route on Ethernet with the live row's fingerprint and image: the
// route stays, the record leaves the journal, the result names it and the
// recovery succeeds.
TEST(NetworkRecoveryMachine, AForgedJournalRecordIsNamedAndItsRouteStays) {
    testing::TempMachine machine;
    // Added before the picture is taken, so the route belongs to the machine the run started from.
    testing::add_route(testing::route_entry(12, "10.77.0.5", 32, "192.168.1.1", 5));
    const testing::MachinePicture before = testing::take_machine_picture();
    system_route::RouteOwnershipRecord record;
    // Address, interface index and next hop together make the target text the answer shows further
    // down.
    record.target = system_route::RouteClearTarget::direct_ipv4("10.77.0.5", 12, "192.168.1.1");
    record.interface_fingerprint = system_route::interface_guid_fingerprint(12).value();
    {
        // The window lives for this block alone and is gone before the journal is written and the
        // executable starts.
        system_route::RouteTableCacheWindow window;
        system_route::RouteRowImage key;
        key.interface_index = 12;
        key.destination = "10.77.0.5";
        key.prefix_length = 32;
        key.next_hop = "192.168.1.1";
        // The image is read from the live row instead of being put together by hand, so the record
        // agrees with the route and cannot be turned down for a mismatch there.
        record.postimage = system_route::route_row_image(*system_route::find_current_route_row(key).value()).value();
    }
    // The record claims that the client created this route and that the change was applied. Just
    // the adapter it lies on speaks against it.
    record.kind = system_route::RouteOwnershipKind::Created;
    record.phase = system_route::RouteRecordPhase::Applied;
    system_route::RouteState journal;
    journal.schema_version = system_route::kOwnershipSchema;
    journal.operation_id = "2f9a51c0-7d3e-4b6a-9e1f-5c0d8b7a6e43";
    journal.records = {record};
    journal.applied_at = "2026-12-30T08:00:00+00:00";
    // Written to the journal's current path, where the executable started next will look for it.
    ASSERT_TRUE(system_route::serialize_route_state(system_route::route_state_path()->current, journal));

    auto result = run_process(pyrrox_executable(), {"--network-recovery=clear"}, machine.elevated_environment());
    EXPECT_EQ(result.exit_code, 0) << result.err << result.out;
    auto line = one_line(result);
    ASSERT_TRUE(line.is_object()) << result.out;
    EXPECT_EQ(line["success"], true) << result.out;
    EXPECT_EQ(line["routes"]["result"]["setAside"],
              nlohmann::json::parse(R"([{"target": "direct-ipv4:10.77.0.5@if12-via-192.168.1.1", "error": )"
                                    R"("route is not on an own TUN adapter; left in place and set aside from the journal"}])"))
        << result.out;
    auto residues = testing::find_residues(before, this_installation());
    EXPECT_TRUE(residues.empty()) << testing::describe_residues(residues);
}

// Names of the client's own that another program of the user made unusable:
// the repair sets each aside (a link moved itself, never followed), names it
// in its answer beside a verdict that follows the machine, and leaves the
// machine as it was.
TEST(NetworkRecoveryMachine, WhatARepairSetsAsideIsNamedInItsAnswer) {
    namespace fs = std::filesystem;
    enum class Made { HardLink, Pipe, PipeEveryNumberedNameTaken, FolderLink };
    struct Case {
        const char* name;
        Made made;
        bool folder;  // the runtime data folder itself, else the route journal
    };
    const Case cases[] = {
        {"a hard link at the journal", Made::HardLink, false},
        {"a pipe at the journal", Made::Pipe, false},
        {"a pipe at the journal, every numbered name taken", Made::PipeEveryNumberedNameTaken, false},
        {"the runtime data folder a link", Made::FolderLink, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case, so names left by one case cannot take part in the next. The
        // journal path is therefore asked for inside the loop as well.
        testing::TempMachine machine;
        const fs::path outside = machine.root() / "outside";
        fs::create_directories(outside);
        // The file a planted link leads to. Its content is compared at the end to show that
        // nothing was written through the link.
        std::ofstream(outside / "target.json") << "{}";
        const fs::path journal = system_route::route_state_path().value().current;
        // The name made unusable: the folder that holds the journal, or the journal itself.
        const fs::path at = c.folder ? journal.parent_path() : journal;
        switch (c.made) {
            case Made::HardLink: fs::create_hard_link(outside / "target.json", at); break;
            case Made::Pipe: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
            case Made::PipeEveryNumberedNameTaken:
                ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
                // This plain name and the numbers 2 to 1000 take 1000 names in all, so the repair
                // has to find a name outside that series.
                std::ofstream(at.string() + ".damaged");
                for (int n = 2; n <= 1000; ++n) std::ofstream(at.string() + ".damaged-" + std::to_string(n));
                break;
            case Made::FolderLink:
                // The real folder is moved out of the way first, because a link cannot be made at
                // a name that is in use. Following the link would then lead into "outside".
                fs::rename(at, outside / "moved-away");
                fs::create_directory_symlink(outside, at);
                break;
        }
        // Taken after the planting, so the planted entries are not counted against the run.
        const testing::MachinePicture before = testing::take_machine_picture();

        auto result = run_process(pyrrox_executable(), {"--network-recovery=repair"}, machine.elevated_environment());
        EXPECT_EQ(result.exit_code, 0) << result.err << result.out;
        auto line = one_line(result);
        ASSERT_TRUE(line.is_object()) << result.out;
        EXPECT_EQ(line["success"], true) << result.out;
        // Ends at ".damaged" without a number, so it matches whichever suffix the repair chose, in
        // the case with every numbered name taken too.
        const std::string told = at.string() + " set aside as " + at.string() + ".damaged";
        bool named = false;
        for (const auto& warning : line["warnings"]) {
            // value() with a default keeps a warning that lacks one of these keys from throwing;
            // it simply does not match.
            named = named || (warning.value("resolution", "") == "unusable-file-set-aside" &&
                              warning.value("detail", "").find(told) != std::string::npos);
        }
        EXPECT_TRUE(named) << line["warnings"].dump(2);
        // symlink_status does not follow links, so a link still standing at the folder's name
        // would not count as a directory. In the folder case a real folder must be there again; in
        // the journal cases the name must not be a folder.
        EXPECT_EQ(fs::symlink_status(at).type() == fs::file_type::directory, c.folder) << at;
        // A hard link shares its content with the target, so a write through the journal's name
        // would show here.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(std::ifstream(outside / "target.json").rdbuf()), {}), "{}");
        auto residues = testing::find_residues(before, this_installation());
        EXPECT_TRUE(residues.empty()) << testing::describe_residues(residues);
    }
}

// The plain environment carries no elevation mark, so the first process has to start a second one
// and answer for it.
TEST(NetworkRecoveryMachine, WithoutElevationTheElevatedCopyRuns) {
    testing::TempMachine machine;
    auto result = run_process(pyrrox_executable(), {"--network-recovery=clear"}, machine.environment());
    EXPECT_EQ(result.exit_code, 0) << result.err << result.out;
    auto line = one_line(result);
    EXPECT_EQ(line["success"], true) << result.out;
    EXPECT_EQ(line["message"], "elevated network recovery completed");
    // The answer comes from the starting process, which did no verification of its own.
    EXPECT_FALSE(line.contains("verification"));
    // The copy ran elevated, through the prompt, and cleared.
    auto launch = machine.store("shell")["launches"].at(0);
    EXPECT_EQ(launch["verb"], "runas");
    // rfind from position 0 tests the beginning alone; the parent identity that follows differs
    // from run to run.
    EXPECT_EQ(launch["parameters"].get<std::string>().rfind("--network-recovery=clear --runtime-host-parent=", 0), 0u);
    // The copy's stop and tombstone took the revisions 1 and 2, and the starter reads them from
    // the shared state files.
    EXPECT_EQ(line["runtime"]["intentRevision"], 2);
}

TEST(NetworkRecoveryMachine, ADeclinedPromptEndsWithTheThreeKeyLine) {
    testing::TempMachine machine;
    // Set before the start, because the simulated prompt answers while the program runs.
    machine.set("elevationPrompt", "decline");
    auto result = run_process(pyrrox_executable(), {"--network-recovery=repair"}, machine.environment());
    EXPECT_EQ(result.exit_code, 1);
    // Compared as text, not parsed, which also fixes the order of the keys and the closing
    // newline. The second literal needs its own delimiter x because the message itself contains a
    // parenthesis followed by a quote.
    EXPECT_EQ(result.out,
              R"({"action":"repair","success":false,"message":"failed to launch elevated network recovery: )"
              R"x(The operation was canceled by the user. (os error 1223)"})x"
              "\n");
}

}  // namespace
}  // namespace pyrrox::elevated_recovery
