// The consented child of a window that is not elevated: started through the
// consent prompt as "--runtime-intent-consent=<SHA-256>
// --runtime-host-parent=<pid>:<creation time>", it proves the intent the
// window just wrote (consented_intent.h) and ends: exit 0 once the proof is
// written, 1 with nothing written for anything else.
#pragma once

#include <string>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::elevated_recovery {

// Whether the command line asks for this mode (any argument with its switch).
bool asks_intent_consent(const std::vector<std::string>& args);

// `args` the whole command line, the program path first: exactly the two
// switches, the parent a live process of this program.
Result<void> run_intent_consent_mode(const std::vector<std::string>& args);

}  // namespace pyrrox::elevated_recovery
