/*
 * Reads the runtime's intent, snapshot and settings files below the roaming folder and folds them
 * into one JSON object that says whether the runtime is ready and which revisions, modes and
 * hashes it was seen with. The intent is read again after the other two, and the observation is
 * dropped if it differs, so that readiness is not judged across two intents. A missing member
 * becomes null in the path lookup, so an incomplete file still gives an object with the same
 * member names. The saved program routing file is read last and may be absent.
 */
#include "services/recording/manual_diagnostics/validation_evidence.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "foundation/json/kind_equal.h"
#include "foundation/json/text_reader.h"
#include "services/common/settings/settings_records.h"

namespace pyrrox::manual_diagnostics::evidence {
namespace {

using json::Value;

// The value at the end of `names`, or null when a member is missing or a
// value on the way is no object.
Value at(const Value& root, std::initializer_list<std::string_view> names) {
    // The walk moves a pointer and copies only the value it ends on. A member that holds null
    // gives the same answer as a missing one.
    const Value* current = &root;
    for (std::string_view name : names) {
        if (!current->is_object()) return nullptr;
        auto found = current->find(name);
        if (found == current->end()) return nullptr;
        current = &*found;
    }
    return *current;
}

// A JSON number without fraction, exponent or minus sign: the parser keeps
// exactly those unsigned.
bool non_negative_integer(const Value& v) { return v.is_number_unsigned(); }

bool ready(const Value& intent, const Value& snapshot, const Value& settings) {
    const Value revision = at(intent, {"revision"});
    const Value settings_revision = at(settings, {"revision"});
    const Value mode = at(intent, {"proxyMode"});
    const Value type = at(intent, {"proxyType"});
    const Value status = at(snapshot, {"runtimeStatus"});
    const Value session = at(snapshot, {"sessionActive"});
    const Value running = at(intent, {"desiredRunning"});
    // Kinds are tested before equality, since two missing members would both be null and pass as
    // equal. An intent at revision 7 with a snapshot that applied 6 is not ready; neither is one
    // made from settings revision 3 when the settings now stand at 4.
    return non_negative_integer(revision) && json::json_equal(revision, at(snapshot, {"appliedIntentRevision"})) &&
           non_negative_integer(settings_revision) &&
           json::json_equal(at(intent, {"settingsRevision"}), settings_revision) && mode.is_string() &&
           type.is_string() && json::json_equal(mode, at(settings, {"settings", "proxyMode"})) &&
           json::json_equal(type, at(settings, {"settings", "proxyType"})) && session.is_boolean() &&
           session.get<bool>() && running.is_boolean() && running.get<bool>() && status.is_string() &&
           status.get_ref<const std::string&>() == "connected" && at(snapshot, {"startedAt"}).is_string();
}

Value program_policy(const std::optional<Value>& saved, const Value& intent, const Value& snapshot) {
    // A named null gives `store` something to refer to for the whole function. Without a saved
    // file the two saved members are null and the other eight are still looked up.
    const Value none;
    const Value& store = saved ? *saved : none;
    return Value{
        {"savedRevision", at(store, {"snapshot", "revision"})},
        {"savedPolicyHash", at(store, {"snapshot", "policyHash"})},
        {"targetPolicyHash", at(intent, {"programPolicyTarget", "policyHash"})},
        {"sourceSavedRevision", at(intent, {"programPolicyTarget", "sourceSavedRevision"})},
        {"loadedPolicyHash", at(snapshot, {"programPolicyReceipt", "target", "policyHash"})},
        {"loadedIntentRevision", at(snapshot, {"programPolicyReceipt", "intentRevision"})},
        {"evidenceKind", at(snapshot, {"programPolicyReceipt", "evidenceKind"})},
        {"launchConfigDigest", at(snapshot, {"programPolicyReceipt", "launchConfigDigest"})},
        {"coreBinaryHash", at(snapshot, {"programPolicyReceipt", "coreBinaryHash"})},
        {"observationError", at(snapshot, {"programPolicyObservationError"})},
    };
}

// The settings as the runtime was given them: a file that does not exist
// stands for the default settings at revision 0 (a user who never changed a
// setting has none); a file that is there must be read.
std::optional<Value> read_settings(const platform::Path& path) {
    if (auto read = read_bounded_json_file(path)) return read;
    // Reached when the settings gave no value. Only a path that is certainly not there may stand
    // for the defaults; a damaged or unreadable file must not pass as untouched settings.
    auto there = platform::link_metadata(path);
    if (there || !platform::is_not_found(there.failure())) return std::nullopt;
    // The revision is written as an unsigned number because ready() accepts no other kind.
    return Value{{"revision", std::uint64_t{0}}, {"settings", settings::AppSettings{}.to_value()}};
}

Value not_observable(std::string_view reason) {
    return Value{{"available", false}, {"ready", false}, {"reason", reason}};
}

}  // namespace

std::optional<Value> read_bounded_json_file(const platform::Path& path) {
    auto file = platform::open_for_reading(path);
    if (!file) return std::nullopt;
    // A file of 2097152 bytes passes; a larger one comes back as 2097153 and is refused, so a
    // cut-off beginning is never parsed.
    auto bytes = platform::read_up_to(*file, kMaxEvidenceFileBytes + 1);
    if (!bytes || bytes->size() > kMaxEvidenceFileBytes) return std::nullopt;
    auto parsed = json::parse(*bytes);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

Value collect_validation_evidence(const EvidenceSources& sources) {
    auto roaming = sources.folders(platform::KnownFolder::RoamingAppData);
    if (!roaming) return Value{{"available", false}, {"ready", false}};
    const platform::Path client = *roaming / "pyrrox-desktop";
    const platform::Path intent_path = client / "sing-box" / "runtime-intent.json";

    const auto intent = read_bounded_json_file(intent_path);
    const auto snapshot = read_bounded_json_file(client / "sing-box" / "runtime-snapshot.json");
    const auto settings = read_settings(client / "settings.json");
    if (!intent || !snapshot || !settings) return not_observable("snapshot-unavailable");
    if (sources.before_second_intent_reading) sources.before_second_intent_reading();
    const auto intent_again = read_bounded_json_file(intent_path);
    // The whole documents are compared, not just the revision, and a second reading that fails
    // counts as a change.
    if (!intent_again || !json::json_equal(*intent, *intent_again)) {
        return not_observable("intent-changed-during-observation");
    }

    // Values are copied as found, side by side: a `proxyMode` of "rule" beside a
    // `selectedProxyMode` of "global" shows why `ready` is false. A member that differs from call
    // to call, such as the time of reading, would break the comparison callers make.
    Value observed{
        {"available", true},
        {"ready", ready(*intent, *snapshot, *settings)},
        {"intentRevision", at(*intent, {"revision"})},
        {"appliedIntentRevision", at(*snapshot, {"appliedIntentRevision"})},
        {"settingsRevision", at(*intent, {"settingsRevision"})},
        {"selectedSettingsRevision", at(*settings, {"revision"})},
        {"proxyMode", at(*intent, {"proxyMode"})},
        {"proxyType", at(*intent, {"proxyType"})},
        {"selectedProxyMode", at(*settings, {"settings", "proxyMode"})},
        {"selectedProxyType", at(*settings, {"settings", "proxyType"})},
        {"sessionActive", at(*snapshot, {"sessionActive"})},
        {"sessionStartedAt", at(*snapshot, {"startedAt"})},
        {"runtimeStatus", at(*snapshot, {"runtimeStatus"})},
        {"requestedIpStrategy", at(*intent, {"requestedIpStrategy"})},
        {"effectiveIpStrategy", at(*snapshot, {"effectiveIpStrategy"})},
        {"nodeIdentitySource", "intent-revision"},
    };
    const auto saved = read_bounded_json_file(client / "program-routing" / "saved.json");
    observed["programPolicy"] = program_policy(saved, *intent, *snapshot);
    return observed;
}

}  // namespace pyrrox::manual_diagnostics::evidence
