#include "platform/threads.h"

#include <cstring>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pyrrox::platform {
namespace {

// Plain storage (no constructor), so a signal handler can read it.
thread_local char t_name[128];

}  // namespace

void set_current_thread_name(std::string_view name) {
    std::size_t length = std::min(name.size(), sizeof t_name - 1);
    std::memcpy(t_name, name.data(), length);
    t_name[length] = '\0';
    char kernel_name[16];
    std::size_t kernel_length = std::min<std::size_t>(length, 15);
    std::memcpy(kernel_name, name.data(), kernel_length);
    kernel_name[kernel_length] = '\0';
    ::pthread_setname_np(::pthread_self(), kernel_name);
}

const char* current_thread_name() { return t_name[0] != '\0' ? t_name : nullptr; }

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace pyrrox::platform
