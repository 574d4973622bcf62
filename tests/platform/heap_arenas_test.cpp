// Bounded heaps: once bound, threads that allocate at the same moment share
// the allowed heaps instead of each making one of its own. Each case
// runs in a fresh child process, since the bound holds for the process.
#include "platform/heap_arenas.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace pyrrox::platform {
namespace {

// The allocator's own count of its heaps, from its report.
int heap_count() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    if (!out) return -1;
    ::malloc_info(0, out);
    std::fclose(out);
    const std::string report(text, size);
    std::free(text);
    int count = 0;
    for (auto at = report.find("<heap nr="); at != std::string::npos; at = report.find("<heap nr=", at + 1)) ++count;
    return count;
}

// Eight threads allocate at the same moment, each keeping what it got; exits
// with how many heaps were added, as the child's exit code. Unbound, glibc
// makes a heap for a thread that finds the others' taken: eight here on
// fifteen processors, fewer the fewer run at once.
[[noreturn]] void exit_with_heaps_added_by_eight_threads() {
    const int before = heap_count();
    std::barrier started(8);
    std::barrier allocated(8);
    std::vector<std::vector<void*>> kept(8, std::vector<void*>(64, nullptr));
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            started.arrive_and_wait();
            for (auto& block : kept[i]) block = std::malloc(256);
            allocated.arrive_and_wait();
        });
    }
    for (auto& thread : threads) thread.join();
    const int added = heap_count() - before;
    for (auto& blocks : kept) {
        for (void* block : blocks) std::free(block);
    }
    std::_Exit(added);
}

TEST(HeapArenas, ThreadsAllocatingAtOnceShareTheBoundedHeaps) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Bound to two: the main heap and at most one more serve them all.
    EXPECT_EXIT(
        {
            bound_heap_arenas(2);
            exit_with_heaps_added_by_eight_threads();
        },
        [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) <= 1; }, "");
}

}  // namespace
}  // namespace pyrrox::platform
