// The hot publication journal: the one record of what a kernel start with
// program rules is offered by the rule-source server (the blocked and proxy
// slots), what it fetched and revalidated, which target was accepted, which
// waits or is being published, the wanted and confirmed mode, the pending
// clean-up and rebuild, and the last errors. It lives in
// `hot-publication.json` in a compact envelope whose digest covers the
// journal's own re-encoding; the file sits in the user's roaming folder and
// the elevated host reads it, so every read is capped and checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/record.h"
#include "runtime_state/program_policy.h"
#include "services/program_routing/rules/acceptance.h"
#include "services/program_routing/rules/compiler.h"
#include "services/program_routing/rules/publication.h"
#include "services/program_routing/rules/store.h"

namespace pyrrox::program_routing {

using runtime_state::ProgramPolicyReceipt;

inline constexpr std::uint64_t kMaxJournalFileBytes = 67108864;

// The old-flow clean-up that follows a mode change. `rounds` is left out of
// the compact form when 0 and `roundIds` when empty.
struct Cleanup {
    std::uint64_t mode_revision = 0;
    std::vector<std::string> ids;
    bool attempted = false;
    bool limited = false;
    bool capture_limited = false;
    std::uint8_t rounds = 0;
    std::vector<std::string> round_ids;

    bool operator==(const Cleanup&) const = default;
    static const json::RecordSchema<Cleanup>& schema();
    void write(json::Writer& w) const;
};

// One kernel connection as the rebuild captured it.
struct FlowIdentity : json::RecordForms<FlowIdentity> {
    std::string id;
    std::string process_path;
    std::string started_at;
    std::string network;

    bool operator==(const FlowIdentity&) const = default;
    static const json::RecordSchema<FlowIdentity>& schema();
};

// The connection rebuild that follows a rule change.
struct RuleRebuild : json::RecordForms<RuleRebuild> {
    std::string batch_id;
    ProgramPolicyTarget baseline;
    ProgramPolicyTarget target;
    std::uint64_t mode_revision = 0;
    ProgramPolicyReceipt core;
    std::vector<std::string> changed_rule_ids;
    std::vector<FlowIdentity> frozen;
    std::vector<FlowIdentity> pending;
    std::vector<std::string> round_ids;
    bool selected = false;
    bool attempted = false;
    bool capture_limited = false;
    std::optional<std::string> capture_error;
    std::optional<std::string> error;
    std::uint64_t matched = 0;
    std::uint64_t closed = 0;
    std::uint64_t skipped = 0;

    bool operator==(const RuleRebuild&) const = default;
    static const json::RecordSchema<RuleRebuild>& schema();
};

// The staged publication of one target's content; each stage is written as
// [true for the blocked slot / false for the proxy slot, predicate].
struct Publication : json::RecordForms<Publication> {
    ProgramPolicyTarget target;
    Content content;
    std::vector<Stage> stages;
    std::uint64_t phase = 0;
    bool offered_any = false;

    bool operator==(const Publication&) const = default;
    static const json::RecordSchema<Publication>& schema();
};

// The last publication whose content was confirmed as a whole.
struct Applied : json::RecordForms<Applied> {
    ProgramPolicyTarget target;
    std::string content_hash;
    std::string confirmed_at;

    bool operator==(const Applied&) const = default;
    static const json::RecordSchema<Applied>& schema();
};

struct Journal {
    std::uint32_t schema_version = 1;
    std::uint64_t revision = 1;
    std::string instance;
    std::uint16_t port = 0;
    std::uint16_t api_port = 22110;
    std::string credential;  // the sealed bearer, base64
    std::string anchor_ref;
    std::uint64_t context_revision = 0;
    bool udp_supported = false;
    std::optional<ProgramPolicyReceipt> core;
    Slot blocked;
    Slot proxy;
    ProgramPolicyTarget accepted;
    ProgramPolicyTarget launch_target;
    std::optional<ProgramPolicyTarget> queued;
    std::optional<Publication> active;
    std::optional<Applied> applied;
    bool desired_enabled = false;
    std::uint64_t mode_revision = 0;
    std::optional<bool> confirmed_enabled;
    std::uint64_t confirmed_mode_revision = 0;
    Cleanup cleanup;
    std::optional<RuleRebuild> rebuild;  // left out of the compact form when absent
    std::optional<std::string> content_error;
    std::optional<std::string> mode_error;
    std::optional<std::string> source_error;

    bool operator==(const Journal&) const = default;
    static const json::RecordSchema<Journal>& schema();

    // The compact form: the bytes the envelope digest covers.
    std::string serialize() const;
    static Result<Journal> deserialize(std::string_view text);
};

// Whether a slot's body hash no longer matches its predicate (blocked first,
// then proxy; stops at the first).
bool verify_slot_body_hashes(const Slot& blocked, const Slot& proxy);

// The verified journal of `dir`, nothing when there is no file. Takes no lock.
// "program_rules_journal_read_failed:os=<n>", "program_rules_journal_invalid".
Result<std::optional<Journal>> read_hot_publication(const Path& dir);

// The same under the store lock; a folder that does not exist gives nothing
// and is not created.
Result<std::optional<Journal>> load_program_rules_journal(const Path& dir, Clock& clock = system_clock(),
                                                          Sleeper& sleeper = real_sleeper());

// The journal only when it was written for this intent revision and this
// anchor (`anchorRef` equal byte for byte); anything else is dropped.
std::optional<Journal> take_matching_program_rules(std::optional<Journal> journal, std::uint64_t intent_revision,
                                                   std::string_view policy_ref);

// The journal of this user's program-routing folder, loaded under the store
// lock: the folder's own failure, or `load_program_rules_journal`'s.
Result<std::optional<Journal>> load_program_rules_for_launch(Clock& clock = system_clock(),
                                                             Sleeper& sleeper = real_sleeper());

// Writes {"hash":..,"data":..} compactly through the atomic writer after
// proving the reader takes it back: the envelope decodes and the journal
// passes the reader's own checks (schema 1, a UUID instance, a port other
// than 0, an active publication of three stages and phase at most 3, slot
// bodies matching their hashes). The caller holds the store lock and has set
// the revision it wants. "program_rules_journal_candidate_unreadable" (over 64
// MiB or not readable back), "program_rules_journal_write_failed".
Result<void> write_hot_publication(const Path& dir, const Journal& journal);

// The update rule every change of a stored journal follows: under the store
// lock, read it ("program_rules_hot_not_preloaded" when there is none), let
// `change` check that it is still the journal meant (its failure ends the
// update) and change it, then write it with the revision raised by one unless
// nothing changed ("program_rules_revision_overflow").
Result<void> update_hot_publication(const Path& dir, const std::function<Result<void>(Journal&)>& change,
                                    Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// The update of the stored journal that `current` was read from: the journal
// re-read under the store locks must still be of its instance and context
// revision ("program_rules_context_changed"), then `change` changes it and
// it is written when that changed it (see `update_hot_publication`).
Result<void> update_hot_publication_of(const Path& dir, const Journal& current,
                                       const std::function<void(Journal&)>& change, Clock& clock = system_clock(),
                                       Sleeper& sleeper = real_sleeper());

// Records a content error in the stored journal when it is still the one of
// `current` (same instance and context revision), else
// "program_rules_context_changed".
Result<void> record_journal_content_error(const Path& dir, const Journal& current, std::string_view error_text,
                                          Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// Copies the acceptance control into the journal (memory only): a changed
// target becomes `accepted` and `queued`, the wanted mode follows, and a
// confirmation of this instance at the control's mode revision is taken over.
void apply_control_to_journal(Journal& journal, const Control& control);

}  // namespace pyrrox::program_routing
