#include "platform/fatal_signals.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstdlib>

namespace pyrrox::platform {
namespace {

struct Watched {
    int number;
    const char* name;
};
constexpr Watched kSignals[] = {{SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

std::atomic<FatalSignalHandler> g_handler{nullptr};
struct sigaction g_previous[kSignalCount];
constexpr std::size_t kAltStackSize = 64 * 1024;
std::atomic<std::size_t> g_alt_stacks_held{0};

// The alternate stack this thread was given, mapped on its own (not taken from
// the heap, where it would pin the arena around it) and given back when the
// thread ends: a thread started per request would otherwise leave its stack
// behind, and a process that starts one twice a second grows without end.
struct AlternateStack {
    void* memory = nullptr;
    bool present = false;  // this thread has one, its own or one it found set up
    ~AlternateStack() {
        if (memory == nullptr) return;
        // Taken down first, so no handler can run on the pages once they are
        // unmapped; a stack still in use (a handler running now) is kept.
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        if (::sigaltstack(&disable, nullptr) != 0) return;
        ::munmap(memory, kAltStackSize);
        g_alt_stacks_held.fetch_sub(1, std::memory_order_relaxed);
    }
};
thread_local AlternateStack t_alt_stack;

void on_fatal_signal(int number, siginfo_t* info, void* context) {
    int index = 0;
    while (index < kSignalCount && kSignals[index].number != number) ++index;
    if (FatalSignalHandler handler = g_handler.load()) handler(kSignals[index].name, info ? info->si_addr : nullptr);

    // Let the fault go on: hand it to the earlier handler when there was one,
    // otherwise restore the default action and deliver the signal again.
    const struct sigaction& previous = g_previous[index];
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(number, info, context);
        return;
    }
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
        previous.sa_handler != nullptr) {
        previous.sa_handler(number);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(number, &fallback, nullptr);
    // A fault raised by the hardware repeats when the handler returns; one sent by
    // raise() or kill() must be sent again. Unblock it so it arrives now.
    if (info == nullptr || info->si_code <= 0) ::raise(number);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, number);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

}  // namespace

void ensure_alternate_signal_stack() {
    AlternateStack& own = t_alt_stack;
    if (own.present) return;
    stack_t current {};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
        own.present = true;
        return;
    }
    void* memory = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack {};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, kAltStackSize);
        return;
    }
    own.memory = memory;
    own.present = true;
    g_alt_stacks_held.fetch_add(1, std::memory_order_relaxed);
}

std::size_t alternate_signal_stacks_held() { return g_alt_stacks_held.load(std::memory_order_relaxed); }

void install_fatal_signal_handler(FatalSignalHandler handler) {
    // backtrace() loads its unwinder on first use, which is not safe inside a
    // handler: use it once now.
    void* frames[4];
    ::backtrace(frames, 4);
    ensure_alternate_signal_stack();
    g_handler.store(handler);
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(kSignals[i].number, &action, &g_previous[i]);
    }
}

namespace signal_safe {

int open_append(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); }

void write_text(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

void close_file(int fd) { ::close(fd); }

void write_stack_trace(int fd) {
    void* frames[128];
    int count = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, count, fd);
}

std::int64_t unix_time_ns() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace signal_safe

std::string capture_stack_trace() {
    void* frames[128];
    int count = ::backtrace(frames, 128);
    char** symbols = ::backtrace_symbols(frames, count);
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += symbols ? symbols[i] : "??";
        out += '\n';
    }
    std::free(symbols);
    return out;
}

long local_utc_offset_seconds() {
    std::time_t t = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&t, &local);
    return local.tm_gmtoff;
}

}  // namespace pyrrox::platform
