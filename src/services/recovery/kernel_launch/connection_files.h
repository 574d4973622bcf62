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

namespace pyrrox::kernel_launch {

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
