/*
 * Reads, checks, writes and prepares the acceptance control kept in the program-routing folder.
 * Reading runs from capped bytes through the envelope and its digest to a few rules on the fields,
 * and a control that fails any step is refused whole. Writing starts with that same read, so an
 * invalid stored control blocks the write rather than being replaced. The usual order is to take
 * the store lock, prepare or read a control, change it and write it while the lock is still held;
 * only the loading function takes the lock itself.
 */
#include "services/program_routing/rules/acceptance.h"

#include "foundation/atomic_file.h"
#include "foundation/record_file.h"
#include "foundation/sha256.h"
#include "foundation/timestamp.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "vocabulary/program_rules_code.h"
#include "vocabulary/uuid.h"

namespace pyrrox::program_routing {

using json::Absence;
using json::field;
namespace kind = json::kind;
namespace code = program_rules_code;

const json::RecordSchema<ModeConfirmation>& ModeConfirmation::schema() {
    using S = ModeConfirmation;
    // Built on the first call and never destroyed, so the reference stays valid even while other
    // statics are torn down at exit.
    static const auto& s = *new json::RecordSchema<S>("ModeConfirmation",
                                         {
                                             field<&S::instance, kind::Text>("instance", Absence::Required),
                                             field<&S::revision, kind::U64>("revision", Absence::Required),
                                             field<&S::enabled, kind::Bool>("enabled", Absence::Required),
                                             field<&S::cleanup_pending, kind::Bool>("cleanupPending", Absence::Required),
                                         });
    return s;
}

const json::RecordSchema<Control>& Control::schema() {
    using S = Control;
    // The envelope digest is taken over what this schema serializes, so a change here that alters
    // that text makes controls already on disk fail their check.
    static const auto& s = *new json::RecordSchema<S>(
        "Control", {
                       field<&S::schema_version, kind::U32>("schema", Absence::Required),
                       field<&S::revision, kind::U64>("revision", Absence::Required),
                       field<&S::anchor_ref, kind::Text>("anchorRef", Absence::Required),
                       field<&S::anchor, kind::Record<ProgramPolicyTarget>>("anchor", Absence::Required),
                       field<&S::context_revision, kind::U64>("contextRevision", Absence::Required),
                       field<&S::target, kind::Record<ProgramPolicyTarget>>("target", Absence::Required),
                       field<&S::desired_enabled, kind::Bool>("desiredEnabled", Absence::Required),
                       field<&S::mode_revision, kind::U64>("modeRevision", Absence::Required),
                       field<&S::updated_at, kind::Text>("updatedAt", Absence::Required),
                       field<&S::confirmed, kind::Optional<kind::Record<ModeConfirmation>>>("confirmed",
                                                                                              Absence::Absent),
                   });
    return s;
}

template <class R>
Envelope<R> seal_envelope(const R& record) {
    Envelope<R> envelope;
    envelope.hash = sha256_hex(record.serialize());
    envelope.data = record;
    return envelope;
}

template <class R>
std::optional<R> open_envelope(std::string_view text) {
    // An object only: the shared reader would also take the array form.
    auto first = text.find_first_not_of(" \t\r\n");
    // Text that is empty or only whitespace has no first character and is refused here as well.
    if (first == std::string_view::npos || text[first] != '{') return std::nullopt;
    auto envelope = json::deserialize_record<Envelope<R>>(text);
    if (!envelope) return std::nullopt;
    // The digest is recomputed from the parsed record, so both sides of the comparison pass
    // through the same serializer and whitespace in the file plays no part.
    if (sha256_hex(envelope->data.serialize()) != envelope->hash) return std::nullopt;
    return std::move(envelope->data);
}

// The template bodies are in this source file, so another record type needs its own pair of
// instantiations here before other sources can link against it.
template Envelope<Control> seal_envelope(const Control&);
template std::optional<Control> open_envelope(std::string_view);

namespace {

Path control_path(const Path& dir) { return join_program_routing_control_paths(dir)[0]; }

// Rules beyond the field types: schema 1, a mode revision that starts at 1, and an anchor
// reference that is a UUID and repeats the one inside the anchor. A control with a correct digest
// is still refused when one of these does not hold.
bool meets_stored_rules(const Control& control) {
    return control.schema_version == 1 && control.mode_revision != 0 && control.anchor_ref == control.anchor.policy_ref &&
           uuid::parse_uuid(control.anchor_ref).has_value();
}

}  // namespace

Result<std::optional<Control>> read_acceptance_control(const Path& dir) {
    auto bytes = record_file::read_file_capped(control_path(dir), kMaxAcceptanceControlBytes);
    if (!bytes) {
        // A file over the cap counts as bad content, not as a failed read, so callers get the same
        // code as for a broken envelope.
        if (bytes.code().common() == Errc::too_large) return fail_code(code::acceptance_invalid);
        // A folder in the file's place is no control either.
        auto meta = platform::file_metadata(control_path(dir));
        if (meta && meta->is_directory) return std::optional<Control>{};
        return fail_code(code::acceptance_read_failed);
    }
    // No bytes at all means no control, which is a success; a file that is there but holds nothing
    // goes on and fails as invalid.
    if (!*bytes) return std::optional<Control>{};
    auto control = open_envelope<Control>(**bytes);
    if (!control || !meets_stored_rules(*control)) return fail_code(code::acceptance_invalid);
    return std::optional<Control>{std::move(*control)};
}

Result<std::optional<Control>> load_acceptance_control(const Path& dir, Clock& clock, Sleeper& sleeper) {
    // Looked up before locking, so a missing folder is answered without reaching the store lock.
    auto exists = platform::file_metadata(dir);
    if (!exists) {
        if (platform::is_not_found(exists.failure())) return std::optional<Control>{};
        return fail_code(code::acceptance_read_failed);
    }
    auto lock = lock_program_routing_dir(dir, clock, sleeper);
    if (!lock) return lock.failure();
    return read_acceptance_control(dir);
}

Result<void> write_acceptance_control(const Path& dir, Control& control) {
    auto stored = read_acceptance_control(dir);
    if (!stored) return stored.failure();
    if (*stored) {
        const Control& old = **stored;
        // Taking over the stored revision first keeps it out of the comparison. With 7 on disk and
        // 3 in the caller's copy, equal content returns with 7 and no write, while changed content
        // is written as 8.
        control.revision = old.revision;
        if (control.serialize() == old.serialize()) return {};
        // Checked before adding one, since the unsigned value would wrap to 0 and revisions would
        // no longer rise.
        if (old.revision == UINT64_MAX) return fail_code(code::revision_overflow);
        control.revision = old.revision + 1;
    } else {
        control.revision = 1;
    }
    std::string text = seal_envelope(control).serialize_pretty();
    text += '\n';
    if (!write_file_atomically(control_path(dir), text)) return fail_code(code::acceptance_write_failed);
    return {};
}

Result<Control> prepare_acceptance_control(const Path& dir, const ProgramPolicyTarget& target,
                                           std::uint64_t context_revision, Clock& clock) {
    auto stored = read_acceptance_control(dir);
    if (!stored) return stored.failure();
    // Matched by anchor, not by target: the stored control may have moved on to a later target,
    // and that target, its mode and its confirmation are all kept.
    if (*stored && (*stored)->anchor_ref == target.policy_ref) {
        Control control = std::move(**stored);
        // With 5 stored, a caller at 4 is refused, one at 5 changes nothing and one at 6 raises it
        // to 6.
        if (context_revision < control.context_revision) return fail_code(code::context_changed);
        control.context_revision = context_revision;
        return control;
    }
    auto settings = read_frozen_policy(dir, target);
    if (!settings) return settings.failure();
    Control control;
    control.schema_version = 1;
    // Only a starting value: the writer sets the revision from the file, so a fresh control that
    // replaces a stored one at 7 is written as 8.
    control.revision = 1;
    control.anchor_ref = target.policy_ref;
    control.anchor = target;
    control.context_revision = context_revision;
    control.target = target;
    // The first wanted mode comes from the frozen policy itself, which is why that policy must be
    // readable before a fresh control can exist.
    control.desired_enabled = settings->enabled;
    control.mode_revision = 1;
    control.updated_at = timestamp::format_record_time(clock.wall_now());
    return control;
}

}  // namespace pyrrox::program_routing
