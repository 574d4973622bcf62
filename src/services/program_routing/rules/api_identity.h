// The proven identity of a kernel instance: when the owner tables cannot say
// whose socket answers on the control-API port, a proof through the control
// API itself stores the key of the journal whose kernel it proved. The cache
// holds one key with the monotonic instant it was stored; the key is only
// good for a journal that yields the very same key, and only for a moment.
// Its lock is only ever tried: a busy or broken cache stores nothing and
// proves nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "services/program_routing/rules/journal.h"

namespace pyrrox::program_routing {

// What names one kernel instance of one publication.
struct ApiIdentityKey {
    std::string instance;
    std::uint64_t context_revision = 0;
    std::uint16_t api_port = 0;
    std::uint32_t core_pid = 0;
    std::string core_creation_time;
    std::string core_image_hash;
    std::string core_binary_hash;
    std::string launch_config_digest;

    bool operator==(const ApiIdentityKey&) const = default;
};

// The name of the marker outbound a kernel instance's configuration carries:
// "program_instance_" and the 32 lowercase hex digits of `instance` (a UUID in
// any of its text forms); nothing when it is not one. The kernel configuration
// writes it and the identity proof looks for it in the kernel's `/proxies`.
std::optional<std::string> program_instance_marker(std::string_view instance);

// The journal's key; nothing when it has no `core` receipt.
std::optional<ApiIdentityKey> api_identity_key(const Journal& journal);

// Replaces the cached key with `key`, stored now on `clock`'s monotonic time.
// False, storing nothing, when the cache's lock is busy or broken.
bool store_api_identity_key(const ApiIdentityKey& key, const Clock& clock = system_clock());

// True only when the cache holds the journal's key, equal in every field, and
// the whole seconds since it was stored are at most 2 and below
// `max_age_seconds`.
bool is_api_identity_evidence_fresh(const Journal& journal, std::uint64_t max_age_seconds,
                                    const Clock& clock = system_clock());

}  // namespace pyrrox::program_routing
