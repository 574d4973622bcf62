// The cache-clear state file: its validation (strict read, history repair,
// invariants) on any bytes within the size the store admits. A store that is
// accepted holds every invariant and writes back as itself; the text and the
// value readers accept alike but where a repeated key or a skipped value only
// one of them can see.
#include <string>

#include "fuzz_check.h"
#include "fuzz_machine.h"
#include "platform/known_folders.h"
#include "services/cache_clear/store/state_validation.h"

using namespace pyrrox;

namespace {

// This is 256 KiB; the entry point compares with a strict greater-than, so an input of exactly
// 262,144 bytes is still checked and one of 262,145 returns early.
constexpr std::size_t kStateFileLimit = 262'144;

// Built on the first call and then shared by every later input, so the folders and the user id
// stay the same through the whole run. use_machine has to come before the folder lookups, because
// it sets the root of the simulated machine they are meant to read.
const cache_clear::CacheClearEnvironment& environment() {
    static const cache_clear::CacheClearEnvironment env = [] {
        fuzz::use_machine();
        auto roaming = platform::known_folder_path(platform::KnownFolder::RoamingAppData);
        auto local = platform::known_folder_path(platform::KnownFolder::LocalAppData);
        fuzz::require(roaming && local, "the machine's application data folders");
        return cache_clear::CacheClearEnvironment{*roaming, *local, "S-1-5-21-1000-2000-3000-1001"};
    }();
    return env;
}

// Compares the two readers on one input from both sides: what the text reader accepts must give an
// equal store through the value, and what only the value reader accepts is tried again as text.
void check_families(std::string_view text) {
    using cache_clear::Store;
    auto by_text = Store::deserialize(text);
    auto parsed = json::parse(text);
    if (by_text) {
        if (!parsed) {
            fuzz::require(fuzz::refused_only_in_skipped_members(parsed.failure()),
                          "a store the text reader accepts is valid JSON");
            return;
        }
        auto by_value = Store::from_value(*parsed);
        fuzz::require(static_cast<bool>(by_value), "the value reader accepts what the text reader accepts");
        fuzz::require(*by_value == *by_text, "both readers read the same store");
    } else if (parsed) {
        if (auto by_value = Store::from_value(*parsed)) {
            // Tries the parsed value's own text, not the input: a key given twice in the input is
            // there once in the value, so the original text may be refused where this one must be
            // read.
            auto rewritten = Store::deserialize(json::to_compact(*parsed));
            fuzz::require(static_cast<bool>(rewritten), "the text reader accepts what the value reader accepts");
            fuzz::require(*rewritten == *by_value, "both readers read the same store");
        }
    }
}

void check_validation(std::string_view text) {
    auto validated = cache_clear::validate_cache_clear_state(text, environment());
    if (!validated) return;
    const cache_clear::Store& store = validated->store;
    fuzz::require(static_cast<bool>(cache_clear::check_cache_clear_store_invariants(store, environment())),
                  "an accepted store holds every invariant");
    if (validated->repaired) {
        // The marker is worked out from the number of retired targets in the repaired store, so a
        // repair that alters that list must set last_purge from the new count.
        fuzz::require(store.last_purge == cache_clear::cache_clear_history_marker(store.retired_targets.size()),
                      "a repaired store carries the history marker");
    } else {
        fuzz::require(static_cast<bool>(cache_clear::Store::deserialize(text)), "an unrepaired store read strictly");
    }
    // The second pass goes through the full validation, not just the reader, so a store that is
    // written but would need repair at the next load fails here. Comparing both the store and the
    // bytes also catches a field that is equal in memory but written differently.
    const std::string written = store.serialize();
    auto again = cache_clear::validate_cache_clear_state(written, environment());
    fuzz::require(again && !again->repaired, "a written store validates without repair");
    fuzz::require(again->store == store, "a written store reads back the same");
    fuzz::require(again->store.serialize() == written, "a written store writes the same bytes again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kStateFileLimit) return 0;
    const std::string_view text = fuzz::as_text(data, size);
    check_families(text);
    check_validation(text);
    return 0;
}
