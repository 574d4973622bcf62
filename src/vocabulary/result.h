// Result<T>: a value or a failure text. Expected failures travel as values;
// exceptions are kept for programming faults.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace pyrrox {

// A failure: the text the caller sees, and for operating-system failures the
// native error code (0 when the failure did not come from the system).
struct Error {
    std::string message;
    int os_code = 0;
};

inline Error fail(std::string message, int os_code = 0) { return Error{std::move(message), os_code}; }

// E is the failure type: Error unless a layer needs a richer one.
template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& failure() const& { return std::get<1>(state_); }
    E&& failure() && { return std::get<1>(std::move(state_)); }
    const std::string& error() const { return failure().message; }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }

    const E& failure() const& { return *error_; }
    E&& failure() && { return std::move(*error_); }
    const std::string& error() const { return error_->message; }

private:
    std::optional<E> error_;
};

inline Result<void> success() { return {}; }

}  // namespace pyrrox
