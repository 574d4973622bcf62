// Result<T>: a value or a failure. Expected failures travel as values;
// exceptions are kept for programming faults.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "vocabulary/error_code.h"

namespace pyrrox {

// A failure: the exact text users and files see; for operating-system
// failures the native error number (0 when the failure did not come from the
// system); and the code that callers decide on (see error_code.h). Code that
// branches on a failure reads `code` or `os_code`, never `message`.
struct Error {
    std::string message;
    int os_code = 0;
    ErrorCode code;
};

inline Error fail(std::string message, int os_code = 0) { return Error{std::move(message), os_code, {}}; }
inline Error fail(ErrorCode code, std::string message, int os_code = 0) {
    return Error{std::move(message), os_code, code};
}
// A failure whose text is its reason, as most reasons are reported.
inline Error fail_code(ErrorCode code) { return Error{std::string(code.name()), 0, code}; }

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
    const ErrorCode& code() const { return failure().code; }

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
    const ErrorCode& code() const { return error_->code; }

private:
    std::optional<E> error_;
};

inline Result<void> success() { return {}; }

}  // namespace pyrrox
