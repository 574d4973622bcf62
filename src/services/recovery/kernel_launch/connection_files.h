// The files a kernel start writes for its connection: the kernel
// configuration (it holds the node's credentials), the selected-node file,
// the configuration the former product line kept in its own folder, and the
// copy of the configuration the kernel ran in the elevated side's private
// folder. None of them describes anything once no kernel of the installation
// runs, except that the private copy names the kernel's TUN adapter: the
// clean-up that removes an adapter its kernel left reads the name there.
#pragma once

#include <string>
#include <vector>

#include "services/recovery/kernel_launch/startup_cleanup_step.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_launch {

// One name of the client's own set aside because its readers refuse it, or
// that could not be: the step whose files it holds and the text.
struct SetAsideNote {
    StartupCleanupStep step = StartupCleanupStep::OrphanProcessCleanup;
    std::string text;
    bool moved = true;  // false: the name could not be looked at or moved, and stays
    bool operator==(const SetAsideNote&) const = default;
};

// Any program of the user can put a link, a pipe or a second name at the
// names the clean-up and the recovery read in the roaming folder; each reader
// refuses it, and left there it would fail every later recovery and connect.
// So before the clean-up each such name is set aside beside itself as
// "<name>.damaged" (record_file::set_unusable_entry_aside: a link is moved
// itself, never followed), outermost first: the client's own folder and its
// sing-box folder, the former line's folder and its xray folder, then the
// kernel configuration, the selected-node file, the former line's
// configuration, both route journals and both kill-switch journals; the files
// under the coordinator lock their writers hold. Each set aside, or failing
// to be, gives a note, also kept for take_set_aside_notes.
std::vector<SetAsideNote> set_aside_unusable_client_files();

// Only the first two of them, the client's own folder and its sing-box
// folder, for an elevated process to call before it reads or writes anything
// in them (its state included); notes kept the same way.
std::vector<SetAsideNote> set_aside_linked_client_folders();

// The notes of this process not yet taken, in order; empties the list.
std::vector<SetAsideNote> take_set_aside_notes();

// Removes them in that order, the private copy last, and that one only once
// the kernel's own adapter it names is gone (or when it names none, or one
// that is someone else's): while it is there, or the machine cannot tell,
// the copy stays, so that the next clean-up finds the adapter. A file whose
// metadata cannot be read (a missing one above all) is passed by; every file
// is tried, whatever failed before. Gives each failure, "<path>: <system
// text>" (or the failing folder lookup's text), in the same order; empty
// when all went.
std::vector<std::string> remove_kernel_connection_files();

}  // namespace pyrrox::kernel_launch
