// The sealed record: its envelope's readers, and DPAPI blobs. A blob sealed
// here opens to the same bytes; any other bytes open to a failure, never a
// crash or a read beyond the blob.
#include "fuzz_machine.h"
#include "platform/dpapi.h"
#include "services/state/sealed_store/sealed_record.h"

using namespace pyrrox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::use_machine();
    auto [choice, text] = fuzz::select(data, size, 3);
    if (choice == 0) {
        fuzz::check_record_forms<sealed_store::SealedEnvelope>(text);
    } else if (choice == 1) {
        (void)platform::crypt_unprotect_data(text);
    } else {
        auto blob = platform::crypt_protect_data(text, "fuzz");
        fuzz::require(static_cast<bool>(blob), "any bytes can be sealed");
        auto plain = platform::crypt_unprotect_data(*blob);
        fuzz::require(plain && *plain == text, "a sealed blob opens to the same bytes");
    }
    return 0;
}
