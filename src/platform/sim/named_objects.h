// The simulated object manager's table of named objects (kept under the
// machine's objects/ folder), and what pyrrox-sim and tests may do with it.
#pragma once

#include <string>

#include "vocabulary/result.h"
#include "platform/named_mutex.h"

namespace pyrrox::platform::sim {

// Creates a named mutex as if another account had: its owner is `owner_sid`.
Result<void> create_named_object_as(const std::string& name, const std::string& owner_sid,
                                    const std::string& security_descriptor);

// Whether an SDDL descriptor's access list grants the account any access.
bool descriptor_admits(const std::string& security_descriptor, const std::string& sid);

}  // namespace pyrrox::platform::sim
