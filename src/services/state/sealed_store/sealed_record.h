// Sealed records: state kept on disk in a form only the same user on the same
// machine reads back (DPAPI in the user's scope, plus a digest of the machine's
// device id). The one sealed record is the active-node context: the node the
// runtime works with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/atomic_file.h"
#include "foundation/json/record.h"
#include "vocabulary/result.h"
#include "runtime_state/proxy_node.h"

namespace pyrrox::sealed_store {

inline constexpr std::string_view kActiveNodePurpose = "active-node-context";

struct SealedEnvelope : json::RecordForms<SealedEnvelope> {
    std::uint32_t version = 1;
    std::string purpose;
    std::string device_binding_hash;
    std::string created_at;
    std::string updated_at;
    std::string ciphertext;  // standard Base64 of the DPAPI blob

    bool operator==(const SealedEnvelope&) const = default;
    static const json::RecordSchema<SealedEnvelope>& schema();
};

// sealed-active-node-context.json in the runtime data folder.
Result<Path> sealed_record_path();

// The sealed node; nothing when there is no valid record for this machine and
// purpose; a failure when the record is there but cannot be opened.
Result<std::optional<runtime_state::ProxyNode>> load_active_node_context();
void clear_active_node_context_cache();

// Deletes the record (a link at its name as the link itself) and drops the
// cache; a record that is not there is success. A record whose presence
// cannot be told, or a failed deletion, keeps the cache and gives the
// system's text.
Result<void> remove_active_node_context();

// Seals the node and writes the record; refreshes the cache on success.
Result<void> persist_active_node_context(const runtime_state::ProxyNode& node);

// The binding a record carries: the SHA-256 of this machine's device id.
Result<std::string> device_binding_hash();

Result<std::string> dpapi_protect(std::string_view plaintext, std::string_view description);
Result<std::string> dpapi_unprotect(std::string_view protected_bytes);

}  // namespace pyrrox::sealed_store
