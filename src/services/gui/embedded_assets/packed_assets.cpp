/*
 * Answers key lookups from the generated table by unpacking one brotli stream per call, and joins
 * the table-wide script hashes with a page's own. Both methods find their entry through
 * find_packed_asset and return owned copies, not views of the table.
 */
#include "services/gui/embedded_assets/packed_assets.h"

#include <brotli/decode.h>

#include "foundation/panic.h"

namespace pyrrox::embedded_assets {

std::optional<std::string> PackedAssets::get(std::string_view key) const {
    const PackedAsset* asset = find_packed_asset(*table_, key);
    if (asset == nullptr) return std::nullopt;
    std::string out(asset->raw_size, '\0');
    std::size_t size = out.size();
    const BrotliDecoderResult result = BrotliDecoderDecompress(
        asset->compressed.size(), reinterpret_cast<const std::uint8_t*>(asset->compressed.data()), &size,
        reinterpret_cast<std::uint8_t*>(out.data()));
    // The decoder gets the buffer's capacity in size and leaves the bytes written there, so a
    // short stream fails the second test and one too long for the buffer fails the first.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset->raw_size) {
        panic::raise("embedded asset " + std::string(key) + " does not decompress to its " +
                     std::to_string(asset->raw_size) + " bytes");
    }
    return out;
}

// An unknown page key still yields the table-wide hashes.
std::vector<app_context::CspHash> PackedAssets::csp_hashes(std::string_view page_key) const {
    std::vector<app_context::CspHash> hashes;
    const PackedAsset* page = find_packed_asset(*table_, page_key);
    hashes.reserve(table_->script_hashes.size() + (page ? page->page_hashes.size() : 0));
    for (const PackedHash& hash : table_->script_hashes) hashes.push_back({hash.kind, std::string(hash.value)});
    if (page != nullptr) {
        for (const PackedHash& hash : page->page_hashes) hashes.push_back({hash.kind, std::string(hash.value)});
    }
    return hashes;
}

}  // namespace pyrrox::embedded_assets
