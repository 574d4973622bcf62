#include "services/kernel/security_posture/kernel_validation.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/sha256.h"
#include "foundation/unicode_case.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox::security_posture {
namespace {

using SteadyClock = std::chrono::steady_clock;

enum class SlotState { pending, hashed, failed, identity_changed };

// One digest computation, shared by every validation waiting for it.
struct KernelHashSlot {
    std::mutex mutex;
    std::condition_variable settled;
    SlotState state = SlotState::pending;
    std::string value;  // the digest, or the failure's text
};

struct KernelHashCacheEntry {
    std::string key;
    std::shared_ptr<KernelHashSlot> slot;
    KernelFileIdentity identity;
    std::uint64_t last_use = 0;
};

struct KernelHashCache {
    std::mutex mutex;
    std::uint64_t stamps = 0;
    std::vector<KernelHashCacheEntry> entries;  // at most the limit after a trim
    std::function<void(const platform::Path&)> hook;
};

// Never destroyed: a posture worker nobody waits for may still use it while
// the process ends.
KernelHashCache& hash_cache() {
    static KernelHashCache* cache = new KernelHashCache();
    return *cache;
}

bool slot_pending(KernelHashSlot& slot) {
    std::lock_guard lock(slot.mutex);
    return slot.state == SlotState::pending;
}

// Drops the least recently used settled entries until the limit holds; an
// entry whose digest is being computed, and the one kept, stay.
void trim_hash_cache(KernelHashCache& cache, const std::string* keep) {
    while (cache.entries.size() > kKernelHashCacheLimit) {
        auto oldest = cache.entries.end();
        for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
            if (keep && it->key == *keep) continue;
            if (slot_pending(*it->slot)) continue;
            if (oldest == cache.entries.end() || it->last_use < oldest->last_use) oldest = it;
        }
        if (oldest == cache.entries.end()) return;
        cache.entries.erase(oldest);
    }
}

std::string milliseconds_text(std::chrono::nanoseconds budget) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(budget).count());
}

struct DigestOutcome {
    SlotState state;
    std::string value;
};

DigestOutcome digest_failed(std::string text) { return {SlotState::failed, std::move(text)}; }

bool past(SteadyClock::time_point deadline) { return SteadyClock::now() >= deadline; }

// The leader's computation: the kernel hashed through a handle whose identity
// is the one the cache entry was made for, and checked again afterwards both
// through that handle and through a fresh open of the path.
DigestOutcome compute_kernel_digest(const platform::Path& kernel, const KernelFileIdentity& expected,
                                    SteadyClock::time_point deadline, const std::string& budget_ms) {
    std::function<void(const platform::Path&)> hook;
    {
        std::lock_guard lock(hash_cache().mutex);
        hook = hash_cache().hook;
    }
    if (hook) hook(kernel);
    if (past(deadline)) return digest_failed("sing-box binary validation deadline exceeded before hashing");
    auto file = platform::open_for_reading(kernel);
    if (!file) return digest_failed(file.error());
    auto opened = read_kernel_file_identity(*file);
    if (!opened) return digest_failed(opened.error());
    if (*opened != expected) return {SlotState::identity_changed, "sing-box binary identity changed before validation"};
    {
        auto reader = platform::duplicate_file(*file);
        if (!reader) return digest_failed(reader.error());
        Sha256 digest;
        for (;;) {
            if (past(deadline)) return digest_failed("sing-box binary validation deadline exceeded while hashing");
            auto chunk = platform::read_up_to(*reader, kKernelHashChunkBytes);
            if (!chunk) return digest_failed(chunk.error());
            if (past(deadline)) return digest_failed("sing-box binary validation deadline exceeded while hashing");
            if (chunk->empty()) break;
            digest.update(*chunk);
        }
        std::string hex = digest.finish_hex();
        if (past(deadline)) return digest_failed("sing-box binary validation deadline exceeded after hashing");
        auto held = read_kernel_file_identity(*file);
        if (!held) return digest_failed(held.error());
        auto fresh = read_kernel_file_identity_at(kernel);
        if (!fresh) return digest_failed(fresh.error());
        if (*held != expected || *fresh != expected) {
            return {SlotState::identity_changed, "sing-box binary identity changed during validation"};
        }
        (void)file->close();
        if (past(deadline)) return digest_failed("sing-box binary validation deadline exceeded after " + budget_ms + "ms");
        return {SlotState::hashed, std::move(hex)};
    }
}

}  // namespace

Result<KernelFileIdentity> read_kernel_file_identity(const platform::File& file) {
    auto identity = platform::handle_identity(file);
    if (!identity) return fail("read sing-box file identity failed: " + identity.error(), identity.failure().os_code);
    return *identity;
}

Result<KernelFileIdentity> read_kernel_file_identity_at(const platform::Path& path) {
    auto file = platform::open_for_reading(path);
    if (!file) return file.failure();
    return read_kernel_file_identity(*file);
}

Result<std::string> kernel_hash_cache_key(const platform::Path& path) {
    auto file = platform::open_for_reading(path);
    if (!file) return file.failure();
    auto final_path = platform::handle_final_path(*file);
    if (!final_path) return final_path.failure();
    // As the system hands a path over as text: what does not decode becomes U+FFFD.
    std::string text = utf16::to_utf8(utf16::from_utf8(final_path->string()));
    std::replace(text.begin(), text.end(), '/', '\\');
    return to_lower_full(text);
}

Result<void> validate_kernel_binary(const platform::Path& kernel, const kernel_process::KernelVersionManifest& manifest,
                                    std::vector<SecurityPostureFinding>& findings,
                                    std::chrono::nanoseconds remaining) {
    if (text::trim(manifest.version).empty()) {
        findings.push_back({std::string(finding_code::kMissingKernelVersion), FindingSeverity::high,
                            "path=" + kernel.string()});
        return success();
    }
    auto expected = manifest.expected_digest();
    if (!expected) {
        findings.push_back({std::string(finding_code::kMissingKernelDigest), FindingSeverity::high,
                            "path=" + kernel.string() + " asset=" + std::string(kernel_process::kKernelTarget) +
                                " manifestVersion=" + manifest.version});
        return success();
    }
    const auto deadline = SteadyClock::now() + remaining;
    const std::string budget_ms = milliseconds_text(remaining);
    KernelHashCache& cache = hash_cache();

    std::optional<std::string> digest;
    for (int attempt = 0; !digest; ++attempt) {
        if (attempt >= kKernelIdentityAttempts) {
            return fail("sing-box binary identity changed repeatedly during validation");
        }
        if (past(deadline)) return fail("sing-box binary validation deadline exceeded after " + budget_ms + "ms");
        auto key = kernel_hash_cache_key(kernel);
        if (!key) return key.failure();
        auto identity0 = read_kernel_file_identity_at(kernel);
        if (!identity0) return identity0.failure();

        std::shared_ptr<KernelHashSlot> slot;
        bool leader = false;
        bool entry_matches = true;  // the entry was made for identity0
        {
            std::lock_guard lock(cache.mutex);
            const std::uint64_t stamp = ++cache.stamps;
            auto entry = std::find_if(cache.entries.begin(), cache.entries.end(),
                                      [&](const KernelHashCacheEntry& e) { return e.key == *key; });
            if (entry == cache.entries.end()) {
                slot = std::make_shared<KernelHashSlot>();
                cache.entries.push_back({*key, slot, *identity0, stamp});
                leader = true;
            } else if (entry->identity == *identity0) {
                entry->last_use = stamp;
                slot = entry->slot;
            } else if (slot_pending(*entry->slot)) {
                entry->last_use = stamp;
                slot = entry->slot;
                entry_matches = false;
            } else {
                slot = std::make_shared<KernelHashSlot>();
                entry->slot = slot;
                entry->identity = *identity0;
                entry->last_use = stamp;
                leader = true;
            }
            trim_hash_cache(cache, &*key);
        }

        SlotState state;
        std::string value;
        if (leader) {
            DigestOutcome outcome = compute_kernel_digest(kernel, *identity0, deadline, budget_ms);
            {
                std::lock_guard lock(slot->mutex);
                slot->state = outcome.state;
                slot->value = outcome.value;
            }
            slot->settled.notify_all();
            {
                std::lock_guard lock(cache.mutex);
                if (outcome.state != SlotState::hashed) {
                    std::erase_if(cache.entries, [&](const KernelHashCacheEntry& e) {
                        return e.key == *key && e.slot == slot && e.identity == *identity0;
                    });
                }
                trim_hash_cache(cache, nullptr);
            }
            state = outcome.state;
            value = std::move(outcome.value);
        } else {
            std::unique_lock lock(slot->mutex);
            if (!slot->settled.wait_until(lock, deadline, [&] { return slot->state != SlotState::pending; })) {
                return fail("sing-box binary validation wait timed out after " + budget_ms + "ms");
            }
            state = slot->state;
            value = slot->value;
        }

        switch (state) {
            case SlotState::hashed: {
                if (!entry_matches) continue;
                auto now_identity = read_kernel_file_identity_at(kernel);
                if (!now_identity) return now_identity.failure();
                if (*now_identity == *identity0) digest = std::move(value);
                continue;
            }
            case SlotState::identity_changed: continue;
            case SlotState::failed:
                if (!entry_matches) continue;
                return fail(std::move(value));
            case SlotState::pending: continue;
        }
    }

    if (!kernel_process::kernel_digest_matches(*expected, *digest)) {
        findings.push_back({std::string(finding_code::kKernelDigestMismatch), FindingSeverity::high,
                            "path=" + kernel.string() + " expected=" + *expected + " actual=" + *digest});
    }
    return success();
}

void set_kernel_hash_hook(std::function<void(const platform::Path&)> hook) {
    std::lock_guard lock(hash_cache().mutex);
    hash_cache().hook = std::move(hook);
}

std::vector<KernelHashCacheEntryView> kernel_hash_cache_entries() {
    KernelHashCache& cache = hash_cache();
    std::lock_guard lock(cache.mutex);
    std::vector<KernelHashCacheEntryView> views;
    for (const auto& entry : cache.entries) views.push_back({entry.key, entry.last_use, slot_pending(*entry.slot)});
    return views;
}

void clear_kernel_hash_cache() {
    KernelHashCache& cache = hash_cache();
    std::lock_guard lock(cache.mutex);
    cache.entries.clear();
}

}  // namespace pyrrox::security_posture
