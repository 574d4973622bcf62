// The acceptance control: the one record in `accepted-control.json` through
// which the user-interface side and the elevated runtime host agree on
// program routing while a connection runs (the accepted frozen target, the
// desired mode, the runtime's confirmation of it). It is carried in an
// integrity envelope whose digest covers the record's own compact re-encoding,
// never the stored bytes, so a reformatted file verifies and an edited value
// does not. The file sits in the user's roaming folder: capped and strict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "foundation/json/record.h"
#include "runtime_state/program_policy.h"
#include "services/program_routing/rules/store.h"

namespace pyrrox::program_routing {

using runtime_state::ProgramPolicyTarget;

inline constexpr std::uint64_t kMaxAcceptanceControlBytes = 16384;

struct ModeConfirmation : json::RecordForms<ModeConfirmation> {
    std::string instance;
    std::uint64_t revision = 0;
    bool enabled = false;
    bool cleanup_pending = false;

    bool operator==(const ModeConfirmation&) const = default;
    static const json::RecordSchema<ModeConfirmation>& schema();
};

struct Control : json::RecordForms<Control> {
    std::uint32_t schema_version = 1;
    std::uint64_t revision = 0;
    std::string anchor_ref;
    ProgramPolicyTarget anchor;
    std::uint64_t context_revision = 0;
    ProgramPolicyTarget target;
    bool desired_enabled = false;
    std::uint64_t mode_revision = 1;
    std::string updated_at;
    std::optional<ModeConfirmation> confirmed;

    bool operator==(const Control&) const = default;
    static const json::RecordSchema<Control>& schema();
};

// {"hash": SHA-256 of the record's compact form, "data": the record}.
template <class R>
struct Envelope : json::RecordForms<Envelope<R>> {
    std::string hash;
    R data;

    static const json::RecordSchema<Envelope>& schema() {
        using S = Envelope;
        static const auto& s = *new json::RecordSchema<S>(
            "Envelope", {
                            json::field<&S::hash, json::kind::Text>("hash", json::Absence::Required),
                            json::field<&S::data, json::kind::Record<R>>("data", json::Absence::Required),
                        });
        return s;
    }
};

// The envelope of `record`, its digest taken over the compact form.
template <class R>
Envelope<R> seal_envelope(const R& record);

// The record of an envelope in `text` whose digest matches the compact
// re-encoding of what was read; nothing when the text is not such an envelope.
template <class R>
std::optional<R> open_envelope(std::string_view text);

// The control of `dir`, nothing when there is none. Takes no lock.
// "program_rules_acceptance_read_failed", "program_rules_acceptance_invalid".
Result<std::optional<Control>> read_acceptance_control(const Path& dir);

// The same under the store lock, for callers that do not hold it; a folder
// that does not exist gives nothing and is not created.
Result<std::optional<Control>> load_acceptance_control(const Path& dir, Clock& clock = system_clock(),
                                                       Sleeper& sleeper = real_sleeper());

// Stores `control` when it differs from the stored one (its `revision`
// aside) and sets its `revision` to the one on disk. The caller holds the
// store lock. "program_rules_revision_overflow",
// "program_rules_acceptance_write_failed", or a read failure.
Result<void> write_acceptance_control(const Path& dir, Control& control);

// The control to act on for `target` at `context_revision`: the stored one
// when it was started from the same reference (its context revision raised
// to the caller's, "program_rules_context_changed" when the caller's is
// older), else a fresh one built from the target's frozen policy. Writes
// nothing; the caller holds the store lock and writes the result.
Result<Control> prepare_acceptance_control(const Path& dir, const ProgramPolicyTarget& target,
                                           std::uint64_t context_revision, Clock& clock = system_clock());

}  // namespace pyrrox::program_routing
