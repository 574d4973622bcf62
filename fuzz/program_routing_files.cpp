// The program-routing files: saved settings (also what a frozen policy holds),
// the compiled predicate, the hot publication journal and the acceptance
// control envelope. Each written form reads back the same.
#include "fuzz_check.h"
#include "services/program_routing/rules/acceptance.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/predicate.h"
#include "services/program_routing/rules/program_rules.h"

using namespace pyrrox;
using namespace pyrrox::program_routing;

namespace {

// Compares the two written texts, not the records, so R needs only deserialize and serialize. Text
// that R refuses ends the check at once. The input itself is never compared with what is written,
// so a record may be written differently from how it came, but its second writing must match its
// first byte for byte.
template <class R>
void check_written_reads_back(std::string_view text, const char* what) {
    auto record = R::deserialize(text);
    if (!record) return;
    const std::string written = record->serialize();
    auto again = R::deserialize(written);
    fuzz::require(static_cast<bool>(again), what);
    fuzz::require(again->serialize() == written, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The 5 covers cases 0 to 3 and the default, so a new case needs a larger count here.
    auto [choice, text] = fuzz::select(data, size, 5);
    switch (choice) {
        case 0: check_written_reads_back<ProgramRoutingSettings>(text, "written settings read back the same"); break;
        case 1: check_written_reads_back<Predicate>(text, "a written predicate reads back the same"); break;
        case 2: check_written_reads_back<Journal>(text, "a written journal reads back the same"); break;
        case 3: fuzz::check_record_forms<Control>(text); break;
        default:
            // Unlike the text comparison above, this compares the opened controls as values; again
            // is tested before it is dereferenced.
            if (auto control = open_envelope<Control>(text)) {
                auto sealed = seal_envelope(*control).serialize();
                auto again = open_envelope<Control>(sealed);
                fuzz::require(again && *again == *control, "a sealed control opens as the same control");
            }
            break;
    }
    return 0;
}
