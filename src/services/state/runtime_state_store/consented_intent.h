// A window that is not elevated changes the connection through the person's
// consent. It cannot write the proof beside the intent (see proven_state.h),
// so each intent it writes is proven by a child it starts through the
// consent prompt: the child, elevated, finds the intent file holding exactly
// the bytes whose SHA-256 the window handed it and writes their proof. The
// person's answer to the prompt is what proves the change; a declined prompt
// puts the file back as it was.
//
// The window holds the state's locks while the child runs, so no elevated
// load can meet the file before its proof: the child itself takes no lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "runtime_state/intent_snapshot.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_state_store {

// Asks the person to prove the intent whose bytes were just written; a
// failure keeps the system's code (1223 for a declined prompt).
using IntentConsent = std::function<Result<void>(std::string_view intent_bytes)>;

// Installed by a window that is not elevated. An empty one asks nothing.
void set_intent_consent(IntentConsent consent);

// While one lives on a thread, the intent changes that thread writes (not a
// load's repair) ask the installed consent: the person's own presses, whose
// change a running host is to follow. What the window writes on its own (a
// clean-up after a host that ended) asks nothing: the elevated side puts
// its own back over it, and a retried write never asks again and again.
class ConsentedChanges {
public:
    ConsentedChanges();
    ~ConsentedChanges();
    ConsentedChanges(const ConsentedChanges&) = delete;
    ConsentedChanges& operator=(const ConsentedChanges&) = delete;
};

// The consent this thread's intent changes ask now; empty when none.
IntentConsent intent_consent();

// The switch of the consented child, followed by the intent's SHA-256 in
// lowercase hexadecimal.
inline constexpr std::string_view kIntentConsentSwitch = "--runtime-intent-consent=";

// Whether `text` is a SHA-256 in the form the window hands over.
bool is_intent_digest(std::string_view text);

// The child's part, in an elevated process: the intent file holds the bytes
// of `digest`, a usable intent whose revision is above the proven one's;
// then their proof is written and the intent given. Anything else is
// refused, nothing written.
Result<runtime_state::RuntimeIntentV2> adopt_consented_intent(const RuntimeStatePaths& paths, std::string_view digest);

}  // namespace pyrrox::runtime_state_store
