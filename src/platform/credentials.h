// The Credential Manager's credentials of the current user, in the terms of
// CredReadW, CredWriteW and CredDeleteW: a credential is found by its target
// name (compared without regard to ASCII case) and its type. Failures carry
// the Win32 code as `os_code`: ERROR_NOT_FOUND (1168) for a credential that
// does not exist, told apart from every other answer (1312 no logon session,
// 87 a parameter Windows refuses, 5 access denied, ...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vocabulary/result.h"

namespace pyrrox::platform {

inline constexpr std::uint32_t kCredTypeGeneric = 1;

inline constexpr std::uint32_t kCredPersistSession = 1;
inline constexpr std::uint32_t kCredPersistLocalMachine = 2;
inline constexpr std::uint32_t kCredPersistEnterprise = 3;

// CRED_MAX_CREDENTIAL_BLOB_SIZE: a larger secret is refused with 87.
inline constexpr std::size_t kCredMaxCredentialBlobSize = 5 * 512;
// CRED_MAX_GENERIC_TARGET_NAME_LENGTH, CRED_MAX_STRING_LENGTH (comment) and
// CRED_MAX_USERNAME_LENGTH, in UTF-16 units.
inline constexpr std::size_t kCredMaxGenericTargetNameLength = 32767;
inline constexpr std::size_t kCredMaxStringLength = 256;
inline constexpr std::size_t kCredMaxUserNameLength = 513;

inline constexpr std::uint32_t kErrorNoSuchLogonSession = 1312;
inline constexpr std::uint32_t kErrorBadUsername = 2202;
inline constexpr std::uint32_t kErrorInvalidFlags = 1004;

// CREDENTIALW without attributes. Texts are UTF-8 here; the blob is the secret's
// bytes exactly (callers choose its encoding).
struct Credential {
    std::uint32_t type = kCredTypeGeneric;
    std::string target_name;
    std::string comment;
    std::uint64_t last_written = 0;  // file-time count; set by the write, ignored when given
    std::string credential_blob;
    std::uint32_t persist = kCredPersistEnterprise;
    std::string target_alias;
    std::string user_name;
};

// CredReadW: the credential, or 1168 when none has that target name and type.
Result<Credential> cred_read(std::string_view target_name, std::uint32_t type);
// CredWriteW: creates the credential or replaces the one of the same target
// name and type, all its members.
Result<void> cred_write(const Credential& credential);
// CredDeleteW: 1168 when there is none.
Result<void> cred_delete(std::string_view target_name, std::uint32_t type);

}  // namespace pyrrox::platform
