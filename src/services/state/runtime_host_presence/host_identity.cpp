#include "services/state/runtime_host_presence/host_identity.h"

#include "platform/security.h"

namespace pyrrox::runtime_host_presence {

Result<std::string> current_user_sid_string() {
    // Each step fails with its own fixed text; the failing call's error, when
    // it gave one, stays with the failure as its code.
    auto token = platform::open_process_token(platform::kTokenQuery);
    if (!token) return fail("OpenProcessToken failed for runtime host mutex", token.failure().os_code);
    auto size = platform::get_token_user_size(*token);
    if (!size) return fail("GetTokenInformation size failed for runtime host mutex", size.failure().os_code);
    if (*size == 0) return fail("GetTokenInformation size failed for runtime host mutex");
    // The buffer is padded to a multiple of 8 bytes, so the SID inside it is aligned.
    std::uint32_t padded = (*size + 7) / 8 * 8;
    auto user = platform::get_token_user(*token, padded);
    if (!user) return fail("GetTokenInformation failed for runtime host mutex", user.failure().os_code);
    auto text = platform::convert_sid_to_string_sid(*user);
    if (!text) return fail("ConvertSidToStringSidW failed for runtime host mutex", text.failure().os_code);
    if (text->empty()) return fail("ConvertSidToStringSidW failed for runtime host mutex");
    return std::move(text).value();
}

Result<bool> is_running_as_admin() { return platform::check_administrators_membership(); }

}  // namespace pyrrox::runtime_host_presence
