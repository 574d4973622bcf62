/*
 * Parses the command line of an elevated start, passes a parse failure on as it is, and treats a
 * line that parses without an action as an error.
 */
#include "services/network_recovery/elevated_process_mode.h"

#include "foundation/not_built.h"
#include "services/network_recovery/process_mode_args.h"

namespace pyrrox::network_recovery {

Result<void> run_elevated_process_mode(const std::vector<std::string>& args) {
    auto parsed = parse_process_mode_args(args);
    if (!parsed) return parsed.failure();
    if (!parsed->has_value()) return fail("network recovery action is missing");
    return not_built("the network recovery role");
}

}  // namespace pyrrox::network_recovery
