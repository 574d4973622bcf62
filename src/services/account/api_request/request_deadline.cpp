#include "services/account/api_request/request_deadline.h"

namespace pyrrox::api_request {

std::string request_deadline_text(std::string_view name) {
    return "native-request-deadline: " + std::string(name) + " exceeded " + std::to_string(kRequestBudget.count()) +
           "ms total deadline";
}

std::string poisoned_lock_text(std::string_view name) {
    return "failed to lock " + std::string(name) + ": mutex poisoned";
}

std::chrono::nanoseconds RequestDeadline::elapsed() const {
    const auto now = clock_->steady_now();
    if (now <= start_) return std::chrono::nanoseconds::zero();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_);
}

std::chrono::nanoseconds RequestDeadline::remaining() const {
    const auto spent = elapsed();
    const std::chrono::nanoseconds budget = kRequestBudget;
    return spent >= budget ? std::chrono::nanoseconds::zero() : budget - spent;
}

Result<void> RequestDeadline::check(std::string_view name) const {
    if (expired()) return fail(request_deadline_text(name));
    return success();
}

}  // namespace pyrrox::api_request
