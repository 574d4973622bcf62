// A value behind a mutex that counts as unusable once a holder failed while
// holding it: its guard was released during stack unwinding, so the value may
// be half changed. Later lock attempts get nothing; the callers then work
// without the value (a cache misses, a store is skipped), except the one
// caller that replaces a broken value whole.
#pragma once

#include <optional>
#include <utility>

#include "foundation/poisonable_mutex.h"

namespace pyrrox {

template <class T>
class GuardedValue {
public:
    class Access {
    public:
        T& operator*() { return *value_; }
        T* operator->() { return value_; }

    private:
        friend class GuardedValue;
        Access(PoisonableMutex::Guard guard, T* value) : guard_(std::move(guard)), value_(value) {}
        PoisonableMutex::Guard guard_;
        T* value_;
    };

    GuardedValue() = default;
    explicit GuardedValue(T initial) : value_(std::move(initial)) {}

    // Nothing when a holder failed while holding it.
    std::optional<Access> lock() {
        auto guard = mutex_.lock();
        if (!guard) return std::nullopt;
        return Access(std::move(*guard), &value_);
    }

    // Takes it only when free at once; nothing when busy or broken.
    std::optional<Access> try_lock() {
        auto guard = mutex_.try_lock();
        if (!guard) return std::nullopt;
        return Access(std::move(*guard), &value_);
    }

    // The same; `outcome` tells a value held elsewhere from a broken one.
    using TryLockOutcome = PoisonableMutex::TryLockOutcome;
    std::optional<Access> try_lock(TryLockOutcome& outcome) {
        auto guard = mutex_.try_lock(outcome);
        if (!guard) return std::nullopt;
        return Access(std::move(*guard), &value_);
    }

    // The one way past a broken mark: when a holder failed while holding the
    // value, `rebuild()` replaces it whole (the old one is never looked at) and
    // the mark is cleared; `recovered` tells whether that happened. Should
    // `rebuild` fail in turn, the mark is set again. Every other lock still
    // refuses a broken value.
    template <class Rebuild>
    Access lock_rebuilding_if_poisoned(Rebuild&& rebuild, bool& recovered) {
        auto guard = mutex_.lock_clearing_poison(recovered);
        if (recovered) value_ = std::forward<Rebuild>(rebuild)();
        return Access(std::move(guard), &value_);
    }

private:
    PoisonableMutex mutex_;
    T value_{};
};

}  // namespace pyrrox
