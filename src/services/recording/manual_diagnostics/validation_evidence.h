// The validation evidence: from the state files the window's process and the
// runtime host share, whether the runtime is ready for a user's test and
// which runtime it is. It only reads, takes no lock and never fails: every
// problem is a shape of the returned object. Two collections over unchanged
// files give equal objects, which callers compare around an observation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "services/recording/manual_diagnostics/report_files.h"

namespace pyrrox::manual_diagnostics::evidence {

// 2 MiB; one byte more is read to tell a larger file.
inline constexpr std::uint64_t kMaxEvidenceFileBytes = 2097152;

// The file opened shared for reading, writing and deletion, at most 2 MiB + 1
// bytes read, parsed as one strict JSON document (only white space after the
// value, nesting within the strict reader's allowance of 128 levels): the
// value, or nothing for a file that cannot be opened or read, is larger than
// 2 MiB or is no JSON.
std::optional<json::Value> read_bounded_json_file(const platform::Path& path);

struct EvidenceSources {
    KnownFolderResolver folders = platform::known_folder_path;
    // For tests: runs just before the intent's second reading.
    std::function<void()> before_second_intent_reading;
};

// Without the roaming folder {"available":false,"ready":false}; without the
// intent, the snapshot or the settings, or with an intent that changed between
// its two readings, those and `reason` ("snapshot-unavailable",
// "intent-changed-during-observation"); else the observed object of 17
// members, `programPolicy` ten of them. Members are written in name order.
json::Value collect_validation_evidence(const EvidenceSources& sources = {});

}  // namespace pyrrox::manual_diagnostics::evidence
