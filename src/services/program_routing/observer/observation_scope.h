// The report scope routing observations are bound to and exported for: a
// manual-diagnostics report's id and start time. Both sides of the exchange
// (the processes that export observations for a report and the one that
// collects them) use the same validity rule, the same directory name and the
// same bounded reader for the files others may have written there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json/record.h"
#include "foundation/json/value.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::routing_observer {

struct ObservationScope {
    std::string report_id;
    std::string started_at;

    bool operator==(const ObservationScope&) const = default;

    static const json::RecordSchema<ObservationScope>& schema();
    // An object by key (`reportId`, `startedAt`; other keys ignored) or an
    // array of exactly these two; both strings. Failures name
    // "struct ObservationScope". Validity is not checked here.
    static Result<ObservationScope> deserialize(const json::Value& value);
};

// reportId: 1 to 160 bytes of ASCII letters, digits, '-' and '_'; startedAt:
// at most 64 bytes and an RFC 3339 date-time.
bool is_valid_observation_scope(const ObservationScope& scope);

// `root` / "report-" + the hex SHA-256 of reportId, one zero byte and
// startedAt (byte for byte, nothing normalised).
platform::Path report_exchange_directory(const platform::Path& root, const ObservationScope& scope);

// The JSON value in the file at `path` when the path itself (links not
// followed) is a regular file of at most `max_bytes`, at most that many bytes
// come from it and they hold one JSON value; nothing otherwise, silently.
std::optional<json::Value> read_bounded_json_file(const platform::Path& path, std::uint64_t max_bytes);

}  // namespace pyrrox::routing_observer
