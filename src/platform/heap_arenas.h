// How many heaps the process's allocator may keep for its threads.
//
// The window's process runs some seventy threads that are idle nearly always:
// the software renderer's workers, the script engine's collector helpers that
// come and go, the worker pools'. glibc gives a thread that allocates while
// every existing arena is held an arena of its own (up to eight per
// processor), never gives an arena back, and keeps in each the pages freed
// there, so the count, and the memory held for nothing, climbs with every new
// peak of threads at once over a long connection. Windows' process heap has
// no per-thread arenas: there this bound is nothing to do.
#pragma once

namespace pyrrox::platform {

// Lets the allocator keep at most `arenas` heaps from now on (the main heap
// counted); arenas already made stay. Called first thing in a process whose
// threads allocate little, before it starts any.
void bound_heap_arenas(int arenas);

}  // namespace pyrrox::platform
