/*
 * Keeps session texts in the Windows credential store and turns its answers into the session
 * store's results. Read, write and delete build their target the same way, treat a missing entry
 * as an ordinary outcome where it can occur, and pass other failures through
 * `credential_store_failure`. `read_session_credential` adds the fallback from the current service
 * name to the former one.
 */
#include "services/account/session_store/credential_entries.h"

#include "platform/credentials.h"
#include "platform/win32_error.h"
#include "vocabulary/utf16.h"

namespace pyrrox::session_store {
namespace {

bool is_not_found(const Error& answer) { return answer.os_code == static_cast<int>(platform::kErrorNotFound); }

}  // namespace

std::string credential_target(std::string_view service, std::string_view entry) {
    // The entry comes first, then the service. A changed order or separator would make entries
    // already stored unreachable.
    return std::string(entry) + "." + std::string(service);
}

Error credential_store_failure(const Error& answer) {
    const std::string platform_failure = "Platform secure storage failure: ";
    switch (answer.os_code) {
        case 0: return fail(platform_failure + answer.message);
        case static_cast<int>(platform::kErrorNoSuchLogonSession):
            return fail("Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION");
        case static_cast<int>(platform::kErrorBadUsername): return fail(platform_failure + "Windows ERROR_BAD_USERNAME");
        case static_cast<int>(platform::kErrorInvalidFlags): return fail(platform_failure + "Windows ERROR_INVALID_FLAGS");
        case static_cast<int>(platform::kErrorInvalidParameter):
            return fail(platform_failure + "Windows ERROR_INVALID_PARAMETER");
        default:
            // Windows codes are unsigned, so an `os_code` of -1 is printed as 4294967295.
            return fail(platform_failure + "Windows error code " +
                        std::to_string(static_cast<std::uint32_t>(answer.os_code)));
    }
}

Result<std::optional<std::string>> read_credential_entry(std::string_view service, std::string_view entry) {
    auto credential = platform::cred_read(credential_target(service, entry), platform::kCredTypeGeneric);
    if (!credential) {
        // A missing entry is a success holding nullopt, which lets callers tell "nothing stored"
        // from a store that could not be read.
        if (is_not_found(credential.failure())) return std::optional<std::string>{};
        return credential_store_failure(credential.failure());
    }
    // Undecodable units become U+FFFD instead of failing here, so a damaged record shows up when
    // its text is parsed.
    return std::optional<std::string>{utf16::from_utf16le_bytes_lossy(credential->credential_blob)};
}

Result<void> write_credential_entry(std::string_view service, std::string_view entry, std::string_view text) {
    platform::Credential credential;
    credential.type = platform::kCredTypeGeneric;
    credential.target_name = credential_target(service, entry);
    credential.user_name = std::string(entry);
    credential.comment = "Pyrrox account session";
    credential.persist = platform::kCredPersistEnterprise;
    credential.credential_blob = utf16::to_utf16le_bytes(text, false);
    auto written = platform::cred_write(credential);
    if (!written) return credential_store_failure(written.failure());
    return success();
}

Result<std::optional<std::string>> read_session_credential(std::string_view entry) {
    auto current = read_credential_entry(kServiceName, entry);
    // Returns on a failure as well as on a found text. Only a definite "no such entry" leads to
    // the former name, so an unreadable current entry is never replaced by an older copy.
    if (!current || *current) return current;
    auto former = read_credential_entry(kFormerServiceName, entry);
    // A failure or a second "no such entry" is the final answer; past this line `**former` is a
    // text.
    if (!former || !*former) return former;
    // The copy is an optimisation for later reads; the text is good without it.
    (void)write_credential_entry(kServiceName, entry, **former);
    return former;
}

Result<void> write_session_credential(std::string_view text) {
    return write_credential_entry(kServiceName, kSessionEntry, text);
}

Result<void> delete_credential_entry(std::string_view service, std::string_view entry) {
    auto deleted = platform::cred_delete(credential_target(service, entry), platform::kCredTypeGeneric);
    // Since a missing entry is a success, a clear that stopped halfway can be repeated over
    // entries already deleted.
    if (!deleted && !is_not_found(deleted.failure())) return credential_store_failure(deleted.failure());
    return success();
}

}  // namespace pyrrox::session_store
