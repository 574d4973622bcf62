// The asset packer: a built front-end folder in, one C++ source out that
// defines a `PackedTable` (services/gui/embedded_assets/packed_table.h) with every
// file brotli-compressed, the script hash list, each page's inline-script
// hashes and the perfect hash over the keys. The same folder always gives the
// same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::asset_pack {

struct PackedFile {
    std::string key;         // "/" and the path, "/" separated
    std::string raw;
    std::string compressed;  // one brotli stream
    std::vector<std::string> page_hashes;
};

struct Pack {
    std::vector<PackedFile> files;           // in key byte order
    std::vector<std::string> script_hashes;  // one per ".js", paths ordered without case
    std::vector<std::uint32_t> seeds;
    std::vector<std::uint32_t> slots;
};

// "'sha256-<standard base64 of the digest>'".
std::string csp_hash_of(std::string_view bytes);

// Reads and packs the folder. Fails, naming every file and line, on a page
// whose inline styles the policy would block; also on a folder without
// "index.html" at its root and on a path the key rule could never serve.
Result<Pack> pack_folder(const std::filesystem::path& folder);

// The generated source defining `const PackedTable& <function>()` in
// namespace pyrrox::embedded_assets.
std::string generated_source(const Pack& pack, const std::string& function);

}  // namespace pyrrox::asset_pack
