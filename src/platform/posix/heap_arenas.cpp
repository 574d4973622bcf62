/*
 * Caps glibc's malloc arena count; zero or negative changes nothing.
 */
#include "platform/heap_arenas.h"

#include <malloc.h>

namespace pyrrox::platform {

void bound_heap_arenas(int arenas) {
    if (arenas > 0) (void)::mallopt(M_ARENA_MAX, arenas);
}

}  // namespace pyrrox::platform
