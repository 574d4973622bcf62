// Base64: decoded bytes encode to a text that decodes to the same bytes, and
// any bytes encoded decode back unchanged.
#include "vocabulary/base64.h"
#include "fuzz_check.h"

using namespace pyrrox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::as_text(data, size);
    if (auto bytes = base64::decode(text)) {
        auto again = base64::decode(base64::encode(*bytes));
        fuzz::require(again && *again == *bytes, "decoded bytes encode and decode back the same");
    }
    auto round = base64::decode(base64::encode(text));
    fuzz::require(round && *round == text, "any bytes encode and decode back the same");
    return 0;
}
