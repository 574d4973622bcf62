// What the route journal on disk says and whether it can be trusted: both
// locations read (each capped, read as hostile input), parsed and validated,
// every problem a message, nothing changed. The clearing acts only on a load
// without messages; recovery skips its defensive deletion after one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "services/network/system_route/route_journal.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route {

// The size a journal file the client wrote never comes near.
inline constexpr std::uint64_t kRouteJournalMaxBytes = 1024 * 1024;

struct RecoveryRouteJournal {
    std::vector<std::string> messages;
    std::optional<RouteState> journal;  // the first valid one, current location first
    std::optional<std::string> phase;   // "applied" or "pending" of the kept journal
    bool present = false;               // a file exists, or failed to read for another reason
    bool valid = true;                  // no message
    // Files whose content no reader can use (not a plain file of one name,
    // oversized, not UTF-8, not a journal, refused by the validation, or the
    // former line's journal where it differs from the current one), each
    // with its message; a file that only could not be read now is not here.
    std::vector<std::pair<platform::Path, std::string>> unusable;
};

// A journal file's whole text, checked as UTF-8 and capped; nothing when the
// file does not exist.
Result<std::optional<std::string>> read_route_journal_text(const platform::Path& path);

// Fails only when the journal locations cannot be determined.
Result<RecoveryRouteJournal> load_route_journal_for_recovery();

// A journal file no reader can use, set aside beside itself as
// "route-state.json.damaged" (then "-2" and on): the link itself, never its target.
inline constexpr std::string_view kDamagedJournalSuffix = ".damaged";

// The messages joined by "; ", as one failure.
std::string joined_messages(const std::vector<std::string>& messages);

}  // namespace pyrrox::system_route
