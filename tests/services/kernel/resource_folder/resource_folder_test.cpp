// Finding the resource folder and the rule sets it ships.
#include "services/kernel/resource_folder/resource_folder.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/temp_machine.h"

namespace pyrrox::resource_folder {
namespace {

// Runs the folder lookup and the rule set listing against temporary folders laid out by each test.
// The lookup goes by whether the name "binaries" exists, and without a given folder it starts from
// the one holding the executable. The listing goes by file name and kind and returns names without
// their extension.
TEST(ResourceFolder, BinariesSubfolderWhenPresentElseTheFolderItself) {
    testing::TempDir base;
    auto plain = resolve_resource_binaries_dir(base.path());
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, base.path());
    std::filesystem::create_directories(base.path() / "binaries");
    auto with = resolve_resource_binaries_dir(base.path());
    ASSERT_TRUE(with);
    EXPECT_EQ(*with, base.path() / "binaries");
    // A plain file of that name is the resource folder too.
    testing::TempDir file_base;
    std::ofstream(file_base.path() / "binaries") << "not a folder";
    auto file = resolve_resource_binaries_dir(file_base.path());
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, file_base.path() / "binaries");

    auto executable = platform::current_executable_path();
    ASSERT_TRUE(executable);
    auto own = resolve_resource_binaries_dir(std::nullopt);
    ASSERT_TRUE(own);
    platform::Path folder = executable->parent_path();
    // The test program's own folder may or may not hold "binaries", so the expected value is
    // worked out by the same rule.
    EXPECT_EQ(*own, std::filesystem::exists(folder / "binaries") ? folder / "binaries" : folder);
}

TEST(ResourceFolder, ShippedRuleSetsAreTheGeositeAndGeoipFilesOnly) {
    testing::TempDir base;
    // A missing rule set folder gives an empty set, not an error.
    EXPECT_TRUE(list_shipped_rule_sets(base.path()).empty());
    auto sets = base.path() / "sing-box-rule-set";
    // This also creates the parent folder. The name would pass the filter, so only its being a
    // folder keeps it out.
    std::filesystem::create_directories(sets / "geosite-folder.srs");
    // Prefix and extension must both fit: other.srs and .srs lack the prefix, geosite-cn.json the
    // extension. Nothing is required after the prefix, so geoip-.srs is listed as "geoip-".
    for (const char* name : {"geosite-cn.srs", "geoip-cn.srs", "geosite-geolocation-!cn.srs", "other.srs",
                             "geosite-cn.json", ".srs", "geoip-.srs"}) {
        std::ofstream(sets / name) << "SRS\x01";
    }
    EXPECT_EQ(list_shipped_rule_sets(base.path()),
              (std::set<std::string, std::less<>>{"geoip-", "geoip-cn", "geosite-cn", "geosite-geolocation-!cn"}));
}

}  // namespace
}  // namespace pyrrox::resource_folder
