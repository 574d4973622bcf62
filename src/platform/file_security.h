// The security of files and folders in the Win32 calls' terms: a folder
// created with a security descriptor (CreateDirectoryW with security
// attributes), and the owner and DACL of a file or folder read and set by name
// (GetNamedSecurityInfoW / SetNamedSecurityInfoW on SE_FILE_OBJECT).
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/security_descriptor.h"
#include "vocabulary/result.h"

namespace pyrrox::platform {

// CreateDirectoryW(path, attributes carrying `descriptor`): the folder is made
// with that owner (the caller when it names none) and DACL. 183 when something
// of that name exists (a folder, a file or a link), 3 when its parent does not.
Result<void> create_directory_with_descriptor(const Path& path, const SecurityDescriptor& descriptor);

// GetNamedSecurityInfoW: the owner and the DACL (with its present and
// protected control bits) as `information` asks (kOwnerSecurityInformation,
// kDaclSecurityInformation). 2 when nothing has that name.
Result<SecurityDescriptorPtr> get_named_security_info(const Path& path, std::uint32_t information);

// SetNamedSecurityInfoW: replaces the owner and the DACL as `information`
// says, and sets or clears the DACL's protection. 2 when nothing has that name.
Result<void> set_named_security_info(const Path& path, std::uint32_t information, const Sid* owner, const Acl* dacl);

}  // namespace pyrrox::platform
