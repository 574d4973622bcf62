// The generated asset table behind the `EmbeddedAssets` interface, and the
// table the build packed from the front-end folder (PYRROX_FRONTEND_DIST).
#pragma once

#include "services/gui/app_context/embedded_assets.h"
#include "services/gui/embedded_assets/packed_table.h"

namespace pyrrox::embedded_assets {

class PackedAssets final : public app_context::EmbeddedAssets {
public:
    explicit PackedAssets(const PackedTable& table) : table_(&table) {}

    // Decompressed on every call, nothing kept. A stream that does not
    // decompress to its recorded size is a damaged executable: a panic.
    std::optional<std::string> get(std::string_view key) const override;
    std::vector<app_context::CspHash> csp_hashes(std::string_view page_key) const override;

    const PackedTable& table() const { return *table_; }

private:
    const PackedTable* table_;
};

// The front end this executable ships, generated at build time.
const PackedTable& frontend_table();

}  // namespace pyrrox::embedded_assets
