// A channel that carries at most one answer from one thread to another. The
// sending end gives its answer once (a send to a receiver that has gone away is
// dropped); the receiving end waits for it, until an instant or without limit,
// and can be handed on while the answer is still on its way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace pyrrox {

namespace detail {
template <class T>
struct OneAnswerSlot {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<T> answer;
    bool closed = false;  // sent, or the sending end went away without sending
    bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class AnswerSender;
template <class T>
class AnswerReceiver;
template <class T>
std::pair<AnswerSender<T>, AnswerReceiver<T>> one_answer_channel();

template <class T>
class AnswerSender {
public:
    AnswerSender() = default;
    AnswerSender(AnswerSender&&) noexcept = default;
    AnswerSender& operator=(AnswerSender&& other) noexcept {
        if (this != &other) {
            close();
            slot_ = std::move(other.slot_);
        }
        return *this;
    }
    AnswerSender(const AnswerSender&) = delete;
    AnswerSender& operator=(const AnswerSender&) = delete;
    ~AnswerSender() { close(); }

    // True when the answer was handed over; false when it was given before or
    // when the receiving end has gone (the answer is dropped then).
    bool send(T answer) {
        if (!slot_) return false;
        std::lock_guard lock(slot_->mutex);
        if (slot_->closed || slot_->receiver_gone) return false;
        slot_->closed = true;
        slot_->answer.emplace(std::move(answer));
        slot_->arrived.notify_all();
        return true;
    }

private:
    template <class U>
    friend std::pair<AnswerSender<U>, AnswerReceiver<U>> one_answer_channel();
    void close() {
        if (!slot_) return;
        std::lock_guard lock(slot_->mutex);
        slot_->closed = true;
        slot_->arrived.notify_all();
    }
    explicit AnswerSender(std::shared_ptr<detail::OneAnswerSlot<T>> slot) : slot_(std::move(slot)) {}
    std::shared_ptr<detail::OneAnswerSlot<T>> slot_;
};

template <class T>
class AnswerReceiver {
public:
    AnswerReceiver() = default;
    AnswerReceiver(AnswerReceiver&&) noexcept = default;
    AnswerReceiver& operator=(AnswerReceiver&& other) noexcept {
        if (this != &other) {
            gone();
            slot_ = std::move(other.slot_);
        }
        return *this;
    }
    AnswerReceiver(const AnswerReceiver&) = delete;
    AnswerReceiver& operator=(const AnswerReceiver&) = delete;
    ~AnswerReceiver() { gone(); }

    // Takes the answer when it is there, waiting for it until `deadline`;
    // nothing when it has not come by then, was taken before, or the sending
    // end went away without one.
    std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
        if (!slot_) return std::nullopt;
        std::unique_lock lock(slot_->mutex);
        slot_->arrived.wait_until(lock, deadline, [&] { return slot_->answer.has_value() || slot_->closed; });
        return take(lock);
    }
    std::optional<T> try_receive() { return receive_until(std::chrono::steady_clock::time_point::min()); }
    // Whether the sending end is done: it answered, or went away without one.
    // After a try_receive that found nothing, true means no answer will come.
    bool closed() const {
        if (!slot_) return true;
        std::lock_guard lock(slot_->mutex);
        return slot_->closed;
    }
    // Waits as long as it takes; nothing when the answer was taken before or
    // the sending end went away without one.
    std::optional<T> receive() {
        if (!slot_) return std::nullopt;
        std::unique_lock lock(slot_->mutex);
        slot_->arrived.wait(lock, [&] { return slot_->answer.has_value() || slot_->closed; });
        return take(lock);
    }

private:
    template <class U>
    friend std::pair<AnswerSender<U>, AnswerReceiver<U>> one_answer_channel();
    explicit AnswerReceiver(std::shared_ptr<detail::OneAnswerSlot<T>> slot) : slot_(std::move(slot)) {}

    std::optional<T> take(std::unique_lock<std::mutex>&) {
        std::optional<T> answer = std::move(slot_->answer);
        slot_->answer.reset();
        return answer;
    }
    void gone() {
        if (!slot_) return;
        std::lock_guard lock(slot_->mutex);
        slot_->receiver_gone = true;
    }

    std::shared_ptr<detail::OneAnswerSlot<T>> slot_;
};

template <class T>
std::pair<AnswerSender<T>, AnswerReceiver<T>> one_answer_channel() {
    auto slot = std::make_shared<detail::OneAnswerSlot<T>>();
    return {AnswerSender<T>(slot), AnswerReceiver<T>(slot)};
}

}  // namespace pyrrox
