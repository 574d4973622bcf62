#include "services/runtime_host_presence/host_identity.h"

#include "platform/security.h"

namespace pyrrox::runtime_host_presence {

Result<std::string> current_user_sid_string() {
    auto token = platform::open_process_token(platform::kTokenQuery);
    if (!token) return fail("OpenProcessToken failed for runtime host mutex");
    std::uint32_t size = platform::get_token_user_size(*token);
    if (size == 0) return fail("GetTokenInformation size failed for runtime host mutex");
    // The buffer is padded to a multiple of 8 bytes, so the SID inside it is aligned.
    std::uint32_t padded = (size + 7) / 8 * 8;
    auto user = platform::get_token_user(*token, padded);
    if (!user) return fail("GetTokenInformation failed for runtime host mutex");
    auto text = platform::convert_sid_to_string_sid(*user);
    if (!text || text->empty()) return fail("ConvertSidToStringSidW failed for runtime host mutex");
    return std::move(text).value();
}

Result<bool> is_running_as_admin() { return platform::check_administrators_membership(); }

}  // namespace pyrrox::runtime_host_presence
