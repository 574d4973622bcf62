// The security of files and folders in the Win32 calls' terms: a folder
// created with a security descriptor (CreateDirectoryW with security
// attributes), and the owner and DACL of a file or folder read and set by name
// (GetNamedSecurityInfoW / SetNamedSecurityInfoW on SE_FILE_OBJECT) or through
// a handle on the entry itself (GetSecurityInfo / SetSecurityInfo).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/security_descriptor.h"
#include "vocabulary/result.h"

namespace pyrrox::platform {

// CreateDirectoryW(path, attributes carrying `descriptor`): the folder is made
// with that owner (the caller when it names none) and DACL. 183 when something
// of that name exists (a folder, a file or a link), 3 when its parent does not.
Result<void> create_directory_with_descriptor(const Path& path, const SecurityDescriptor& descriptor);
// CreateDirectoryW(path, NULL): one folder, made only when the name is free,
// with the security its parent hands down. 183 when something of that name
// exists (a folder, a file or a link), 3 when its parent does not.
Result<void> create_new_directory(const Path& path);

// GetNamedSecurityInfoW: the owner and the DACL (with its present and
// protected control bits) as `information` asks (kOwnerSecurityInformation,
// kDaclSecurityInformation). 2 when nothing has that name.
Result<SecurityDescriptorPtr> get_named_security_info(const Path& path, std::uint32_t information);

// SetNamedSecurityInfoW: replaces the owner and the DACL as `information`
// says, and sets or clears the DACL's protection. 2 when nothing has that name.
Result<void> set_named_security_info(const Path& path, std::uint32_t information, const Sid* owner, const Acl* dacl);

// The text the Windows calls name `path` by ("C:\Users\..."); a path that is
// already Windows text on Windows.
std::string windows_path_text(const Path& path);
// The path a Windows text names ("C:\...", "\\?\C:\..."); fails for
// a relative text or one on no drive of this machine.
Result<Path> path_from_windows_text(std::string_view windows_path);

// CreateFileW(path, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES, sharing
// read and write but not delete, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS |
// FILE_FLAG_OPEN_REPARSE_POINT): the entry itself, a folder too, and a link
// opened as the link, never followed. 2 or 3 when nothing has that name.
Result<File> open_entry_for_security(std::string_view windows_path);

// GetFileInformationByHandle's attributes of the entry the handle holds
// (FILE_ATTRIBUTE_REPARSE_POINT for a link, FILE_ATTRIBUTE_DIRECTORY, ...).
Result<std::uint32_t> file_attributes_by_handle(const File& file);

// BY_HANDLE_FILE_INFORMATION as far as it is used: the attributes (of a link
// itself when the handle holds one), the volume serial number and the 64-bit
// file index (high half shifted left by 32, or-ed with the low half).
struct ByHandleFileInformation {
    std::uint32_t attributes = 0;
    std::uint32_t volume_serial = 0;
    std::uint64_t file_index = 0;
    std::uint64_t size = 0;
};
// GetFileInformationByHandle (faultable as such).
Result<ByHandleFileInformation> file_information_by_handle(const File& file);

// GetSecurityInfo(handle, SE_FILE_OBJECT): the owner and the DACL (with its
// present and protected control bits) as `information` asks. Can hand back null.
Result<SecurityDescriptorPtr> get_file_security_info(const File& file, std::uint32_t information);
// SetSecurityInfo(handle, SE_FILE_OBJECT): replaces the owner and the DACL as
// `information` says, and sets or clears the DACL's protection.
Result<void> set_file_security_info(const File& file, std::uint32_t information, const Sid* owner, const Acl* dacl);

}  // namespace pyrrox::platform
