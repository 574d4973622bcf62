// The layout of the asset table that `pyrrox-asset-pack` generates from a
// built front-end folder: every file brotli-compressed under its key, the
// script hash list, each page's own hashes, and a perfect hash over the keys.
// The tool and the lookup share the key hash below, so both place a key in
// the same slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "services/gui/app_context/embedded_assets.h"

namespace pyrrox::embedded_assets {

// The placeholders the front-end build writes into a page's nonce attributes;
// each occurrence becomes a fresh nonce when the page is served.
inline constexpr std::string_view kScriptNoncePlaceholder = "__PYRROX_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__PYRROX_STYLE_NONCE__";

struct PackedHash {
    app_context::CspHashKind kind;
    std::string_view value;
};

struct PackedAsset {
    std::string_view key;         // "/" and the file's path, "/" separated
    std::string_view compressed;  // one complete brotli stream
    std::size_t raw_size = 0;
    std::span<const PackedHash> page_hashes;  // a page's inline script elements
};

// Lookup: bucket = key_hash(key, 0) % n, slot = key_hash(key, seeds[bucket]) % n,
// asset = assets[slots[slot]], then the key is compared. Every key of the
// table lands in a slot of its own.
struct PackedTable {
    std::span<const PackedAsset> assets;  // in key byte order
    std::span<const std::uint32_t> seeds;
    std::span<const std::uint32_t> slots;
    std::span<const PackedHash> script_hashes;  // one per ".js", paths ordered without case
    std::size_t raw_total = 0;
    std::size_t compressed_total = 0;
};

// FNV-1a over the key from a seeded start, then the SplitMix64 finaliser.
constexpr std::uint64_t key_hash(std::string_view key, std::uint32_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ (static_cast<std::uint64_t>(seed) * 0x9e3779b97f4a7c15ULL);
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

// The asset under `key`, or null: two hashes and one key comparison.
constexpr const PackedAsset* find_packed_asset(const PackedTable& table, std::string_view key) {
    const std::size_t n = table.assets.size();
    if (n == 0) return nullptr;
    const std::uint32_t seed = table.seeds[key_hash(key, 0) % n];
    const PackedAsset& asset = table.assets[table.slots[key_hash(key, seed) % n]];
    return asset.key == key ? &asset : nullptr;
}

}  // namespace pyrrox::embedded_assets
