#include "services/program_routing/observer/observation_scope.h"

#include <string_view>

#include "foundation/json/text_reader.h"
#include "foundation/sha256.h"
#include "foundation/timestamp.h"

namespace pyrrox::routing_observer {

const json::RecordSchema<ObservationScope>& ObservationScope::schema() {
    static const auto& schema = *new json::RecordSchema<ObservationScope>(
        "ObservationScope", {
                                json::field<&ObservationScope::report_id, json::kind::Text>("reportId",
                                                                                           json::Absence::Required),
                                json::field<&ObservationScope::started_at, json::kind::Text>("startedAt",
                                                                                            json::Absence::Required),
                            });
    return schema;
}

Result<ObservationScope> ObservationScope::deserialize(const json::Value& value) {
    auto scope = json::record_from_value<ObservationScope>(value);
    if (!scope) return scope.failure().to_error();
    return std::move(scope).value();
}

bool is_valid_observation_scope(const ObservationScope& scope) {
    const std::string& id = scope.report_id;
    if (id.empty() || id.size() > 160) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return scope.started_at.size() <= 64 && timestamp::parse_rfc3339(scope.started_at).has_value();
}

platform::Path report_exchange_directory(const platform::Path& root, const ObservationScope& scope) {
    std::string material = scope.report_id;
    material.push_back('\0');
    material += scope.started_at;
    return root / ("report-" + sha256_hex(material));
}

std::optional<json::Value> read_bounded_json_file(const platform::Path& path, std::uint64_t max_bytes) {
    // The entry itself: a link or junction is refused, never followed, and a
    // file too large is refused before it is opened.
    auto entry = platform::link_metadata(path);
    if (!entry || entry->is_symlink || !entry->is_regular || entry->size > max_bytes) return std::nullopt;
    auto file = platform::open_regular_file_for_reading(path);
    if (!file) return std::nullopt;
    // One byte more than allowed tells a file that grew since from one that fits.
    auto bytes = platform::read_up_to(*file, max_bytes + 1);
    if (!bytes || bytes->size() > max_bytes) return std::nullopt;
    auto value = json::parse(*bytes);
    if (!value) return std::nullopt;
    return std::move(value).value();
}

}  // namespace pyrrox::routing_observer
