// The failure of a role or service that this build does not have yet. It says
// so on standard error (the role's own channel) and fails; it never pretends.
#pragma once

#include <cstdio>
#include <string>

#include "vocabulary/result.h"

namespace pyrrox {

inline Error not_built(const std::string& what) {
    std::string message = what + " is not available in this build";
    std::fprintf(stderr, "pyrrox: %s\n", message.c_str());
    return fail(message);
}

}  // namespace pyrrox
