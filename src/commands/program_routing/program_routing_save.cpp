#include "commands/program_routing/program_routing_save.h"

#include <algorithm>
#include <limits>

#include "commands/program_routing/program_routing_hand_over.h"
#include "commands/program_routing/program_routing_job.h"
#include "foundation/timestamp.h"
#include "services/gui/operation_gate/operation_guard.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/policy_hash.h"
#include "services/common/settings/settings_store.h"
#include "vocabulary/program_rules_code.h"
#include "vocabulary/uuid.h"

namespace pyrrox::commands::program_routing {

namespace store = pyrrox::program_routing;
namespace code = program_rules_code;
using store::ProgramRoutingSettings;

// The longest store text a save writes: what the reader still takes back.
constexpr std::size_t kMaxStoreTextBytes = 0xFFFFF;

const json::RecordSchema<SaveOutcome>& SaveOutcome::schema() {
    using S = SaveOutcome;
    using json::Absence;
    using json::field;
    namespace kind = json::kind;
    static const auto& s = *new json::RecordSchema<S>(
        "SaveOutcome", {
                           field<&S::snapshot, kind::Record<SavedSnapshot>>("snapshot", Absence::Required),
                           field<&S::receipt, kind::Record<SaveRecord>>("receipt", Absence::Required),
                           field<&S::frozen_target, kind::Optional<kind::Record<ProgramPolicyTarget>>>("frozenTarget",
                                                                                                       Absence::Absent),
                       });
    return s;
}

Result<SavedSnapshot> read_saved_snapshot() {
    auto dir = store::resolve_program_routing_dir();
    if (!dir) return dir.failure();
    auto file = store::read_program_routing_store(*dir);
    if (!file) return file.failure();
    return std::move(file).value().snapshot;
}

bool records_contain_operation(const std::vector<SaveRecord>& records, std::string_view operation_id) {
    return std::any_of(records.begin(), records.end(),
                       [&](const SaveRecord& record) { return record.operation_id == operation_id; });
}

Result<void> check_tun_requirement(const ProgramRoutingSettings& requested, const ProgramRoutingSettings& saved,
                                   runtime_state::ProxyType proxy_type) {
    if (requested.enabled && !saved.enabled && proxy_type != runtime_state::ProxyType::Tun) {
        return fail_code(code::requires_tun);
    }
    return {};
}

namespace {

// A repeat of a recorded operation: nothing written; frozen when asked, from
// the receipt's revision and policy hash with the request's settings.
Result<SaveOutcome> answer_repeat(const store::Path& dir, const store::StoreFile& file, const SaveRecord& record,
                                  const SaveRequest& request, const ProgramRoutingSettings& settings, Clock& clock,
                                  Sleeper& sleeper) {
    SaveOutcome outcome;
    outcome.snapshot = file.snapshot;
    outcome.receipt = record;
    if (request.freeze_for_apply) {
        SavedSnapshot frozen = file.snapshot;
        frozen.settings = settings;
        frozen.policy_hash = record.policy_hash;
        frozen.revision = record.saved_revision;
        auto target = store::save_program_rule_policies(dir, frozen, request.operation_id, clock, sleeper);
        if (!target) return target.failure();
        outcome.frozen_target = std::move(target).value();
    }
    return outcome;
}

}  // namespace

Result<SaveOutcome> commit_program_routing_save(const SaveRequest& request, runtime_state::ProxyType proxy_type,
                                                Clock& clock, Sleeper& sleeper) {
    auto dir = store::resolve_program_routing_dir();
    if (!dir) return dir.failure();
    if (!uuid::parse_uuid(request.operation_id)) return fail_code(code::invalid_operation);
    if (!uuid::parse_uuid(request.editor_session_id)) return fail_code(code::invalid_editor);
    auto settings = store::validate_program_routing_settings(request.settings);
    if (!settings) return settings.failure();
    auto payload_hash = store::compute_settings_payload_hash(*settings);
    if (!payload_hash) return payload_hash.failure();

    auto locked = store::lock_program_routing_dir(*dir, clock, sleeper);
    if (!locked) return locked.failure();
    auto file = store::read_program_routing_store(*dir);
    if (!file) return file.failure();
    // The body's check ran on an unlocked read; a save that raced it may
    // have changed what is stored since.
    if (auto tun = check_tun_requirement(*settings, file->snapshot.settings, proxy_type); !tun) return tun.failure();

    for (const auto& record : file->records) {
        if (record.operation_id != request.operation_id) continue;
        if (record.payload_hash != *payload_hash || record.editor_session_id != request.editor_session_id ||
            record.local_revision != request.local_revision) {
            return fail_code(code::operation_reused);
        }
        return answer_repeat(*dir, *file, record, request, *settings, clock, sleeper);
    }

    if (file->snapshot.revision != request.expected_saved_revision) {
        return code::conflict_error(request.expected_saved_revision, file->snapshot.revision);
    }
    for (const auto& record : file->records) {
        if (record.editor_session_id == request.editor_session_id && record.local_revision >= request.local_revision) {
            return fail_code(code::stale_editor_revision);
        }
    }

    store::StoreFile next = *file;
    if (*settings != next.snapshot.settings) {
        if (next.snapshot.revision == std::numeric_limits<std::uint64_t>::max()) {
            return fail_code(code::revision_overflow);
        }
        ++next.snapshot.revision;
        next.snapshot.settings = *settings;
        next.snapshot.policy_hash = store::compute_policy_hash(next.snapshot.settings);
        next.snapshot.saved_at = timestamp::format_record_time(clock.wall_now());
    }
    SaveRecord receipt;
    receipt.operation_id = request.operation_id;
    receipt.editor_session_id = request.editor_session_id;
    receipt.local_revision = request.local_revision;
    receipt.saved_revision = next.snapshot.revision;
    receipt.payload_hash = *payload_hash;
    receipt.policy_hash = next.snapshot.policy_hash;
    if (next.records.size() >= store::kMaxSaveRecords) {
        next.records.erase(
            next.records.begin(),
            next.records.begin() + static_cast<std::ptrdiff_t>(next.records.size() - store::kMaxSaveRecords + 1));
    }
    next.records.push_back(receipt);

    if (next.serialize().size() > kMaxStoreTextBytes) return fail_code(code::file_too_large);
    if (!store::write_program_routing_store(*dir / "saved.json", next)) return fail_code(code::write_failed);

    auto back = store::read_program_routing_store(*dir);
    if (!back) return back.failure();
    if (back->snapshot != next.snapshot || !records_contain_operation(back->records, request.operation_id)) {
        return fail_code(code::save_result_unknown);
    }
    SaveOutcome outcome;
    outcome.snapshot = back->snapshot;
    outcome.receipt = std::move(receipt);
    if (request.freeze_for_apply) {
        auto target = store::save_program_rule_policies(*dir, back->snapshot, request.operation_id, clock, sleeper);
        if (!target) return target.failure();
        outcome.frozen_target = std::move(target).value();
    }
    return outcome;
}

Result<SaveOutcome> run_program_routing_save(const SaveRequest& request, Clock& clock, Sleeper& sleeper) {
    auto gate = operation_gate::acquire_diagnostics_operation_gate(operation_gate::kProgramRulesLocked);
    if (!gate) return gate.failure();
    auto saved = read_saved_snapshot();
    if (!saved) return saved.failure();
    auto app_settings = pyrrox::settings::load_app_settings();
    if (!app_settings) return app_settings.failure();
    const runtime_state::ProxyType proxy_type = app_settings->settings.proxy_type;
    if (auto tun = check_tun_requirement(request.settings, saved->settings, proxy_type); !tun) return tun.failure();
    auto outcome = commit_program_routing_save(request, proxy_type, clock, sleeper);
    if (!outcome) return outcome.failure();
    // The save stands whatever becomes of its hand-over to a running
    // connection; a failure there is observed and kept in the journal.
    if (auto handed = hand_over_saved_revision(*outcome, clock, sleeper); !handed) {
        record_hand_over_error(handed.error(), outcome->snapshot.revision, clock, sleeper);
    }
    return outcome;
}

Result<std::optional<SaveOutcome>> find_save_outcome(std::string_view operation_id) {
    if (!uuid::parse_uuid(operation_id)) return fail_code(code::invalid_operation);
    auto dir = store::resolve_program_routing_dir();
    if (!dir) return dir.failure();
    auto file = store::read_program_routing_store(*dir);
    if (!file) return file.failure();
    for (const auto& record : file->records) {
        if (record.operation_id != operation_id) continue;
        SaveOutcome outcome;
        outcome.snapshot = file->snapshot;
        outcome.receipt = record;
        return std::optional<SaveOutcome>(std::move(outcome));
    }
    return std::optional<SaveOutcome>();
}

Result<std::string> save_program_routing(AppHandle& app, const json::Value& request) {
    auto read = SaveRequest::from_value(request);
    if (!read) return read.failure();
    return run_program_routing_job(app, [request = std::move(read).value()]() -> Result<std::string> {
        auto outcome = run_program_routing_save(request);
        if (!outcome) return outcome.failure();
        return outcome->serialize();
    });
}

Result<std::string> query_program_routing_save(AppHandle& app, std::string operation_id) {
    return run_program_routing_job(app, [operation_id = std::move(operation_id)]() -> Result<std::string> {
        auto outcome = find_save_outcome(operation_id);
        if (!outcome) return outcome.failure();
        if (!*outcome) return std::string("null");
        return (*outcome)->serialize();
    });
}

}  // namespace pyrrox::commands::program_routing
