// A mutex that stays broken once a holder failed while holding it (its guard
// was dropped during stack unwinding): later lock attempts fail instead of
// working on state the failed holder may have left half changed.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace pyrrox {

class PoisonableMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (!owner_) return;
            if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
            owner_->mutex_.unlock();
        }

    private:
        friend class PoisonableMutex;
        explicit Guard(PoisonableMutex* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
        PoisonableMutex* owner_;
        int exceptions_;
    };

    // Waits for the mutex; nothing when it is broken.
    std::optional<Guard> lock() {
        mutex_.lock();
        if (poisoned_) {
            mutex_.unlock();
            return std::nullopt;
        }
        return Guard(this);
    }

    // Takes it only when free; nothing when busy or broken.
    std::optional<Guard> try_lock() {
        TryLockOutcome ignored;
        return try_lock(ignored);
    }

    // The same, telling a mutex held elsewhere from a broken one, for callers
    // that wait for the first but give up on the second.
    enum class TryLockOutcome { acquired, busy, poisoned };
    std::optional<Guard> try_lock(TryLockOutcome& outcome) {
        if (!mutex_.try_lock()) {
            outcome = TryLockOutcome::busy;
            return std::nullopt;
        }
        if (poisoned_) {
            mutex_.unlock();
            outcome = TryLockOutcome::poisoned;
            return std::nullopt;
        }
        outcome = TryLockOutcome::acquired;
        return Guard(this);
    }

    // Waits for the mutex, broken or not, and clears the mark; `was_poisoned`
    // tells which. Only for a holder that throws the guarded state away and
    // puts a new one in its place before it lets go.
    Guard lock_clearing_poison(bool& was_poisoned) {
        mutex_.lock();
        was_poisoned = poisoned_;
        poisoned_ = false;
        return Guard(this);
    }

    bool is_poisoned() {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
};

}  // namespace pyrrox
