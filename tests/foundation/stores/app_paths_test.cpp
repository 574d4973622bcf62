/*
 * Checks the paths that the client's folder and file functions return, and also what each call
 * leaves on disk. The functions take no base folder, so a TempMachine comes first in the tests
 * that use them and supplies the roots they resolve against. Some functions only name a path,
 * while others create the folder that will hold the file but not the file itself.
 */
#include "foundation/app_paths.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_machine.h"

namespace pyrrox::app_paths {
namespace {

namespace fs = std::filesystem;

TEST(AppPaths, NamesTheClientsFilesAndCreatesOnlyTheFoldersThatMustExist) {
    testing::TempMachine machine;
    const Path roaming = machine.roaming_app_data();
    const Path client = roaming / "pyrrox-desktop";
    ASSERT_FALSE(fs::exists(client));

    // These three calls have to come before settings_file(), which creates the client folder and
    // would spoil the checks that nothing exists yet.
    EXPECT_EQ(log_folder().value(), client / "logs");
    EXPECT_EQ(legacy_settings_file().value(), roaming / "zarodeduv-desktop" / "settings.json");
    EXPECT_EQ(performance_runs_folder().value(), roaming / "pyrrox" / "performance-runs");
    EXPECT_FALSE(fs::exists(client)) << "names alone create nothing";
    EXPECT_FALSE(fs::exists(roaming / "zarodeduv-desktop"));

    EXPECT_EQ(settings_file().value(), client / "settings.json");
    EXPECT_TRUE(fs::is_directory(client));
    EXPECT_FALSE(fs::exists(client / "settings.json"));
    EXPECT_EQ(node_quality_file().value(), client / "node-quality.json");
    EXPECT_EQ(runtime_data_folder().value(), client / "sing-box");
    EXPECT_TRUE(fs::is_directory(client / "sing-box"));
    EXPECT_FALSE(fs::exists(client / "logs"));
}

TEST(AppPaths, TheThreeRootsAndNestedFolders) {
    testing::TempMachine machine;
    // Local lies beside the roaming folder, under the same parent.
    const Path local = machine.roaming_app_data().parent_path() / "Local";
    EXPECT_EQ(client_folder(Root::Roaming).value(), machine.roaming_app_data() / "pyrrox-desktop");
    EXPECT_EQ(client_folder(Root::Local).value(), local / "pyrrox-desktop");
    EXPECT_EQ(client_folder(Root::Common).value(), machine.root() / "ProgramData" / "pyrrox-desktop");

    auto file = data_file(Root::Local, "maintenance", "cache-clear-state.json");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(*file, local / "pyrrox-desktop" / "maintenance" / "cache-clear-state.json");
    EXPECT_TRUE(fs::is_directory(local / "pyrrox-desktop" / "maintenance"));
}

TEST(AppPaths, EnsureFolderLeavesWhatExistsAndReportsWhatCannotBeMade) {
    testing::TempDir dir;
    const Path taken = dir.path() / "taken";
    // The unnamed stream closes at the end of the statement, so the file is complete before
    // ensure_folder sees it.
    std::ofstream(taken) << "a file of that name";
    auto kept = ensure_folder(taken);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(fs::is_regular_file(taken)) << "a file of that name is left alone";

    // A folder cannot be made beneath a regular file, so this fails and the error carries the
    // system's own message.
    auto below_file = ensure_folder(taken / "inner");
    ASSERT_FALSE(below_file);
    EXPECT_NE(below_file.error().find("os error"), std::string::npos) << below_file.error();
}

}  // namespace
}  // namespace pyrrox::app_paths
