// The JSON value parser and both writers: a value that reads is written in the
// compact form and the file layout, and each reads back as the same value.
#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "fuzz_check.h"

using namespace pyrrox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = json::parse(fuzz::as_text(data, size));
    if (!value) return 0;
    const std::string compact = json::to_compact(*value);
    auto again = json::parse(compact);
    fuzz::require(static_cast<bool>(again), "the compact form reads back");
    fuzz::require(*again == *value, "the compact form reads back as the same value");
    fuzz::require(json::to_compact(*again) == compact, "writing is stable");
    auto file = json::parse(json::to_file_layout(*value));
    fuzz::require(static_cast<bool>(file), "the file layout reads back");
    fuzz::require(*file == *value, "the file layout reads back as the same value");
    return 0;
}
