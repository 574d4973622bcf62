#include "platform/security.h"

#include "platform/process.h"
#include "platform/sim/machine_store.h"

namespace pyrrox::platform {

// A process is elevated when the machine's runas started it (or an elevated
// ancestor did): it then carries the machine's elevation secret.
Result<bool> check_administrators_membership() {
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

}  // namespace pyrrox::platform
