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

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& failure() const { return std::get<1>(state_); }
    const std::string& error() const { return failure().message; }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }

    const Error& failure() const { return *error_; }
    const std::string& error() const { return error_->message; }

private:
    std::optional<Error> error_;
};

inline Result<void> success() { return {}; }

}  // namespace pyrrox
