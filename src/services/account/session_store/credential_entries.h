// The session's generic credentials: addressed by a service name and an entry
// name (target "<entry>.<service>", user name the entry, persistence
// enterprise, the record's text as UTF-16LE), and the failure texts of the
// credential store as every session operation passes them on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vocabulary/result.h"

namespace pyrrox::session_store {

// The only service name written, and the former product line's (read for
// migration, then deleted).
inline constexpr std::string_view kServiceName = "pyrrox-desktop";
inline constexpr std::string_view kFormerServiceName = "zarodeduv-desktop";
// The current entry, and the entry of earlier versions (read once, never written).
inline constexpr std::string_view kSessionEntry = "native-session-v1";
inline constexpr std::string_view kLegacySessionEntry = "auth-state";

// "native-session-v1.pyrrox-desktop".
std::string credential_target(std::string_view service, std::string_view entry);

// The failure text of a credential store answer other than "not found":
// "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"
// for 1312, "Platform secure storage failure: Windows ERROR_BAD_USERNAME",
// "... Windows ERROR_INVALID_FLAGS", "... Windows ERROR_INVALID_PARAMETER" for
// 2202, 1004 and 87, "Platform secure storage failure: Windows error code N"
// for any other code. A failure that carries no Windows code keeps its text
// after "Platform secure storage failure: ".
Error credential_store_failure(const Error& answer);

// The secret of one entry under a service as text (UTF-16LE read with U+FFFD
// for what does not decode); nothing when there is no such entry.
Result<std::optional<std::string>> read_credential_entry(std::string_view service, std::string_view entry);
// Creates or replaces one entry.
Result<void> write_credential_entry(std::string_view service, std::string_view entry, std::string_view text);

// One entry's text: the current service name first; found only under the
// former one, it is copied to the current one (a failed copy is ignored) and
// returned, and the former entry stays for the next commit or sign-out.
Result<std::optional<std::string>> read_session_credential(std::string_view entry);
// The "native-session-v1" entry of "pyrrox-desktop", created or replaced.
Result<void> write_session_credential(std::string_view text);
// Deletes one entry; an entry that does not exist counts as deleted.
Result<void> delete_credential_entry(std::string_view service, std::string_view entry);

}  // namespace pyrrox::session_store
