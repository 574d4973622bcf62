#include "platform/security.h"

#include "platform/process.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "platform/win32_error.h"

namespace pyrrox::platform {

// A process is elevated when the machine's runas started it (or an elevated
// ancestor did): it then carries the machine's elevation secret.
Result<bool> check_administrators_membership() {
    if (!sim::enter_plain_call("AllocateAndInitializeSid")) return fail("AllocateAndInitializeSid failed");
    if (!sim::enter_plain_call("CheckTokenMembership")) return fail("CheckTokenMembership failed");
    auto machine = sim::read_store("machine");
    if (!machine) return fail("CheckTokenMembership failed");
    auto mark = environment_variable(sim::kElevationVariable);
    bool elevated = mark && !mark->empty() && *mark == machine->value("elevationSecret", "");
    return elevated && machine->value("administratorsMember", false);
}

Result<std::string> current_user_sid_string() {
    auto machine = sim::read_store("machine");
    if (!machine) return fail("OpenProcessToken: " + machine.error());
    std::string sid = machine->value("userSid", "");
    if (sid.empty()) return fail("ConvertSidToStringSidW: the machine has no user SID");
    return sid;
}

namespace {

// A TOKEN_USER on 64-bit Windows: SID_AND_ATTRIBUTES (a pointer and a 32-bit
// attribute word, padded to 16 bytes), followed by the SID itself.
std::uint32_t token_user_bytes(const Sid& sid) {
    return 16 + 8 + 4 * static_cast<std::uint32_t>(sid.sub_authorities.size());
}

}  // namespace

Result<AccessToken> open_process_token(std::uint32_t) {
    auto passage = sim::enter_plain_call("OpenProcessToken");
    if (!passage) return passage.failure();
    auto machine = sim::read_store("machine");
    if (!machine) return machine.failure();
    auto sid = parse_security_descriptor("O:" + machine->value("userSid", ""));
    if (!sid || !sid->owner) return win32_error(1337);
    return AccessToken{*sid->owner};
}

Result<std::uint32_t> get_token_user_size(const AccessToken& token) {
    // The size query always "fails" with 122 and names the size; a fault's no-table names none.
    auto passage = sim::enter_call("GetTokenInformation", "size");
    if (!passage) return passage.failure();
    if (passage->is(sim::FaultKind::Fail)) return passage->failure();
    if (passage->is(sim::FaultKind::NoTable)) return std::uint32_t{0};
    return token_user_bytes(token.user);
}

Result<Sid> get_token_user(const AccessToken& token, std::uint32_t buffer_size) {
    auto passage = sim::enter_plain_call("GetTokenInformation", "data");
    if (!passage) return passage.failure();
    if (buffer_size < token_user_bytes(token.user)) return win32_error(kErrorInsufficientBuffer);
    return token.user;
}

}  // namespace pyrrox::platform
