#include "platform/threads.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/sim/faults.h"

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

namespace {

struct StackThreadWork {
    const std::function<void()>* body;
    std::exception_ptr escaped;
};

void* run_stack_thread_work(void* argument) {
    auto* work = static_cast<StackThreadWork*>(argument);
    try {
        (*work->body)();
    } catch (...) {
        work->escaped = std::current_exception();
    }
    return nullptr;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attributes;
    if (int code = ::pthread_attr_init(&attributes); code != 0) return fail(std::strerror(code), code);
    int code = ::pthread_attr_setstacksize(&attributes, stack_bytes);
    StackThreadWork work{&body, nullptr};
    pthread_t thread{};
    if (code == 0) code = ::pthread_create(&thread, &attributes, run_stack_thread_work, &work);
    ::pthread_attr_destroy(&attributes);
    if (code != 0) return fail(std::strerror(code), code);
    ::pthread_join(thread, nullptr);
    if (work.escaped) std::rethrow_exception(work.escaped);
    return success();
}

namespace {

void* run_detached_thread_work(void* argument) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return nullptr;
}

}  // namespace

Result<void> start_detached_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
    pthread_attr_t attributes;
    if (int code = ::pthread_attr_init(&attributes); code != 0) return fail(std::strerror(code), code);
    int code = ::pthread_attr_setstacksize(&attributes, stack_bytes);
    if (code == 0) code = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto work = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t thread{};
    if (code == 0) code = ::pthread_create(&thread, &attributes, run_detached_thread_work, work.get());
    ::pthread_attr_destroy(&attributes);
    if (code != 0) return fail(std::strerror(code), code);
    work.release();  // the thread owns it now
    return success();
}

namespace {

constexpr int kIoprioWhoProcess = 1;  // a thread id is a "process" to ioprio
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassIdle = 3;
constexpr int kBackgroundNice = 19;

// What the begin found, for the end of the same thread.
thread_local bool t_background = false;
thread_local int t_saved_nice = 0;
thread_local int t_saved_ioprio = 0;

pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

Result<void> errno_failure() {
    const int code = errno;
    return fail(std::strerror(code), code);
}

}  // namespace

Result<void> begin_thread_background_mode() {
    if (auto passage = sim::enter_plain_call("SetThreadPriority", "begin"); !passage) return passage.failure();
    if (t_background) return success();
    const pid_t tid = current_tid();
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (nice == -1 && errno != 0) return errno_failure();
    const long ioprio = ::syscall(SYS_ioprio_get, kIoprioWhoProcess, tid);
    if (ioprio < 0) return errno_failure();
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kBackgroundNice) != 0) return errno_failure();
    if (::syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, kIoprioClassIdle << kIoprioClassShift) != 0) {
        auto failed = errno_failure();
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
        return failed;
    }
    t_saved_nice = nice;
    t_saved_ioprio = static_cast<int>(ioprio);
    t_background = true;
    return success();
}

bool in_thread_background_mode() { return t_background; }

Result<void> end_thread_background_mode() {
    if (auto passage = sim::enter_plain_call("SetThreadPriority", "end"); !passage) return passage.failure();
    if (!t_background) return success();
    const pid_t tid = current_tid();
    t_background = false;
    if (::syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, t_saved_ioprio) != 0) return errno_failure();
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), t_saved_nice) != 0) return errno_failure();
    return success();
}

}  // namespace pyrrox::platform
