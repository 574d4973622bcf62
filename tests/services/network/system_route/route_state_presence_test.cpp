// Whether a route ownership journal is present, at either location.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "services/network/system_route/route_journal_rules.h"
#include "support/temp_machine.h"

namespace pyrrox::system_route {
namespace {

namespace fs = std::filesystem;

// Checks that presence alone decides: no file at either path gives false, and one file at either
// path gives true, whatever it contains.
TEST(RouteStateFileExists, EitherLocationCounts) {
    testing::TempMachine machine;
    const fs::path current = machine.roaming_app_data() / "pyrrox-desktop" / "sing-box" / "route-state.json";
    const fs::path legacy = machine.roaming_app_data() / "zarodeduv-desktop" / "xray" / "route-state.json";
    EXPECT_FALSE(route_state_file_exists());
    fs::create_directories(legacy.parent_path());
    std::ofstream(legacy) << "{}";
    EXPECT_TRUE(route_state_file_exists());
    // With the older file removed, only the one written next can make the answer true, so each
    // location is tested by itself.
    fs::remove(legacy);
    std::ofstream(current) << "not even JSON";
    EXPECT_TRUE(route_state_file_exists());
}

}  // namespace
}  // namespace pyrrox::system_route
