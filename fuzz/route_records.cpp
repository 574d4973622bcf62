// The route journal and the preservation archive: strict readers, and what
// they accept written back reads as the same record.
#include "fuzz_check.h"
#include "services/network/system_route/preservation_archive.h"
#include "services/network/system_route/route_journal.h"

using namespace pyrrox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [choice, text] = fuzz::select(data, size, 3);
    if (choice == 0) {
        auto state = system_route::read_route_state(text);
        if (!state) return 0;
        auto again = system_route::read_route_state(system_route::route_state_text(*state));
        fuzz::require(static_cast<bool>(again), "a written journal reads back");
        fuzz::require(*again == *state, "a written journal reads back as the same record");
    } else if (choice == 1) {
        fuzz::check_record_forms<system_route::RouteState>(text);
    } else {
        fuzz::check_record_forms<system_route::PreservationArchive>(text);
    }
    return 0;
}
