// The one entry of the elevated process modes (network recovery, the
// standalone uninstall clean-up, installer maintenance, the cache-clear
// child): the command line parsed, one mode run, and for the network-recovery
// modes exactly one JSON line on standard output. The process entry turns the
// outcome into the exit code.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::elevated_recovery {

// Where the result line goes: each call writes its text, or flushes on an
// empty view; a failure carries the system's text.
struct ResultLineOutput {
    std::function<Result<void>(std::string_view text)> write;
    std::function<Result<void>()> flush;
};
// Standard output.
ResultLineOutput standard_output();

// `args` is the whole command line, the program path first. A parse failure
// or no action fails and writes nothing. A network-recovery mode writes the
// compact result, or {"action","success":false,"message"}, then "\n", then a
// flush; a result that is not successful fails with its message.
Result<void> run_elevated_process_mode(const std::vector<std::string>& args, const ResultLineOutput& output);
Result<void> run_elevated_process_mode(const std::vector<std::string>& args);

}  // namespace pyrrox::elevated_recovery
