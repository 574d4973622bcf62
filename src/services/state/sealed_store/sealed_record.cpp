#include "services/state/sealed_store/sealed_record.h"

#include "vocabulary/base64.h"
#include "foundation/guarded_value.h"
#include "foundation/perf/counters.h"
#include "foundation/record_file.h"
#include "foundation/sha256.h"
#include "foundation/timestamp.h"
#include "platform/dpapi.h"
#include "services/state/sealed_store/device_id.h"
#include "services/state/startup_recovery/data_dir.h"

namespace pyrrox::sealed_store {
namespace {

using runtime_state::ProxyNode;

struct CacheEntry {
    ProxyNode node;
    FileIdentity identity;
};

// Spares the file read, the registry, the digest and DPAPI on every view
// refresh while the file stays the same.
GuardedValue<std::optional<CacheEntry>>& cache() {
    static GuardedValue<std::optional<CacheEntry>> entry;
    return entry;
}

void store_in_cache(ProxyNode node, FileIdentity identity) {
    if (auto access = cache().lock()) **access = CacheEntry{std::move(node), std::move(identity)};
}

bool file_exists(const Path& path) { return platform::file_metadata(path).ok(); }

// The record sits in the user's roaming folder, which any program of the user
// can write, and the elevated host reads it: a correct one is a few kilobytes.
constexpr std::uint64_t kSealedRecordCap = 1ull << 20;

Error refused(const Path& path, const Error& error) {
    return fail(error.code, "read sealed active node failed (" + path.string() + "): " + error.message, error.os_code);
}

}  // namespace

const json::RecordSchema<SealedEnvelope>& SealedEnvelope::schema() {
    using S = SealedEnvelope;
    using json::Absence;
    using json::field;
    namespace kind = json::kind;
    static const auto& s = *new json::RecordSchema<S>("SealedEnvelope", {
        field<&S::version, kind::U32>("version", Absence::Required),
        field<&S::purpose, kind::Text>("purpose", Absence::Required),
        field<&S::device_binding_hash, kind::Text>("deviceBindingHash", Absence::Required),
        field<&S::created_at, kind::Text>("createdAt", Absence::Required),
        field<&S::updated_at, kind::Text>("updatedAt", Absence::Required),
        field<&S::ciphertext, kind::Text>("ciphertext", Absence::Required),
    });
    return s;
}

Result<Path> sealed_record_path() {
    auto folder = startup_recovery::sing_box_data_dir();
    if (!folder) return folder.failure();
    if (folder->empty()) return fail("sealed store directory unavailable");
    return *folder / ("sealed-" + std::string(kActiveNodePurpose) + ".json");
}

void clear_active_node_context_cache() {
    if (auto access = cache().lock()) (*access)->reset();
}

Result<std::string> device_binding_hash() {
    auto id = stable_device_id();
    if (!id) return id.failure();
    return sha256_hex(*id);
}

Result<std::string> dpapi_protect(std::string_view plaintext, std::string_view description) {
    return platform::crypt_protect_data(plaintext, description);
}

Result<std::string> dpapi_unprotect(std::string_view protected_bytes) {
    auto timer = perf::start_perf_timer(perf::CounterSlot::SealedStoreDpapiUnprotect);
    auto plain = platform::crypt_unprotect_data(protected_bytes);
    if (plain) perf::record_perf_counter_success(timer);
    else perf::record_perf_counter_failure(timer);
    return plain;
}

Result<std::optional<ProxyNode>> load_active_node_context() {
    using Loaded = std::optional<ProxyNode>;
    auto path = sealed_record_path();
    if (!path) return path.failure();
    if (!file_exists(*path)) {
        clear_active_node_context_cache();
        return Loaded{};
    }
    auto identity = read_file_identity(*path);
    if (!identity) return identity.failure();
    if (auto access = cache().lock(); access && **access && (**access)->identity == *identity) {
        return Loaded{(**access)->node};
    }

    if (!file_exists(*path)) {
        clear_active_node_context_cache();
        return Loaded{};
    }
    auto text = record_file::read_file_capped(*path, kSealedRecordCap);
    if (!text) return refused(*path, text.failure());
    if (!*text) {  // gone since it was looked at
        clear_active_node_context_cache();
        return Loaded{};
    }
    auto envelope = SealedEnvelope::deserialize(**text);
    if (!envelope) return refused(*path, envelope.failure());
    if (envelope->version != 1 || envelope->purpose != kActiveNodePurpose) {
        clear_active_node_context_cache();
        return Loaded{};
    }
    auto binding = device_binding_hash();
    if (!binding) return binding.failure();
    if (*binding != envelope->device_binding_hash) {  // a record from another machine
        clear_active_node_context_cache();
        return Loaded{};
    }
    auto sealed = base64::decode(envelope->ciphertext);
    if (!sealed) return refused(*path, sealed.failure());
    auto plain = dpapi_unprotect(*sealed);
    if (!plain) return refused(*path, plain.failure());
    auto node = ProxyNode::deserialize(*plain);
    if (!node) return refused(*path, node.failure());
    store_in_cache(*node, *identity);
    return Loaded{std::move(node).value()};
}

Result<void> remove_active_node_context() {
    auto path = sealed_record_path();
    if (!path) return path.failure();
    // Looked at as itself: a link, dangling or not, is the record's name and
    // goes; only a record that is not there means nothing to delete. Any
    // other answer may hide the node's share link still on disk.
    auto metadata = platform::link_metadata(*path);
    if (!metadata && !platform::is_not_found(metadata.failure())) return fail(metadata.error());
    if (metadata) {
        auto removed = platform::remove_entry_itself(*path);
        if (!removed && !platform::is_not_found(removed.failure())) return fail(removed.error());
    }
    clear_active_node_context_cache();
    return success();
}

Result<void> persist_active_node_context(const ProxyNode& node) {
    auto path = sealed_record_path();
    if (!path) return path.failure();

    std::string now = timestamp::utc_now_text();
    std::string created_at = now;
    if (auto old_text = record_file::read_file_capped(*path, kSealedRecordCap); old_text && *old_text) {
        if (auto old = SealedEnvelope::deserialize(**old_text); old) created_at = old->created_at;
    }
    auto binding = device_binding_hash();
    if (!binding) return binding.failure();
    auto sealed = dpapi_protect(node.serialize(), kActiveNodePurpose);
    if (!sealed) return sealed.failure();

    SealedEnvelope envelope;
    envelope.purpose = std::string(kActiveNodePurpose);
    envelope.device_binding_hash = *binding;
    envelope.created_at = created_at;
    envelope.updated_at = now;
    envelope.ciphertext = base64::encode(*sealed);
    auto written = write_file_atomically_with_identity(*path, envelope.serialize_pretty() + "\n");
    if (!written) return written.failure();

    clear_active_node_context_cache();
    store_in_cache(node, *written);
    return success();
}

}  // namespace pyrrox::sealed_store
