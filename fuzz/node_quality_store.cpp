// The node quality store: its record's two readers, and the store as the
// client reads it from its file (a file that does not read is an empty store,
// and what is read is written back and read again the same).
#include <fstream>

#include "fuzz_machine.h"
#include "services/common/node_quality/quality_store.h"

using namespace pyrrox;
using namespace pyrrox::node_quality;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [choice, text] = fuzz::select(data, size, 2);
    if (choice == 0) {
        fuzz::check_record_forms<NodeQualityStoreFile>(text);
        return 0;
    }
    fuzz::use_machine();
    auto path = node_quality_store_path();
    fuzz::require(static_cast<bool>(path), "the store's path");
    {
        std::ofstream file(*path, std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const NodeQualityStoreFile store = parse_node_quality_store();
    fuzz::require(static_cast<bool>(serialize_node_quality_store(store)), "the store is written");
    fuzz::require(parse_node_quality_store() == store, "a written store reads back the same");
    return 0;
}
