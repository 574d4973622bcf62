// The simulated object manager's table of named objects (kept under the
// machine's objects/ folder), and what pyrrox-sim and tests may do with it.
#pragma once

#include <string>
#include <string_view>

#include "vocabulary/result.h"
#include "platform/named_mutex.h"

namespace pyrrox::platform::sim {

// Creates a named mutex as if another account had: its owner is `owner_sid`.
Result<void> create_named_object_as(const std::string& name, const std::string& owner_sid,
                                    const std::string& security_descriptor);

// Whether an SDDL descriptor's access list grants the account any access.
bool descriptor_admits(const std::string& security_descriptor, const std::string& sid);

// The security descriptor (SDDL) an object keeps, read and replaced under the
// object table's lock.
Result<std::string> named_object_descriptor(const std::string& name);
Result<void> set_named_object_descriptor(const std::string& name, const std::string& security_descriptor);

// A file that belongs beside the named object `name` (the object's file name
// with `extension`), in the machine's objects/ folder.
std::string named_object_companion_path(const std::string& name, std::string_view extension);

// The machine-wide name of an object a process names "<alias>\<name>" through
// a private namespace it opened under that alias; other names stay as they are.
std::string resolve_namespace_alias(const std::string& name);

}  // namespace pyrrox::platform::sim
