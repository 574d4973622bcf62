// Saving the page's program rules as the next saved revision of `saved.json`,
// optimistically: the edit names the revision it was based on, its editing
// session and that session's own revision, and every save a fresh operation
// id. The store keeps the receipts of the last 64 saves, so a save sent again
// is answered from its receipt rather than saved twice, and a session's older
// edit never overwrites its newer one. The query answers what the store holds
// of one save, for a page whose answer was lost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/program_routing/program_routing_arguments.h"
#include "commands/shell/app_handle.h"
#include "foundation/clock.h"
#include "foundation/json/record.h"
#include "runtime_state/enumerations.h"
#include "runtime_state/program_policy.h"
#include "services/program_routing/rules/store.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::program_routing {

using pyrrox::program_routing::SavedSnapshot;
using pyrrox::program_routing::SaveRecord;
using runtime_state::ProgramPolicyTarget;

// What a save (or the query) answers. Its compact form writes `snapshot`
// (through the snapshot's own key table: schemaVersion, revision, settings,
// policyHash, savedAt or null), `receipt` and `frozenTarget` (or null), in
// this order.
struct SaveOutcome : pyrrox::json::RecordForms<SaveOutcome> {
    SavedSnapshot snapshot;
    SaveRecord receipt;
    std::optional<ProgramPolicyTarget> frozen_target;

    bool operator==(const SaveOutcome&) const = default;
    static const pyrrox::json::RecordSchema<SaveOutcome>& schema();
};

// The saved snapshot as `saved.json` holds it now, read without the store
// locks (the writer replaces the file whole).
Result<SavedSnapshot> read_saved_snapshot();

// Whether a record carries exactly this operation id (byte for byte).
bool records_contain_operation(const std::vector<SaveRecord>& records, std::string_view operation_id);

// Turning program routing on (requested on, saved off) needs the "tun"
// connection type: "program_rules_requires_tun" otherwise.
Result<void> check_tun_requirement(const pyrrox::program_routing::ProgramRoutingSettings& requested,
                                   const pyrrox::program_routing::ProgramRoutingSettings& saved,
                                   runtime_state::ProxyType proxy_type);

// The save transaction. The ids must be UUIDs ("program_rules_invalid_operation",
// "program_rules_invalid_editor") and the settings valid, all before any
// lock; then under both store locks: the TUN requirement once more on the
// store read there (`proxy_type` is the application's), a repeated operation
// answered from its receipt ("program_rules_operation_reused" when its
// payload, session or local revision differ), the revision check
// ("program_rules_conflict:expected=<e>;actual=<a>"), the session's
// staleness ("program_rules_stale_editor_revision"), the next revision when
// the settings changed, the receipt appended (the oldest dropped beyond 64),
// the store written and read back ("program_rules_save_result_unknown" when it
// does not hold what was written), then the freeze when asked. Nothing is
// written before the store text has been checked against the 1 MiB cap.
Result<SaveOutcome> commit_program_routing_save(const SaveRequest& request, runtime_state::ProxyType proxy_type,
                                                Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// The command's body after the start-up gate: the diagnostics gate held to
// the end ("diagnostics_program_rules_locked"), the snapshot and the
// application settings read, the TUN requirement, the transaction, then the
// hand-over to a running connection (whose failure never fails the save).
Result<SaveOutcome> run_program_routing_save(const SaveRequest& request, Clock& clock = system_clock(),
                                             Sleeper& sleeper = real_sleeper());

// The query's body: the save of exactly this id (byte for byte) with the
// store's current snapshot and no frozen target, or nothing. Takes no lock
// and no gate. "program_rules_invalid_operation" for an id that is no UUID.
Result<std::optional<SaveOutcome>> find_save_outcome(std::string_view operation_id);

// The commands: one blocking job each behind the start-up gate.
Result<std::string> save_program_routing(AppHandle& app, const pyrrox::json::Value& request);
Result<std::string> query_program_routing_save(AppHandle& app, std::string operation_id);

}  // namespace pyrrox::commands::program_routing
