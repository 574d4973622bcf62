#include "services/network/windows_tun_recovery/tun_cleanup_report.h"

#include <mutex>

namespace pyrrox::windows_tun_recovery {

namespace {

std::mutex& slot_mutex() {
    static std::mutex m;
    return m;
}

std::optional<NativeTunCleanupReport>& slot() {
    static std::optional<NativeTunCleanupReport> report;
    return report;
}

}  // namespace

const json::RecordSchema<NativeTunCleanupReport>& NativeTunCleanupReport::schema() {
    using S = NativeTunCleanupReport;
    using json::field;
    namespace kind = json::kind;
    constexpr auto d = json::Absence::Default;
    using Observations = kind::List<kind::Record<NativeTunDnsObservation>>;
    static const auto& s = *new json::RecordSchema<S>(
        "NativeTunCleanupReport",
        {
            field<&S::captured_at, kind::Text>("capturedAt", d),
            field<&S::before, Observations>("before", d),
            field<&S::after, Observations>("after", d),
            field<&S::removed_addresses, kind::U64>("removedAddresses", d),
            field<&S::cleared_dns_families, kind::U64>("clearedDnsFamilies", d),
            field<&S::inert_adapters, kind::U64>("inertAdapters", d),
            field<&S::inactive_preserved_adapters, kind::U64>("inactivePreservedAdapters", d),
            field<&S::assignment_changed_during_recovery, kind::Bool>("assignmentChangedDuringRecovery", d),
            field<&S::errors, kind::List<kind::Text>>("errors", d),
        });
    return s;
}

Result<std::optional<NativeTunCleanupReport>> NativeTunCleanupReport::deserialize(std::string_view text) {
    return deserialize_optional(text);
}

Result<json::Value> NativeTunCleanupReport::to_value(const std::optional<NativeTunCleanupReport>& report) {
    if (!report) return json::Value(nullptr);
    return report->to_value();
}

void NativeTunCleanupReport::serialize_field(json::Writer& writer, const std::optional<NativeTunCleanupReport>& report) {
    writer.key("lastTunCleanup");
    json::kind::Optional<json::kind::Record<NativeTunCleanupReport>>::write(writer, report);
}

std::optional<NativeTunCleanupReport> last_tun_cleanup_report() {
    std::lock_guard lock(slot_mutex());
    return slot();
}

void store_last_tun_cleanup_report(const NativeTunCleanupReport& report) {
    std::lock_guard lock(slot_mutex());
    slot() = report;
}

}  // namespace pyrrox::windows_tun_recovery
