// Tokens and group membership of the current process.
#pragma once

#include <cstdint>
#include <string>

#include "platform/security_descriptor.h"
#include "vocabulary/result.h"

namespace pyrrox::platform {

// Whether the process token is an enabled member of the built-in Administrators
// group (so: the process runs elevated). Failure texts are the Windows call that
// failed: "AllocateAndInitializeSid failed" or "CheckTokenMembership failed".
Result<bool> check_administrators_membership();

// The string form ("S-1-5-21-...") of the SID of the process token's user. The
// failure names the call that failed: "OpenProcessToken: <system text>".
Result<std::string> current_user_sid_string();

inline constexpr std::uint32_t kTokenQuery = 0x0008;

// The current process's access token (OpenProcessToken); closed with its end.
struct AccessToken {
    Sid user;
};
Result<AccessToken> open_process_token(std::uint32_t desired_access);
// GetTokenInformation(TokenUser) with no buffer: the size the information
// needs (a TOKEN_USER and its SID), 0 when the call names none. The query
// always fails with 122 when it names the size; any other error is the
// failure.
Result<std::uint32_t> get_token_user_size(const AccessToken& token);
// GetTokenInformation(TokenUser) into a buffer of `buffer_size` bytes: the
// token user's SID; 122 when the buffer is too small.
Result<Sid> get_token_user(const AccessToken& token, std::uint32_t buffer_size);

}  // namespace pyrrox::platform
