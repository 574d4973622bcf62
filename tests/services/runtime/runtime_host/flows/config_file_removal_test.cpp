// The kernel files of the last start removed from a temporary machine's
// roaming folder, and a deletion that fails stopping the run where it is.
#include "services/runtime/runtime_host/config_file_removal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/sim/faults.h"
#include "platform/win32_error.h"
#include "support/temp_machine.h"

namespace pyrrox::runtime_host {
namespace {

namespace fs = std::filesystem;

class ConfigFileRemoval : public ::testing::Test {
protected:
    fs::path config() const {
        return machine_.roaming_app_data() / "pyrrox-desktop" / "sing-box" / "sing-box-config.json";
    }
    fs::path selected() const {
        return machine_.roaming_app_data() / "pyrrox-desktop" / "sing-box" / "sing-box-selected-node.json";
    }
    fs::path legacy() const { return machine_.roaming_app_data() / "zarodeduv-desktop" / "xray" / "xray-config.json"; }
    // The copy the kernel ran, in the elevated side's private folder.
    fs::path copy() const {
        return machine_.root() / "ProgramData" / "pyrrox-desktop" / "kernel" /
               ("sing-box-config-" + std::string(32, '0') + ".json");
    }
    static void put(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "{}";
    }
    testing::TempMachine machine_;
};

TEST_F(ConfigFileRemoval, RemovesWhatIsThereAndPassesByWhatIsNot) {
    EXPECT_TRUE(remove_runtime_config_files()) << "none of them, not even the legacy folder";

    put(config());
    put(copy());
    put(selected());
    put(legacy());
    auto removed = remove_runtime_config_files();
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(fs::exists(config()));
    EXPECT_FALSE(fs::exists(copy()));
    EXPECT_FALSE(fs::exists(selected()));
    EXPECT_FALSE(fs::exists(legacy()));
    EXPECT_TRUE(fs::exists(config().parent_path())) << "the folder stays";

    put(legacy());
    EXPECT_TRUE(remove_runtime_config_files());
    EXPECT_FALSE(fs::exists(legacy()));
}

// The configuration is held open by another process: its deletion fails with
// the system's text and the later files stay.
TEST_F(ConfigFileRemoval, FailedDeletionStopsTheRemainingSteps) {
    put(config());
    put(copy());
    put(selected());
    put(legacy());
    platform::sim::FaultSpec spec;
    spec.call = "DeleteFileW";
    spec.status = platform::kErrorSharingViolation;
    spec.key = config().string();
    ASSERT_TRUE(platform::sim::add_fault(spec));

    auto removed = remove_runtime_config_files();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), platform::win32_error(platform::kErrorSharingViolation).message);
    EXPECT_TRUE(fs::exists(config()));
    EXPECT_TRUE(fs::exists(copy()));
    EXPECT_TRUE(fs::exists(selected()));
    EXPECT_TRUE(fs::exists(legacy()));
}

}  // namespace
}  // namespace pyrrox::runtime_host
