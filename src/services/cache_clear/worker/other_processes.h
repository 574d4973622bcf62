// The other processes among a list of pids, each with its birth identity and
// command line, for the checks that look for a runtime host or a recovery
// child of this program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "services/cache_clear/store/identity_readers.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_worker {

// Calls `visit` for every pid but this process's own whose process still
// runs, in list order, until `visit` answers true (stop) or fails. A process
// that has exited meanwhile is skipped; one that cannot be opened is
// cache_clear::kProcessIdentityUnknown; its identity or arguments that cannot
// be read are that read's failure.
Result<void> for_each_other_process(
    const std::vector<std::uint32_t>& pids,
    const std::function<Result<bool>(std::uint32_t pid, const cache_clear::ProcessBirth& birth,
                                     const std::vector<std::string>& arguments)>& visit);

}  // namespace pyrrox::cache_clear_worker
