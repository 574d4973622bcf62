#include "services/control/elevated_recovery/recovery_outcome_file.h"

#include "foundation/app_paths.h"
#include "foundation/atomic_file.h"
#include "foundation/json/writer.h"
#include "foundation/record_file.h"
#include "vocabulary/utf16.h"

namespace pyrrox::elevated_recovery {

const json::RecordSchema<RecoveryOutcome>& RecoveryOutcome::schema() {
    using S = RecoveryOutcome;
    using json::Absence;
    using json::field;
    namespace kind = json::kind;
    static const auto& s = *new json::RecordSchema<S>(
        "RecoveryOutcome",
        {
            field<&S::schema_version, kind::U32>("schemaVersion", Absence::Required),
            field<&S::parent, kind::Text>("parent", Absence::Required),
            field<&S::success, kind::Bool>("success", Absence::Required),
            field<&S::message, kind::Text>("message", Absence::Required),
        },
        json::RecordRules{json::UnknownKeys::Refuse, json::ArrayForm::Exact});
    return s;
}

Result<platform::Path> recovery_outcome_path() {
    auto folder = app_paths::runtime_data_folder();
    if (!folder) return folder.failure();
    return *folder / "elevated-recovery-outcome.json";
}

Result<void> write_recovery_outcome(const platform::Path& path, const ParentIdentity& parent, bool success,
                                    std::string message) {
    if (message.size() > kRecoveryOutcomeMessageLimit) {
        std::size_t cut = kRecoveryOutcomeMessageLimit;
        // Never inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
        message.resize(cut);
    }
    RecoveryOutcome outcome;
    outcome.parent = parent.to_text();
    outcome.success = success;
    outcome.message = std::move(message);
    json::Writer writer(json::Layout::File);
    json::write_record(writer, outcome);
    return write_file_atomically(path, writer.take());
}

std::optional<RecoveryOutcome> take_recovery_outcome(const platform::Path& path, const ParentIdentity& own) {
    auto bytes = record_file::read_file_capped(path, kRecoveryOutcomeMaxBytes);
    if (!bytes || !*bytes) return std::nullopt;
    auto outcome = json::deserialize_record<RecoveryOutcome>(**bytes);
    if (!outcome || outcome->schema_version != kRecoveryOutcomeSchema || outcome->parent != own.to_text() ||
        outcome->message.size() > kRecoveryOutcomeMessageLimit || !utf16::is_valid_utf8(outcome->message)) {
        return std::nullopt;
    }
    (void)platform::remove_entry_itself(path);
    return std::move(outcome).value();
}

}  // namespace pyrrox::elevated_recovery
