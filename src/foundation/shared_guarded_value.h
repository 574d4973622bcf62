// A value many threads read at once and few replace, behind a reader-writer
// lock that counts as broken once a writer failed while holding it (the change
// left by unwinding may be half made). Readers copy the whole value and let the
// lock go before they use the copy; after a break they get nothing.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace pyrrox {

template <class T>
class SharedGuardedValue {
public:
    explicit SharedGuardedValue(T initial) : value_(std::move(initial)) {}

    // A copy taken under the read lock; nothing when the value is broken.
    std::optional<T> read() const {
        std::shared_lock lock(mutex_);
        if (broken_) return std::nullopt;
        return value_;
    }

    // Runs `change` on the value under the write lock; false when the value
    // was broken already. A `change` that throws breaks it, and the exception
    // goes on to the caller.
    template <class Change>
    bool write(Change&& change) {
        std::unique_lock lock(mutex_);
        if (broken_) return false;
        BreakOnUnwind mark{broken_, std::uncaught_exceptions()};
        std::forward<Change>(change)(value_);
        return true;
    }

    bool is_broken() const {
        std::shared_lock lock(mutex_);
        return broken_;
    }

private:
    struct BreakOnUnwind {
        bool& broken;
        int exceptions;
        ~BreakOnUnwind() {
            if (std::uncaught_exceptions() > exceptions) broken = true;
        }
    };

    mutable std::shared_mutex mutex_;
    bool broken_ = false;
    T value_;
};

}  // namespace pyrrox
