// Named mutexes of the object manager: created or opened by name with a
// security descriptor, waited for with a time limit, and abandoned (not lost)
// when a holder ends without releasing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vocabulary/result.h"

namespace pyrrox::platform {

// What the object manager keeps of a named object.
struct NamedObjectInfo {
    std::string name;
    std::string owner_sid;            // the account that created it
    std::string security_descriptor;  // SDDL, as given at creation
};

enum class WaitOutcome { Acquired, Abandoned, TimedOut };

class NamedMutex {
public:
    NamedMutex(NamedMutex&&) noexcept;
    NamedMutex& operator=(NamedMutex&&) noexcept;
    ~NamedMutex();  // releases an owned mutex and closes the handle

    // Whether the object existed before this handle was opened (ERROR_ALREADY_EXISTS).
    bool already_existed() const;
    const NamedObjectInfo& info() const;

    // WaitForSingleObject. A failure carries the system's error.
    Result<WaitOutcome> wait(std::uint32_t timeout_ms);
    // ReleaseMutex.
    Result<void> release();

    struct State;

private:
    explicit NamedMutex(std::unique_ptr<State> state);
    friend Result<NamedMutex> create_mutex(const std::string&, const std::string&);
    std::unique_ptr<State> state_;
};

// CreateMutexW(security descriptor, not initially owned, name): creates the
// object for the current user, or opens the existing one (access denied when
// its descriptor does not admit the current user).
Result<NamedMutex> create_mutex(const std::string& name, const std::string& security_descriptor);

// How a wait on a mutex another holder keeps lets its time pass: by default
// the machine's own time. A test installs its fake clock's sleep, so that a
// wait of 30 s on a held mutex ends as soon as 30 s of that clock have passed.
// Nothing resets it; an empty function brings back the machine's time.
void set_mutex_wait_pacer(std::function<void(std::chrono::milliseconds)> pacer);

// The named object, when one exists.
Result<std::optional<NamedObjectInfo>> query_named_object(const std::string& name);

}  // namespace pyrrox::platform
