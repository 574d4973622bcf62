// Whether a live process still holds a retired web-view profile folder: one
// of the processes recorded with it when it was retired, or a web-view runtime
// process whose own command line names the folder or a folder inside it, or
// whose parents lead to a recorded owner. Nothing here ends a process.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "services/cache_clear/store/state_records.h"
#include "services/cache_clear/worker/process_inventory.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_worker {

// How far the parents of a runtime process without a scope argument are followed.
inline constexpr std::size_t kMaxOwnerAncestry = 32;

// What a runtime process's own command line says about the folder: a scope
// argument ("--user-data-dir", then "--database"; "<flag>=<value>" in one
// argument, or the flag alone followed by the value) names the folder or a
// folder inside it (matches), only other folders (elsewhere), or none carries
// a value (unknown). Both sides normalised, compared byte for byte.
enum class BrowserScope { matches, elsewhere, unknown };
BrowserScope browser_scope(const std::vector<std::string>& arguments, std::string_view folder);

// A runtime process as its inspection found it.
struct InspectedProcess {
    BrowserScope scope = BrowserScope::unknown;
    std::uint64_t creation_time = 0;
};
using InspectedProcesses = std::map<std::uint32_t, InspectedProcess>;

// The ancestry step: each inspected process of unknown scope walks its
// parents through `table`, at most 32 steps. A parent that is a recorded
// owner started no later than it holds the folder (true); one that is `self`
// or an inspected process of another folder settles it as not holding; a
// parent missing from the table or a process that is its own parent, or a
// 33rd step, is "cache_clear_browser_scope_unknown". The first that holds or
// fails decides.
Result<bool> held_through_ancestry(const std::vector<ProcessTableEntry>& table, const InspectedProcesses& inspected,
                                   const std::vector<cache_clear::ProcessOwner>& owners, std::uint32_t self);

// The process table the decision reads; by default the machine's snapshot.
using ProcessTableSource =
    std::function<Result<std::vector<ProcessTableEntry>>(std::chrono::steady_clock::time_point deadline)>;

// True when a live process holds `folder` (a Windows path): a recorded owner
// still running with its creation time; a runtime process whose scope
// matches; or one without a scope argument whose parents, within 32 steps,
// reach a recorded owner that started no later than it. A chain that reaches
// a runtime process of another folder, or this process (the GUI, whose
// windows all run on the active profile), settles that process as not
// holding it; a chain that breaks off or runs longer is
// "cache_clear_browser_scope_unknown". A process gone between the table and
// its inspection is skipped; one that cannot be inspected is its failure
// ("cache_clear_process_identity_unknown", the command line's codes). The
// deadline is checked before each runtime process and at the end
// ("cache_clear_deadline_exceeded").
Result<bool> detect_live_profile_owner(std::string_view folder, const std::vector<cache_clear::ProcessOwner>& owners,
                                       std::chrono::steady_clock::time_point deadline,
                                       const Clock& clock = system_clock(), const ProcessTableSource& table = {});

}  // namespace pyrrox::cache_clear_worker
