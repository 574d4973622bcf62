// The settings file: both of its forms, and the written file reads back as
// the same snapshot. A missing language is the machine's (its locale), so the
// run has a machine of its own.
#include "fuzz_check.h"
#include "fuzz_machine.h"
#include "services/common/settings/settings_records.h"

using namespace pyrrox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::use_machine();
    auto snapshot = settings::parse_settings_snapshot(fuzz::as_text(data, size));
    if (!snapshot) return 0;
    auto again = settings::parse_settings_snapshot(snapshot->to_file_text());
    fuzz::require(static_cast<bool>(again), "a written settings file reads back");
    fuzz::require(*again == *snapshot, "a written settings file reads back as the same snapshot");
    return 0;
}
