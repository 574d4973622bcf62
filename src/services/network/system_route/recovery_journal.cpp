/*
 * Folds the current and the legacy journal file into one load result. Each file is read, parsed
 * and validated in that order and drops out with a message at the first step it fails. The first
 * to pass is kept, and a later one is only compared with it. One message makes the load invalid
 * even when a journal was kept, so callers have to look at valid as well as journal.
 */
#include "services/network/system_route/recovery_journal.h"

#include "foundation/json/enumeration.h"
#include "foundation/record_file.h"
#include "services/network/system_route/route_journal_rules.h"
#include "vocabulary/utf16.h"

namespace pyrrox::system_route {

std::string joined_messages(const std::vector<std::string>& messages) {
    std::string joined;
    // The separator is left out while the text is still empty: "a" and "b" give "a; b", and an
    // empty list gives an empty string.
    for (const auto& m : messages) joined += (joined.empty() ? "" : "; ") + m;
    return joined;
}

namespace {

constexpr ErrorCode kNotUtf8("route_journal_not_utf8", Errc::invalid_data);

// A refusal of what the file is, not of the moment it was read in.
bool content_refused(const Error& error) {
    return platform::is_refused_file(error) || error.code.common() == Errc::too_large || error.code == kNotUtf8;
}

}  // namespace

Result<std::optional<std::string>> read_route_journal_text(const platform::Path& path) {
    auto bytes = record_file::read_file_capped(path, kRouteJournalMaxBytes);
    if (!bytes) return bytes.failure();
    if (*bytes && !utf16::is_valid_utf8(**bytes)) return fail(kNotUtf8, "stream did not contain valid UTF-8");
    return bytes;
}

Result<RecoveryRouteJournal> load_route_journal_for_recovery() {
    auto paths = route_state_path();
    if (!paths) return paths.failure();
    RecoveryRouteJournal load;
    for (const platform::Path* path : {&paths->current, &paths->legacy}) {
        const std::string shown = path->string();
        auto bytes = read_route_journal_text(*path);
        // A missing file is no problem and leaves no trace, so with neither file there the load is
        // valid, not present and without a journal.
        if (bytes && !*bytes) continue;
        load.present = true;
        auto unusable = [&](std::string message) {
            // This copy has to come before the next line, which moves the text away.
            load.messages.push_back(message);
            load.unusable.emplace_back(*path, std::move(message));
        };
        if (!bytes) {
            std::string message = "read route journal " + shown + ": " + bytes.error();
            // Callers move the files in unusable aside, so a file that merely failed to read this
            // time gets a message and stays where it is.
            if (content_refused(bytes.failure())) unusable(std::move(message));
            else load.messages.push_back(std::move(message));
            continue;
        }
        auto journal = read_route_state(**bytes);
        if (!journal) {
            unusable("parse route journal " + shown + ": " + journal.error());
            continue;
        }
        if (auto valid = validate_route_journal(*journal); !valid) {
            unusable("parse route journal " + shown + ": " + valid.error());
            continue;
        }
        // Two equal journals pass without a message, as happens when a move from the legacy
        // location stopped halfway.
        if (!load.journal) {
            load.journal = std::move(journal).value();
        } else if (*load.journal != *journal) {
            // The former line's file beside a current journal it differs from:
            // either could be planted, and no record acts beyond the client's
            // own adapters, so the current one is kept and this one goes aside.
            unusable("multiple different route journals; all configuration preserved");
        }
    }
    if (load.journal) load.phase = std::string(json::enum_name(load.journal->phase));
    load.valid = load.messages.empty();
    return load;
}

}  // namespace pyrrox::system_route
