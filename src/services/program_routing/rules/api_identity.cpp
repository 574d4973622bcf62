/*
 * Derives the key of one kernel instance from a journal, keeps the last proven key in a single
 * process-wide slot, and tells whether a journal still matches it. Storing and checking share that
 * slot and give up at once when its lock cannot be taken. A check rebuilds the key from the
 * journal it is given, so a proof stored for another pid, port or configuration does not carry
 * over.
 */
#include "services/program_routing/rules/api_identity.h"

#include <chrono>

#include "foundation/guarded_value.h"
#include "vocabulary/uuid.h"

namespace pyrrox::program_routing {
namespace {

struct StoredIdentity {
    ApiIdentityKey key;
    std::chrono::steady_clock::time_point stored_at;
};

// Empty until the first proof is stored: nothing is fresh before that.
GuardedValue<std::optional<StoredIdentity>>& identity_cache() {
    static GuardedValue<std::optional<StoredIdentity>> cache;
    return cache;
}

}  // namespace

std::optional<std::string> program_instance_marker(std::string_view instance) {
    auto id = uuid::parse_uuid(instance);
    if (!id) return std::nullopt;
    return "program_instance_" + uuid::to_simple_text(*id);
}

std::optional<ApiIdentityKey> api_identity_key(const Journal& journal) {
    if (!journal.core) return std::nullopt;
    const auto& core = *journal.core;
    return ApiIdentityKey{journal.instance,          journal.context_revision, journal.api_port,
                          core.core_pid,             core.core_creation_time,  core.core_image_hash,
                          core.core_binary_hash,     core.launch_config_digest};
}

bool store_api_identity_key(const ApiIdentityKey& key, const Clock& clock) {
    auto cache = identity_cache().try_lock();
    if (!cache) return false;
    **cache = StoredIdentity{key, clock.steady_now()};
    return true;
}

bool is_api_identity_evidence_fresh(const Journal& journal, std::uint64_t max_age_seconds, const Clock& clock) {
    auto key = api_identity_key(journal);
    if (!key) return false;
    auto cache = identity_cache().try_lock();
    // A lock not obtained, a slot still empty and a key of another instance all give the same
    // answer: no evidence.
    if (!cache || !**cache || (**cache)->key != *key) return false;
    const auto elapsed = clock.steady_now() - (**cache)->stored_at;
    // A negative age would become a huge number in the unsigned cast below, so it is refused
    // first.
    if (elapsed < std::chrono::steady_clock::duration::zero()) return false;
    // Fractions are cut off: 2.9 seconds count as 2 and pass a limit of 3, while 3.0 seconds fail.
    // A limit of 0 refuses even a key stored this instant.
    const auto whole_seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    return whole_seconds <= 2 && whole_seconds < max_age_seconds;
}

}  // namespace pyrrox::program_routing
