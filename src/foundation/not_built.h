// The failure of a role or service that this build does not have yet. It says
// so on standard error (the role's own channel) and fails; it never pretends.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "vocabulary/result.h"

namespace pyrrox {

inline constexpr std::string_view kNotAvailableInThisBuild = " is not available in this build";

// Whether a reason is the "<name> is not available in this build" of a part
// (a service, an endpoint) this build does not have: no failure of anything.
inline bool says_not_available_in_this_build(std::string_view reason) {
    return reason.ends_with(kNotAvailableInThisBuild);
}

inline Error not_built(const std::string& what) {
    std::string message = what + std::string(kNotAvailableInThisBuild);
    std::fprintf(stderr, "pyrrox: %s\n", message.c_str());
    return fail(message);
}

}  // namespace pyrrox
