// The program-routing reset of a cache clear: `saved.json` rewritten as the
// default, disabled store with the operation's receipt (`cacheClearOperation`:
// its id and the revision written), then the control files that depend on the
// old rules deleted (`accepted-control.json`, `hot-publication.json`,
// `launch.json`, and every `policies/<UUID>.json`), all under the store's
// mutex and `.saved.lock`, which stays in place. A second run for the same
// operation finds its receipt, writes nothing and repeats the deletions; rules
// saved after the reset are never overwritten ("program_rules_context_changed").
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "services/program_routing/rules/store.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_worker {

// "A UUID in text form": 32 hexadecimal digits bare, hyphenated, in braces or
// after "urn:uuid:", in either case.
bool is_uuid_text(std::string_view text);

// Whether a name in `policies` is a frozen policy's: a UUID in text form
// followed by ".json" (compared byte for byte), valid UTF-8.
bool is_policy_file_name(std::string_view name);

// The reset store written over a store of revision `current_revision`:
// revision + 1, disabled "direct" settings without rules and their policy
// hash, `savedAt` `saved_at`, no records, the receipt of `operation_id`.
program_routing::StoreFile program_routing_reset_store(std::uint64_t current_revision, const std::string& operation_id,
                                                       std::string saved_at);

// The reset in `program-routing` of the roaming client folder for the
// operation `operation_id`. `stage_expired` answers whether the stage's
// deadline has passed; it is asked after the lock is taken, before the
// write, before each policy entry and before each deletion ("cache clear
// stage deadline exceeded"). Failures: "program_rules_invalid_operation",
// "program_rules_invalid_path", the scope check's codes, the lock's and the
// reader's codes, "program_rules_revision_overflow",
// "program_rules_write_failed", "program_rules_context_changed",
// "program_rules_save_result_unknown", "program_rules_read_failed",
// "program_rules_reset_cleanup_failed" (the later files kept). What was done
// before a failure stays done.
Result<void> reset_program_routing_store_for_cache_clear(const std::string& operation_id,
                                                         const std::function<bool()>& stage_expired,
                                                         Clock& clock = system_clock(),
                                                         Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::cache_clear_worker
