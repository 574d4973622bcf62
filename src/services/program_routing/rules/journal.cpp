#include "services/program_routing/rules/journal.h"

#include "foundation/atomic_file.h"
#include "foundation/record_file.h"
#include "foundation/sha256.h"
#include "platform/files.h"
#include "vocabulary/program_rules_code.h"
#include "vocabulary/uuid.h"

namespace pyrrox::program_routing {

using json::Absence;
using json::field;
namespace kind = json::kind;
namespace code = program_rules_code;

namespace {

// A stage as the two-element array [blocked slot?, predicate].
struct StageKind {
    using type = Stage;
    static constexpr std::string_view expecting = "a stage [bool, predicate]";

    static json::Read<type> from_value(const json::Value& v) {
        if (!v.is_array() || v.size() != 2) return json::invalid_type(json::Found::of(v), expecting);
        auto blocked = kind::Bool::from_value(v[0]);
        if (!blocked) return std::move(blocked).failure();
        auto predicate = PredicateKind::from_value(v[1]);
        if (!predicate) return std::move(predicate).failure();
        return Stage{*blocked ? SlotName::Blocked : SlotName::Proxy, std::move(predicate).value()};
    }
    static json::Read<type> read(json::TextReader& r) {
        auto c = r.parse_whitespace();
        if (!c) return r.peek_error(json::syntax::kEofValue);
        if (*c != '[') return r.peek_invalid_type(expecting);
        return kind::nested<type>(
            r,
            [&]() -> json::Read<type> {
                bool first = true;
                auto more = r.next_element(first);
                if (!more) return std::move(more).failure();
                if (!*more) return r.peek_invalid_type(expecting);
                auto blocked = kind::Bool::read(r);
                if (!blocked) return std::move(blocked).failure();
                more = r.next_element(first);
                if (!more) return std::move(more).failure();
                if (!*more) return r.peek_invalid_type(expecting);
                auto predicate = PredicateKind::read(r);
                if (!predicate) return std::move(predicate).failure();
                more = r.next_element(first);
                if (!more) return std::move(more).failure();
                if (*more) return r.peek_invalid_type(expecting);
                return Stage{*blocked ? SlotName::Blocked : SlotName::Proxy, std::move(predicate).value()};
            },
            [&] { return r.end_seq(); });
    }
    static void write(json::Writer& w, const type& stage) {
        w.begin_array();
        w.boolean(stage.slot == SlotName::Blocked);
        PredicateKind::write(w, stage.predicate);
        w.end_array();
    }
    static json::Read<json::Value> to_value(const type& stage) {
        auto predicate = PredicateKind::to_value(stage.predicate);
        if (!predicate) return predicate;
        json::Value out = json::Value::array();
        out.push_back(json::Value(stage.slot == SlotName::Blocked));
        out.push_back(std::move(predicate).value());
        return out;
    }
};

// The clean-up record with its own compact writer (keys left out at their defaults).
struct CleanupKind {
    using type = Cleanup;
    static json::Read<type> from_value(const json::Value& v) { return json::record_from_value<Cleanup>(v); }
    static json::Read<type> read(json::TextReader& r) { return json::read_record<Cleanup>(r); }
    static void write(json::Writer& w, const type& v) { v.write(w); }
    static json::Read<json::Value> to_value(const type& v) { return json::record_to_value(v); }
};

Path journal_path(const Path& dir) { return join_program_routing_control_paths(dir)[1]; }

// The envelope as the file carries it, before any check.
json::Read<Envelope<Journal>> decode_envelope(std::string_view text) {
    return json::deserialize_record<Envelope<Journal>>(text);
}

}  // namespace

const json::RecordSchema<Cleanup>& Cleanup::schema() {
    using S = Cleanup;
    static const auto& s = *new json::RecordSchema<S>(
        "Cleanup", {
                       field<&S::mode_revision, kind::U64>("modeRevision", Absence::Required),
                       field<&S::ids, kind::TextList>("ids", Absence::Required),
                       field<&S::attempted, kind::Bool>("attempted", Absence::Required),
                       field<&S::limited, kind::Bool>("limited", Absence::Required),
                       field<&S::capture_limited, kind::Bool>("captureLimited", Absence::Required),
                       field<&S::rounds, kind::U8>("rounds", Absence::Default),
                       field<&S::round_ids, kind::TextList>("roundIds", Absence::Default),
                   });
    return s;
}

void Cleanup::write(json::Writer& w) const {
    w.begin_object();
    for (const auto& f : schema().fields()) {
        if ((f.key == "rounds" && rounds == 0) || (f.key == "roundIds" && round_ids.empty())) continue;
        w.key(f.key);
        f.write(w, *this);
    }
    w.end_object();
}

const json::RecordSchema<FlowIdentity>& FlowIdentity::schema() {
    using S = FlowIdentity;
    static const auto& s = *new json::RecordSchema<S>("FlowIdentity",
                                         {
                                             field<&S::id, kind::Text>("id", Absence::Required),
                                             field<&S::process_path, kind::Text>("processPath", Absence::Required),
                                             field<&S::started_at, kind::Text>("startedAt", Absence::Required),
                                             field<&S::network, kind::Text>("network", Absence::Required),
                                         });
    return s;
}

const json::RecordSchema<RuleRebuild>& RuleRebuild::schema() {
    using S = RuleRebuild;
    using Flows = kind::List<kind::Record<FlowIdentity>>;
    static const auto& s = *new json::RecordSchema<S>(
        "RuleRebuild",
        {
            field<&S::batch_id, kind::Text>("batchId", Absence::Required),
            field<&S::baseline, kind::Record<ProgramPolicyTarget>>("baseline", Absence::Required),
            field<&S::target, kind::Record<ProgramPolicyTarget>>("target", Absence::Required),
            field<&S::mode_revision, kind::U64>("modeRevision", Absence::Required),
            field<&S::core, kind::Record<ProgramPolicyReceipt>>("core", Absence::Required),
            field<&S::changed_rule_ids, kind::TextList>("changedRuleIds", Absence::Required),
            field<&S::frozen, Flows>("frozen", Absence::Required),
            field<&S::pending, Flows>("pending", Absence::Required),
            field<&S::round_ids, kind::TextList>("roundIds", Absence::Required),
            field<&S::selected, kind::Bool>("selected", Absence::Required),
            field<&S::attempted, kind::Bool>("attempted", Absence::Required),
            field<&S::capture_limited, kind::Bool>("captureLimited", Absence::Required),
            field<&S::capture_error, kind::OptText>("captureError", Absence::Absent),
            field<&S::error, kind::OptText>("error", Absence::Absent),
            field<&S::matched, kind::U64>("matched", Absence::Required),
            field<&S::closed, kind::U64>("closed", Absence::Required),
            field<&S::skipped, kind::U64>("skipped", Absence::Required),
        });
    return s;
}

const json::RecordSchema<Publication>& Publication::schema() {
    using S = Publication;
    static const auto& s = *new json::RecordSchema<S>(
        "Publication", {
                           field<&S::target, kind::Record<ProgramPolicyTarget>>("target", Absence::Required),
                           field<&S::content, kind::Record<Content>>("content", Absence::Required),
                           field<&S::stages, kind::List<StageKind>>("stages", Absence::Required),
                           field<&S::phase, kind::U64>("phase", Absence::Required),
                           field<&S::offered_any, kind::Bool>("offeredAny", Absence::Required),
                       });
    return s;
}

const json::RecordSchema<Applied>& Applied::schema() {
    using S = Applied;
    static const auto& s = *new json::RecordSchema<S>(
        "Applied", {
                       field<&S::target, kind::Record<ProgramPolicyTarget>>("target", Absence::Required),
                       field<&S::content_hash, kind::Text>("contentHash", Absence::Required),
                       field<&S::confirmed_at, kind::Text>("confirmedAt", Absence::Required),
                   });
    return s;
}

const json::RecordSchema<Journal>& Journal::schema() {
    using S = Journal;
    using Target = kind::Record<ProgramPolicyTarget>;
    static const auto& s = *new json::RecordSchema<S>(
        "Journal",
        {
            field<&S::schema_version, kind::U32>("schema", Absence::Required),
            field<&S::revision, kind::U64>("revision", Absence::Required),
            field<&S::instance, kind::Text>("instance", Absence::Required),
            field<&S::port, kind::U16>("port", Absence::Required),
            field<&S::api_port, kind::U16>("apiPort", Absence::Required),
            field<&S::credential, kind::Text>("credential", Absence::Required),
            field<&S::anchor_ref, kind::Text>("anchorRef", Absence::Required),
            field<&S::context_revision, kind::U64>("contextRevision", Absence::Required),
            field<&S::udp_supported, kind::Bool>("udpSupported", Absence::Required),
            field<&S::core, kind::Optional<kind::Record<ProgramPolicyReceipt>>>("core", Absence::Absent),
            field<&S::blocked, kind::Record<Slot>>("blocked", Absence::Required),
            field<&S::proxy, kind::Record<Slot>>("proxy", Absence::Required),
            field<&S::accepted, Target>("accepted", Absence::Required),
            field<&S::launch_target, Target>("launchTarget", Absence::Required),
            field<&S::queued, kind::Optional<Target>>("queued", Absence::Absent),
            field<&S::active, kind::Optional<kind::Record<Publication>>>("active", Absence::Absent),
            field<&S::applied, kind::Optional<kind::Record<Applied>>>("applied", Absence::Absent),
            field<&S::desired_enabled, kind::Bool>("desiredEnabled", Absence::Required),
            field<&S::mode_revision, kind::U64>("modeRevision", Absence::Required),
            field<&S::confirmed_enabled, kind::Optional<kind::Bool>>("confirmedEnabled", Absence::Absent),
            field<&S::confirmed_mode_revision, kind::U64>("confirmedModeRevision", Absence::Required),
            field<&S::cleanup, CleanupKind>("cleanup", Absence::Required),
            field<&S::rebuild, kind::Optional<kind::Record<RuleRebuild>>>("rebuild", Absence::Absent),
            field<&S::content_error, kind::OptText>("contentError", Absence::Absent),
            field<&S::mode_error, kind::OptText>("modeError", Absence::Absent),
            field<&S::source_error, kind::OptText>("sourceError", Absence::Absent),
        });
    return s;
}

std::string Journal::serialize() const {
    json::Writer w(json::Layout::Compact);
    w.begin_object();
    for (const auto& f : schema().fields()) {
        if (f.key == "rebuild" && !rebuild) continue;
        w.key(f.key);
        f.write(w, *this);
    }
    w.end_object();
    return w.take();
}

Result<Journal> Journal::deserialize(std::string_view text) {
    auto journal = json::deserialize_record<Journal>(text);
    if (!journal) return journal.failure().to_error();
    return std::move(journal).value();
}

bool verify_slot_body_hashes(const Slot& blocked, const Slot& proxy) {
    for (const Slot* slot : {&blocked, &proxy}) {
        if (sha256_hex(encode_rule_source(slot->predicate)) != slot->body_hash) return true;
    }
    return false;
}

namespace {

// What the reader holds a journal to beyond its digest; the writer holds every
// candidate to the same, so no file is written that its reader would refuse.
bool journal_consistent(const Journal& journal) {
    return journal.schema_version == 1 && uuid::parse_uuid(journal.instance) && journal.port != 0 &&
           !(journal.active && (journal.active->stages.size() != 3 || journal.active->phase > 3)) &&
           !verify_slot_body_hashes(journal.blocked, journal.proxy);
}

}  // namespace

Result<std::optional<Journal>> read_hot_publication(const Path& dir) {
    auto bytes = record_file::read_file_capped(journal_path(dir), kMaxJournalFileBytes);
    if (!bytes) {
        if (bytes.code().common() == Errc::too_large) return fail_code(code::journal_invalid);
        return code::journal_read_failed_error(bytes.failure().os_code);
    }
    if (!*bytes) return std::optional<Journal>{};
    auto envelope = decode_envelope(**bytes);
    if (!envelope) return fail_code(code::journal_invalid);
    Journal& journal = envelope->data;
    if (sha256_hex(journal.serialize()) != envelope->hash) return fail_code(code::journal_invalid);
    if (!journal_consistent(journal)) return fail_code(code::journal_invalid);
    return std::optional<Journal>{std::move(journal)};
}

Result<std::optional<Journal>> load_program_rules_journal(const Path& dir, Clock& clock, Sleeper& sleeper) {
    auto exists = platform::file_metadata(dir);
    if (!exists) {
        if (platform::is_not_found(exists.failure())) return std::optional<Journal>{};
        return fail_code(code::journal_read_failed);
    }
    auto lock = lock_program_routing_dir(dir, clock, sleeper);
    if (!lock) return lock.failure();
    return read_hot_publication(dir);
}

std::optional<Journal> take_matching_program_rules(std::optional<Journal> journal, std::uint64_t intent_revision,
                                                   std::string_view policy_ref) {
    if (!journal || journal->context_revision != intent_revision || journal->anchor_ref != policy_ref) {
        return std::nullopt;
    }
    return journal;
}

Result<std::optional<Journal>> load_program_rules_for_launch(Clock& clock, Sleeper& sleeper) {
    auto dir = resolve_program_routing_dir();
    if (!dir) return dir.failure();
    return load_program_rules_journal(*dir, clock, sleeper);
}

Result<void> write_hot_publication(const Path& dir, const Journal& journal) {
    const std::string data = journal.serialize();
    std::string text = R"({"hash":")" + sha256_hex(data) + R"(","data":)" + data + "}";
    if (text.size() > kMaxJournalFileBytes || !decode_envelope(text) || !journal_consistent(journal)) {
        return fail_code(code::journal_candidate_unreadable);
    }
    if (!write_file_atomically(journal_path(dir), text)) return fail_code(code::journal_write_failed);
    return {};
}

Result<void> update_hot_publication(const Path& dir, const std::function<Result<void>(Journal&)>& change,
                                    Clock& clock, Sleeper& sleeper) {
    auto lock = lock_program_routing_dir(dir, clock, sleeper);
    if (!lock) return lock.failure();
    auto stored = read_hot_publication(dir);
    if (!stored) return stored.failure();
    if (!*stored) return fail_code(code::hot_not_preloaded);
    Journal journal = std::move(**stored);
    const std::string before = journal.serialize();
    if (auto changed = change(journal); !changed) return changed.failure();
    if (journal.serialize() == before) return {};
    if (journal.revision == UINT64_MAX) return fail_code(code::revision_overflow);
    ++journal.revision;
    return write_hot_publication(dir, journal);
}

Result<void> update_hot_publication_of(const Path& dir, const Journal& current,
                                       const std::function<void(Journal&)>& change, Clock& clock,
                                       Sleeper& sleeper) {
    return update_hot_publication(
        dir,
        [&](Journal& journal) -> Result<void> {
            if (journal.instance != current.instance || journal.context_revision != current.context_revision) {
                return fail_code(code::context_changed);
            }
            change(journal);
            return {};
        },
        clock, sleeper);
}

Result<void> record_journal_content_error(const Path& dir, const Journal& current, std::string_view error_text,
                                          Clock& clock, Sleeper& sleeper) {
    return update_hot_publication_of(
        dir, current, [&](Journal& journal) { journal.content_error = std::string(error_text); }, clock, sleeper);
}

void apply_control_to_journal(Journal& journal, const Control& control) {
    if (control.target != journal.accepted) {
        journal.accepted = control.target;
        journal.queued = control.target;
    }
    journal.desired_enabled = control.desired_enabled;
    journal.mode_revision = control.mode_revision;
    if (control.confirmed && control.confirmed->instance == journal.instance &&
        control.confirmed->revision == control.mode_revision) {
        journal.confirmed_enabled = control.confirmed->enabled;
        journal.confirmed_mode_revision = control.mode_revision;
        if (control.confirmed->cleanup_pending && journal.cleanup.mode_revision != control.mode_revision) {
            journal.cleanup.limited = true;
        }
    }
}

}  // namespace pyrrox::program_routing
