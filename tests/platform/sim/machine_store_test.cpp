/*
 * Tests the JSON stores that hold a simulated machine's state: their defaults, how updates
 * persist, what a malformed store gives, and updates from several threads. A TempMachine sets up
 * the machine's root folder, update_store runs a callback on a store's JSON and saves the result,
 * and machine.store reads it back. Stores are files in that root, so a test can plant a broken one
 * or look for leftovers there directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "support/temp_machine.h"

namespace pyrrox::platform::sim {
namespace {

namespace fs = std::filesystem;
using pyrrox::testing::TempMachine;

TEST(MachineStore, FreshMachineHasDefaultsAndKnownFolders) {
    TempMachine machine;
    nlohmann::json m = machine.store("machine");
    EXPECT_EQ(m.at("schemaVersion"), 1);
    EXPECT_EQ(m.at("userName"), "pyrrox");
    EXPECT_EQ(m.at("administratorsMember"), true);
    EXPECT_EQ(m.at("elevationPrompt"), "accept");
    EXPECT_EQ(m.at("preferredUiLanguages"), nlohmann::json::array({"en-US"}));
    // regex_match has to cover the whole string, so a secret of more or fewer than 32 lower-case
    // hex digits fails.
    EXPECT_TRUE(std::regex_match(m.at("elevationSecret").get<std::string>(), std::regex("[0-9a-f]{32}")))
        << m.at("elevationSecret");
    // The pattern leaves the three middle numbers free and pins the prefix and the final 1001.
    EXPECT_TRUE(std::regex_match(m.at("userSid").get<std::string>(), std::regex(R"(S-1-5-21-\d+-\d+-\d+-1001)")))
        << m.at("userSid");

    const fs::path profile = machine.root() / "Users" / "pyrrox";
    struct Folder {
        KnownFolder id;
        fs::path path;
    };
    const Folder folders[] = {
        {KnownFolder::RoamingAppData, profile / "AppData" / "Roaming"},
        {KnownFolder::LocalAppData, profile / "AppData" / "Local"},
        {KnownFolder::Downloads, profile / "Downloads"},
        {KnownFolder::Documents, profile / "Documents"},
        {KnownFolder::ProgramData, machine.root() / "ProgramData"},
    };
    for (const Folder& f : folders) {
        auto path = known_folder_path(f.id);
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, f.path);
        // The folder must exist on disk too, so callers can write into it without creating it.
        EXPECT_TRUE(fs::is_directory(*path)) << *path;
    }

    // Stores that were never written read as their defaults.
    EXPECT_EQ(machine.store("services"), (nlohmann::json{{"services", nlohmann::json::object()}}));
    EXPECT_EQ(machine.store("shell"), (nlohmann::json{{"launches", nlohmann::json::array()}}));
    // A name with no default of its own reads as an empty object, not as an error.
    EXPECT_EQ(machine.store("anything-else"), nlohmann::json::object());

    // The secret and the user's SID are drawn per machine. (Last: the second
    // machine's end leaves this process pointing at no machine.)
    nlohmann::json other = TempMachine().store("machine");
    EXPECT_NE(other.at("elevationSecret"), m.at("elevationSecret"));
    EXPECT_NE(other.at("userSid"), m.at("userSid"));
}

TEST(MachineStore, AKnownFolderAndTheExecutablesPathFailThroughTheFaultTable) {
    TempMachine machine;
    FaultSpec folder;
    folder.call = "SHGetKnownFolderPath";
    folder.status = 5;
    // The key is the folder's name in lower case; LocalAppData, asked for below, is untouched by
    // it.
    folder.key = "roamingappdata";
    ASSERT_TRUE(add_fault(folder));
    EXPECT_FALSE(known_folder_path(KnownFolder::RoamingAppData));
    EXPECT_TRUE(known_folder_path(KnownFolder::LocalAppData));
    // Succeeding once before the fault is planted shows that the later failure comes from the
    // fault.
    ASSERT_TRUE(current_executable_path());
    FaultSpec executable;
    executable.call = "GetModuleFileNameW";
    executable.status = 122;
    ASSERT_TRUE(add_fault(executable));
    auto path = current_executable_path();
    ASSERT_FALSE(path);
    EXPECT_EQ(path.failure().os_code, 122);
}

TEST(MachineStore, ExistingMachineIsKeptAndUpdatesPersist) {
    TempMachine machine;
    machine.set("userName", "someone");
    // A second ensure_machine must leave the existing store alone; writing the defaults again
    // would turn the name back into "pyrrox".
    ASSERT_TRUE(ensure_machine());
    EXPECT_EQ(machine.store("machine").at("userName"), "someone");

    // The update starts from the default {"launches": []}, so the callback can push without making
    // the array first. The returned value is what was written, and a fresh read must equal it.
    auto written = update_store("shell", [](nlohmann::json& s) { s["launches"].push_back("x"); });
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, (nlohmann::json{{"launches", {"x"}}}));
    EXPECT_EQ(machine.store("shell"), *written);
}

TEST(MachineStore, StoreThatIsNotAJsonObjectIsAnError) {
    TempMachine machine;
    // This is valid JSON, but an array at the top where a store needs an object.
    std::ofstream(machine.root() / "broken.json") << "[1, 2]";
    auto content = read_store("broken");
    ASSERT_FALSE(content);
    EXPECT_NE(content.error().find("is not a JSON object"), std::string::npos) << content.error();
}

// Eight threads each add one 40 times to the same counter. An update that worked from a stale read
// would leave the total below 320.
TEST(MachineStore, ConcurrentUpdatesFromThreadsLoseNothing) {
    TempMachine machine;
    constexpr int kThreads = 8;
    constexpr int kIncrements = 40;
    // One slot per thread, sized before the threads start, lets each report its error without a
    // lock and leaves the assertions to the main thread.
    std::vector<std::string> failures(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &failures] {
                for (int i = 0; i < kIncrements; ++i) {
                    auto r = update_store("counter", [](nlohmann::json& s) {
                        // The very first update finds no value and counts from 0.
                        int value = s.value("value", 0);
                        std::this_thread::yield();  // widen the window between read and write
                        s["value"] = value + 1;
                    });
                    if (!r) {
                        failures[static_cast<std::size_t>(t)] = r.error();
                        return;
                    }
                }
            });
        }
    }
    // The jthreads were joined at the end of the block above, so both the slots and the counter
    // are final here.
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    EXPECT_EQ(machine.store("counter").value("value", -1), kThreads * kIncrements);

    // Every private temporary file was moved into place.
    std::set<std::string> leftovers;
    for (const auto& entry : fs::directory_iterator(machine.root())) {
        std::string name = entry.path().filename().string();
        // A leading dot is what marks a temporary file in this folder.
        if (name.rfind(".", 0) == 0) leftovers.insert(name);
    }
    EXPECT_TRUE(leftovers.empty());
}

}  // namespace
}  // namespace pyrrox::platform::sim
