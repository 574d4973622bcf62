// The client embeds the built front end: every file of the built folder is an
// entry of its asset table, byte for byte, and the table holds nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "services/gui/embedded_assets/packed_assets.h"
#include "support/build_paths.h"

namespace pyrrox::embedded_assets {
namespace {

std::string frontend_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FrontendAssetTable, HoldsEveryFileOfTheBuiltFolder) {
    // The build writes down which folder it packed (its own front-end build, or PYRROX_FRONTEND_DIST).
    const std::filesystem::path dist = frontend_file_bytes(pyrrox::testing::build_dir() / "frontend" / "embedded-folder.txt");
    ASSERT_FALSE(dist.empty());
    ASSERT_TRUE(std::filesystem::is_regular_file(dist / "index.html")) << dist << " holds no built front end";

    const PackedTable& table = frontend_table();
    PackedAssets assets(table);
    std::set<std::string> built_keys;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        std::string key = "/" + entry.path().lexically_relative(dist).generic_string();
        built_keys.insert(key);
        auto stored = assets.get(key);
        ASSERT_TRUE(stored.has_value()) << key << " is missing from the asset table";
        EXPECT_EQ(*stored, frontend_file_bytes(entry.path())) << key;
    }
    std::set<std::string> table_keys;
    std::size_t scripts = 0;
    for (const PackedAsset& asset : table.assets) {
        table_keys.insert(std::string(asset.key));
        if (asset.key.ends_with(".js")) ++scripts;
    }
    EXPECT_EQ(table_keys, built_keys);
    // The entry module, its screens and the 14 language packs are scripts, each with its hash.
    EXPECT_GE(scripts, 1u + 17u + 14u);
    EXPECT_EQ(table.script_hashes.size(), scripts);
}

}  // namespace
}  // namespace pyrrox::embedded_assets
