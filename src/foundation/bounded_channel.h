// A bounded channel from many senders to one receiver. A send never waits: a
// full channel or one whose receiver has gone refuses the element and says
// why. The receiver waits for the next element until an instant and learns
// when every sending end has gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace pyrrox {

namespace detail {
// Shared by both ends through a shared_ptr, so it outlives whichever end goes first. After
// construction, the queue, the sender count and the receiver flag are touched only under the
// mutex.
template <class T>
struct BoundedChannelState {
    explicit BoundedChannelState(std::size_t slots) : capacity(slots) {}
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<T> elements;
    std::size_t capacity;
    // Counts the sender objects that hold this state: a copy adds one, a move leaves the number
    // unchanged.
    std::size_t senders = 0;
    bool receiver_gone = false;
};
}  // namespace detail

enum class TrySendOutcome { sent, full, disconnected };

template <class T>
class BoundedSender;
template <class T>
class BoundedReceiver;
template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_channel(std::size_t slots);

template <class T>
class BoundedSender {
public:
    BoundedSender() = default;
    BoundedSender(const BoundedSender& other) : state_(other.state_) { attach(); }
    BoundedSender& operator=(const BoundedSender& other) {
        // Without this test a self-assignment would detach first and then copy its own emptied
        // pointer, losing the channel.
        if (this != &other) {
            detach();
            state_ = other.state_;
            attach();
        }
        return *this;
    }
    // The count travels with the pointer. The source is left empty, so its later detach returns
    // early and the total stays right without taking the lock.
    BoundedSender(BoundedSender&& other) noexcept : state_(std::move(other.state_)) {}
    BoundedSender& operator=(BoundedSender&& other) noexcept {
        if (this != &other) {
            detach();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~BoundedSender() { detach(); }

    explicit operator bool() const { return static_cast<bool>(state_); }

    // Offers `element` without waiting. On `full` and `disconnected` the
    // element is dropped.
    TrySendOutcome try_send(T element) {
        // True for a default-constructed or moved-from sender.
        if (!state_) return TrySendOutcome::disconnected;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->receiver_gone) return TrySendOutcome::disconnected;
            // With two slots and nothing received, the third send gets `full`; with zero slots
            // every send does while the receiver lives.
            if (state_->elements.size() >= state_->capacity) return TrySendOutcome::full;
            state_->elements.push_back(std::move(element));
        }
        // Notifying after the lock is released lets the woken receiver take the mutex at once.
        state_->arrived.notify_one();
        return TrySendOutcome::sent;
    }

private:
    template <class U>
    friend std::pair<BoundedSender<U>, BoundedReceiver<U>> bounded_channel(std::size_t slots);
    explicit BoundedSender(std::shared_ptr<detail::BoundedChannelState<T>> state) : state_(std::move(state)) {
        attach();
    }
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        {
            // The lock ends with this block, before the reset below, which may destroy the state
            // and the mutex in it.
            std::lock_guard lock(state_->mutex);
            --state_->senders;
        }
        // The last sender's departure must wake a waiting receiver, which would otherwise sleep on
        // until its deadline.
        state_->arrived.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::BoundedChannelState<T>> state_;
};

template <class T>
class BoundedReceiver {
public:
    // What a wait ended with.
    struct Received {
        // Starts as `timeout`, so a wait that finds neither an element nor a disconnect returns it
        // unchanged.
        enum class Kind { element, timeout, disconnected } kind = Kind::timeout;
        std::optional<T> element;
    };

    BoundedReceiver() = default;
    BoundedReceiver(BoundedReceiver&&) noexcept = default;
    BoundedReceiver& operator=(BoundedReceiver&& other) noexcept {
        if (this != &other) {
            // The old channel is closed before its pointer is replaced, so its senders get
            // `disconnected` from then on.
            gone();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    BoundedReceiver(const BoundedReceiver&) = delete;
    BoundedReceiver& operator=(const BoundedReceiver&) = delete;
    ~BoundedReceiver() { gone(); }

    // The oldest element, waiting for one until `deadline`; `disconnected`
    // once the channel is empty and every sending end has gone.
    Received receive_until(std::chrono::steady_clock::time_point deadline) {
        Received out;
        if (!state_) {
            out.kind = Received::Kind::disconnected;
            return out;
        }
        std::unique_lock lock(state_->mutex);
        // The condition is tested before any sleep and again after each wake, so a deadline
        // already past still yields an element that is queued, and a spurious wake is harmless.
        state_->arrived.wait_until(lock, deadline, [&] { return !state_->elements.empty() || state_->senders == 0; });
        // Elements are tested before the sender count so that nothing sent is lost: with two
        // queued and all senders gone, two calls give elements and the third gives `disconnected`.
        if (!state_->elements.empty()) {
            out.kind = Received::Kind::element;
            out.element.emplace(std::move(state_->elements.front()));
            state_->elements.pop_front();
        } else if (state_->senders == 0) {
            out.kind = Received::Kind::disconnected;
        }
        return out;
    }

    // Elements waiting now.
    std::size_t queued() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->elements.size();
    }

private:
    template <class U>
    friend std::pair<BoundedSender<U>, BoundedReceiver<U>> bounded_channel(std::size_t slots);
    explicit BoundedReceiver(std::shared_ptr<detail::BoundedChannelState<T>> state) : state_(std::move(state)) {}
    // Sets the flag and empties the queue under one lock, so no send can slip an element in
    // afterwards. Clearing here frees the elements even while senders keep the state alive. The
    // pointer itself is left for the caller to replace or destroy once the lock is released.
    void gone() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        state_->elements.clear();
    }

    std::shared_ptr<detail::BoundedChannelState<T>> state_;
};

// A channel with room for `slots` elements.
template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_channel(std::size_t slots) {
    auto state = std::make_shared<detail::BoundedChannelState<T>>(slots);
    // The first sender is counted as it is built, so a receive on the new channel waits instead of
    // reporting `disconnected`.
    return {BoundedSender<T>(state), BoundedReceiver<T>(state)};
}

}  // namespace pyrrox
