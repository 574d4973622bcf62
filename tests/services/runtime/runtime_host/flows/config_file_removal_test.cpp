// The kernel files of the last start removed from a temporary machine's
// roaming folder, every one of them tried whatever failed before it.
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

// The configuration and the selected-node file are held open by another
// process: each deletion that fails is told with its path and the system's
// text, and every other file still goes.
TEST_F(ConfigFileRemoval, EveryFileIsTriedAndEachFailureTold) {
    put(config());
    put(copy());
    put(selected());
    put(legacy());
    for (const fs::path& held : {config(), selected()}) {
        platform::sim::FaultSpec spec;
        spec.call = "DeleteFileW";
        spec.status = platform::kErrorSharingViolation;
        spec.key = held.string();
        ASSERT_TRUE(platform::sim::add_fault(spec));
    }

    auto removed = remove_runtime_config_files();
    ASSERT_FALSE(removed);
    const std::string system_text = platform::win32_error(platform::kErrorSharingViolation).message;
    EXPECT_EQ(removed.error(), config().string() + ": " + system_text + "; " + selected().string() + ": " + system_text);
    EXPECT_TRUE(fs::exists(config()));
    EXPECT_TRUE(fs::exists(selected()));
    EXPECT_FALSE(fs::exists(copy()));
    EXPECT_FALSE(fs::exists(legacy()));
}

}  // namespace
}  // namespace pyrrox::runtime_host
