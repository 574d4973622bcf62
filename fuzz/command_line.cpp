// Command lines: the Windows parameter splitting, and the recovery process's
// own arguments. A parent identity written out reads back the same.
#include "fuzz_check.h"
#include "platform/sim/command_line.h"
#include "services/common/network_recovery/process_mode_args.h"

using namespace pyrrox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte modulo 3 picks the reader: a byte of 5 gives 2, the parent identity. An empty
    // input gives choice 0 with an empty text.
    auto [choice, text] = fuzz::select(data, size, 3);
    if (choice == 0) {
        auto arguments = platform::sim::split_windows_parameters(text);
        std::size_t total = 0;
        for (const auto& argument : arguments) total += argument.size();
        // Splitting may drop separators and quotes but must not add characters: "a b" gives two
        // arguments with 2 characters in total, against 3 in the text.
        fuzz::require(total <= text.size(), "arguments are never longer than the text they come from");
    } else if (choice == 1) {
        (void)network_recovery::parse_network_recovery_action(text);
    } else if (auto parent = network_recovery::parse_parent_identity(text)) {
        // Compares the two written forms, not the input, so an identity spelled in another
        // accepted way still passes.
        auto again = network_recovery::parse_parent_identity(parent->to_text());
        fuzz::require(static_cast<bool>(again), "a written parent identity reads back");
        fuzz::require(again->to_text() == parent->to_text(), "a written parent identity reads back the same");
    }
    return 0;
}
