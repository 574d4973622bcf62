#include "services/state/startup_recovery/coordinator_lock.h"

#include <exception>
#include <limits>
#include <utility>

#include "platform/win32_error.h"
#include "services/state/startup_recovery/data_dir.h"

namespace pyrrox::startup_recovery {
namespace {

using std::chrono::steady_clock;

constexpr std::uint32_t kErrorLockViolation = 33;

// The process-wide mutex, broken for good once a holder unwound because of a
// failure while holding it.
struct CoordinatorMutex {
    std::mutex mutex;
    bool broken = false;  // read and written only while `mutex` is held
};

CoordinatorMutex& coordinator_mutex() {
    static CoordinatorMutex instance;
    return instance;
}

thread_local std::uint32_t nesting = 0;
thread_local std::optional<steady_clock::time_point> thread_deadline;

void enter_level() {
    if (nesting != std::numeric_limits<std::uint32_t>::max()) ++nesting;
}
void leave_level() {
    if (nesting != 0) --nesting;
}

bool deadline_passed(const Clock& clock, const std::optional<steady_clock::time_point>& deadline) {
    return deadline && clock.steady_now() >= *deadline;
}

Result<std::unique_lock<std::mutex>> take_mutex(Clock& clock, Sleeper& sleeper,
                                                const std::optional<steady_clock::time_point>& deadline) {
    std::unique_lock lock(coordinator_mutex().mutex, std::defer_lock);
    if (!deadline) {
        lock.lock();
        return lock;
    }
    for (;;) {
        if (deadline_passed(clock, deadline)) return fail(kResourceLockTimeout);
        if (lock.try_lock()) return lock;
        sleeper.sleep_for(std::min<std::chrono::nanoseconds>(time_left(clock, *deadline), kCoordinatorRetry));
    }
}

}  // namespace

Result<platform::Path> startup_recovery_ledger_path() {
    auto folder = sing_box_data_dir();
    if (!folder) return folder.failure();
    return *folder / "startup-recovery.json";
}

std::optional<steady_clock::time_point> resource_lock_deadline() { return thread_deadline; }

ResourceLockDeadlineScope::ResourceLockDeadlineScope(steady_clock::time_point deadline) : previous_(thread_deadline) {
    thread_deadline = previous_ ? std::min(*previous_, deadline) : deadline;
}

ResourceLockDeadlineScope::~ResourceLockDeadlineScope() { thread_deadline = previous_; }

CoordinatorGuard::CoordinatorGuard(CoordinatorGuard&& other) noexcept
    : active_(std::exchange(other.active_, false)),
      mutex_(std::move(other.mutex_)),
      file_(std::move(other.file_)),
      exceptions_at_acquire_(other.exceptions_at_acquire_) {}

CoordinatorGuard::~CoordinatorGuard() {
    if (!active_) return;
    leave_level();
    if (!mutex_.owns_lock()) return;
    if (std::uncaught_exceptions() > exceptions_at_acquire_) coordinator_mutex().broken = true;
    mutex_.unlock();
    file_ = platform::FileLock();  // the file lock goes after the mutex
}

Result<CoordinatorGuard> acquire_startup_recovery_active_lock(Clock& clock, Sleeper& sleeper) {
    const std::uint32_t before = nesting;
    enter_level();
    CoordinatorGuard guard;
    if (before != 0) return guard;
    auto failed = [&guard](Error error) -> Result<CoordinatorGuard> {
        guard.active_ = false;
        nesting = 0;
        return error;
    };
    auto deadline = resource_lock_deadline();
    auto lock = take_mutex(clock, sleeper, deadline);
    if (!lock) return failed(lock.failure());
    if (coordinator_mutex().broken) return failed(fail("failed to lock startup recovery coordinator"));
    auto ledger = startup_recovery_ledger_path();
    if (!ledger) return failed(fail(ledger.failure().code, "recovery coordinator path: " + ledger.error()));
    auto file = lock_startup_recovery(ledger->parent_path() / "startup-recovery-active.lock", clock, sleeper);
    if (!file) return failed(file.failure());
    guard.mutex_ = std::move(lock).value();
    guard.file_ = std::move(file).value();
    guard.exceptions_at_acquire_ = std::uncaught_exceptions();
    return guard;
}

Result<platform::FileLock> lock_startup_recovery(const platform::Path& lock_path, Clock& clock, Sleeper& sleeper) {
    // One open for the whole wait: a file that cannot be opened is named as
    // such whatever the deadline, and every later failure is the lock's.
    auto file = platform::open_lock_file(lock_path);
    if (!file) return fail("open startup recovery lock failed: " + file.error(), file.failure().os_code);
    const auto start = clock.steady_now();
    const auto deadline = resource_lock_deadline();
    for (;;) {
        if (deadline_passed(clock, deadline)) return fail(kResourceLockTimeout);
        auto attempt = platform::try_lock_first_byte(*file);
        if (attempt) return platform::FileLock(std::move(file).value());
        // Any failed attempt is tried again until the limit, not only another
        // holder's; the limit names the last one, another holder as LockFile
        // words it.
        if (std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - start) >= kCoordinatorFileLockLimit) {
            const Error last = attempt.failure().code.common() == Errc::busy ? platform::win32_error(kErrorLockViolation)
                                                                              : attempt.failure();
            return fail("startup recovery lock timeout: " + last.message, last.os_code);
        }
        sleeper.sleep_for(kCoordinatorRetry);
    }
}

}  // namespace pyrrox::startup_recovery
