/*
 * Holds the process's consent callback and carries out the proving step for one intent. A thread
 * gets the callback only while it has an open scope, so the same write asks on one thread and
 * stays silent on another. The proving step reads the intent once, checks those bytes against the
 * digest, the format and the proven revision, and writes the proof last, so an earlier refusal
 * leaves the proof untouched.
 */
#include "services/state/runtime_state_store/consented_intent.h"

#include <mutex>

#include "foundation/record_file.h"
#include "foundation/sha256.h"
#include "services/state/runtime_state_store/proven_state.h"

namespace pyrrox::runtime_state_store {
namespace {

std::mutex consent_mutex;
IntentConsent installed_consent;
// A count rather than a flag, so that when scopes nest, the end of the inner one (2 to 1) leaves
// consent on for the outer.
thread_local int consented_scopes = 0;

}  // namespace

void set_intent_consent(IntentConsent consent) {
    std::lock_guard lock(consent_mutex);
    installed_consent = std::move(consent);
}

ConsentedChanges::ConsentedChanges() { ++consented_scopes; }
ConsentedChanges::~ConsentedChanges() { --consented_scopes; }

IntentConsent intent_consent() {
    if (consented_scopes == 0) return {};
    std::lock_guard lock(consent_mutex);
    // Gives a copy, so the caller runs the callback after the mutex is released and a later
    // replacement does not affect it.
    return installed_consent;
}

bool is_intent_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

Result<runtime_state::RuntimeIntentV2> adopt_consented_intent(const RuntimeStatePaths& paths, std::string_view digest) {
    if (!is_intent_digest(digest)) return fail("runtime intent consent names no SHA-256");
    if (!process_proves_runtime_state()) return fail("runtime intent consent requires an elevated process");
    auto read = record_file::read_file_capped(paths.intent, kRuntimeIntentCap);
    if (!read) return fail("runtime intent consent could not read the intent: " + read.error());
    if (!*read) return fail("runtime intent consent found no intent");
    const std::string& bytes = **read;
    // The buffer hashed here is the one parsed and written below; a change to the file after the
    // read cannot reach the proof.
    if (sha256_hex(bytes) != digest) return fail("runtime intent changed before its consent");
    auto intent = runtime_state::RuntimeIntentV2::deserialize(bytes);
    if (!intent || !proven_file_usable(ProvenFile::Intent, bytes)) {
        return fail("runtime intent consent found no usable intent");
    }
    // A consent proves one change on top of what the client last proved:
    // never an intent at or below that revision, which would take the
    // connection back.
    auto proven = read_proven_copy(ProvenFile::Intent);
    if (!proven) return fail("runtime intent consent could not read the proof: " + proven.error());
    if (*proven) {
        auto current = runtime_state::RuntimeIntentV2::deserialize(**proven);
        // With revision 7 proven, an intent at 7 or 6 is refused and 8 passes.
        if (current && current->revision >= intent->revision) {
            return fail("runtime intent consent refused revision " + std::to_string(intent->revision) +
                        " at or below the proven " + std::to_string(current->revision));
        }
    }
    if (auto written = write_proven_copy(ProvenFile::Intent, bytes); !written) return written.failure();
    return std::move(intent).value();
}

}  // namespace pyrrox::runtime_state_store
