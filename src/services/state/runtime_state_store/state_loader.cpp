#include "services/state/runtime_state_store/state_loader.h"

#include <algorithm>
#include <vector>

#include "foundation/json/text_reader.h"
#include "foundation/perf/counters.h"
#include "foundation/record_file.h"
#include "foundation/timestamp.h"
#include "services/state/runtime_state_store/proven_state.h"

namespace pyrrox::runtime_state_store {
namespace {

using runtime_state::kRuntimeSchemaVersion;

// The files sit in a folder any program of the user can write, and the
// elevated host reads them: a file past its cap counts as refused, unread.
// The intent is a small record the GUI writes (a correct one is a few hundred
// bytes); the snapshot and the legacy state carry the host's records too.
constexpr std::uint64_t kStateFileCap = 64ull << 20;

struct FileBytes {
    enum class Kind { Absent, Read, Refused } kind = Kind::Absent;
    std::string bytes;  // Refused: the reader's text, which names the file and why (its cap, a link, no regular file)
};

// Only "not found" makes a file absent; any other read error is the load's
// failure, so that a file held by another program is never taken for corrupt.
Result<FileBytes> read_state_file(const Path& path, std::uint64_t cap) {
    auto failed = [&](const Error& error) {
        return fail("read runtime state file failed (" + path.string() + "): " + error.message, error.os_code);
    };
    auto file = platform::open_for_reading(path);
    if (!file) {
        if (platform::is_not_found(file.failure())) return FileBytes{};
        // A link or a pipe in the file's place is refused unread: damaged, as an oversized file is.
        if (platform::is_refused_file(file.failure())) return FileBytes{FileBytes::Kind::Refused, file.error()};
        return failed(file.failure());
    }
    auto bytes = record_file::read_capped(*file, path, cap);
    if (!bytes) {
        if (bytes.code().common() == Errc::too_large) return FileBytes{FileBytes::Kind::Refused, bytes.error()};
        return failed(bytes.failure());
    }
    return FileBytes{FileBytes::Kind::Read, std::move(bytes).value()};
}

enum class Judged { Absent, Present, Failed };

template <class Record>
struct JudgedFile {
    Judged judged = Judged::Absent;
    Record record;
    std::string refusal;  // Failed: why
};

// Reads and checks one state file; `check` refuses a record that parsed.
template <class Record, class Check>
Result<JudgedFile<Record>> judge_file(const Path& path, std::uint64_t cap, std::string_view name, Check check) {
    auto read = read_state_file(path, cap);
    if (!read) return read.failure();
    JudgedFile<Record> out;
    if (read->kind == FileBytes::Kind::Absent) return out;
    out.judged = Judged::Failed;
    const std::string refused = std::string(name) + " refused (" + path.string() + "): ";
    if (read->kind == FileBytes::Kind::Refused) {
        out.refusal = refused + read->bytes;
        return out;
    }
    auto record = Record::deserialize(read->bytes);
    if (!record) {
        out.refusal = refused + record.error();
        return out;
    }
    if (auto why = check(*record)) {
        out.refusal = refused + *why;
        return out;
    }
    out.judged = Judged::Present;
    out.record = std::move(record).value();
    return out;
}

std::optional<std::string> schema_refusal(std::uint32_t version) {
    if (version == kRuntimeSchemaVersion) return std::nullopt;
    return "schema version " + std::to_string(version);
}

Result<JudgedFile<RuntimeIntentV2>> judge_intent(const Path& path) {
    return judge_file<RuntimeIntentV2>(path, kRuntimeIntentCap, "runtime intent",
                                       [](const RuntimeIntentV2& intent) -> std::optional<std::string> {
                                           if (auto why = schema_refusal(intent.schema_version)) return why;
                                           if (intent.revision == 0) return "revision 0";
                                           return std::nullopt;
                                       });
}

Result<JudgedFile<RuntimeSnapshotV2>> judge_snapshot(const Path& path) {
    return judge_file<RuntimeSnapshotV2>(
        path, kStateFileCap, "runtime snapshot",
        [](const RuntimeSnapshotV2& snapshot) { return schema_refusal(snapshot.schema_version); });
}

RuntimeIntentV2 default_intent() {
    RuntimeIntentV2 intent;
    intent.updated_at = timestamp::utc_now_text();
    return intent;
}

// What the files hold: a pair to use as it is, the pair the legacy state
// gives (to be written as the two files, and the legacy file then deleted),
// or the reason they do not hold together, which a repairing load recovers.
struct JudgedPair {
    enum class Kind { Usable, FromLegacy, Recover } kind = Kind::Usable;
    RuntimeStatePair pair;
    std::string reason;
    std::optional<std::uint64_t> intent_revision;
    std::optional<std::uint64_t> applied_revision;

    static JudgedPair usable(RuntimeStatePair pair) { return {Kind::Usable, std::move(pair), {}, {}, {}}; }
    static JudgedPair recover(std::string reason, std::optional<std::uint64_t> intent = std::nullopt,
                              std::optional<std::uint64_t> applied = std::nullopt) {
        return {Kind::Recover, {}, std::move(reason), intent, applied};
    }
};

// Neither state file exists: the single-file state of earlier builds, if any,
// gives the pair.
Result<JudgedPair> judge_legacy_state(const RuntimeStatePaths& paths) {
    auto read = read_state_file(paths.legacy, kStateFileCap);
    if (!read) return read.failure();
    if (read->kind == FileBytes::Kind::Absent) {
        return JudgedPair::usable({default_intent(), RuntimeSnapshotV2::make_default(), std::nullopt});
    }
    const std::string refused = "legacy runtime state refused (" + paths.legacy.string() + "): ";
    if (read->kind == FileBytes::Kind::Refused) return JudgedPair::recover(refused + read->bytes);
    auto value = json::parse(read->bytes);
    if (!value) return JudgedPair::recover(refused + value.error());
    if (!value->is_object() || !value->contains("desiredRunning")) {
        return JudgedPair::recover(refused + "not an object with \"desiredRunning\"");
    }
    auto legacy = PersistedRuntimeState::from_value(*value);
    if (!legacy) return JudgedPair::recover(refused + legacy.error());

    JudgedPair judged;
    judged.kind = JudgedPair::Kind::FromLegacy;
    RuntimeStatePair& pair = judged.pair;
    pair.intent.revision = 1;
    pair.intent.updated_at = timestamp::utc_now_text();
    pair.intent.desired_running = legacy->desired_running;
    pair.intent.active_node_id = legacy->active_node_id;
    pair.intent.proxy_type = legacy->proxy_type;
    pair.intent.proxy_mode = legacy->proxy_mode;
    pair.intent.kill_switch_enabled = legacy->kill_switch_enabled;
    pair.intent.settings_revision = legacy->settings_revision;
    pair.intent.program_policy_target = legacy->program_policy_target;
    pair.intent.requested_ip_strategy = legacy->requested_ip_strategy;
    pair.snapshot = build_runtime_snapshot_record(*legacy);
    pair.snapshot.applied_intent_revision = 1;
    return judged;
}

// Reads and judges both files; nothing is written.
Result<JudgedPair> judge_runtime_state_files(const RuntimeStatePaths& paths) {
    auto intent = judge_intent(paths.intent);
    if (!intent) return intent.failure();
    auto snapshot = judge_snapshot(paths.snapshot);
    if (!snapshot) return snapshot.failure();

    std::optional<std::uint64_t> intent_revision;
    std::optional<std::uint64_t> applied_revision;
    if (intent->judged == Judged::Present) intent_revision = intent->record.revision;
    if (snapshot->judged == Judged::Present) applied_revision = snapshot->record.applied_intent_revision;

    if (intent->judged == Judged::Present) {
        if (snapshot->judged == Judged::Absent) {
            return JudgedPair::usable({std::move(intent->record), RuntimeSnapshotV2::make_default(), std::nullopt});
        }
        if (snapshot->judged == Judged::Present && *applied_revision <= *intent_revision) {
            return JudgedPair::usable({std::move(intent->record), std::move(snapshot->record), std::nullopt});
        }
        std::string reason =
            snapshot->judged == Judged::Failed ? snapshot->refusal : "snapshot revision is newer than intent revision";
        return JudgedPair::recover(std::move(reason), intent_revision, applied_revision);
    }
    if (intent->judged == Judged::Absent && snapshot->judged == Judged::Absent) return judge_legacy_state(paths);
    // No usable intent: only the snapshot's applied revision can be known.
    std::vector<std::string> found;
    if (intent->judged == Judged::Failed) found.push_back(intent->refusal);
    if (snapshot->judged == Judged::Failed) found.push_back(snapshot->refusal);
    if (found.empty()) found.push_back("runtime intent is missing while snapshot exists");
    std::string reason = found.front();
    if (found.size() > 1) reason += "; " + found.back();
    return JudgedPair::recover(std::move(reason), std::nullopt, applied_revision);
}

// A usable pair brought forward: revisions never go back within a process.
// An intent below the highest revision this process has known at the file
// (another program's older intent, or a fresh folder in place of the one this
// process used) is taken at that revision, its fields as they are; a pair at
// rest (its snapshot applied the intent) stays at rest, a pending one pending.
struct ForwardPair {
    RuntimeStatePair pair;
    bool intent_moved = false;
    bool snapshot_moved = false;
};

ForwardPair brought_forward(const RuntimeStatePaths& paths, RuntimeStatePair pair) {
    const std::uint64_t read = pair.intent.revision;  // never below the snapshot's applied one in a usable pair
    const std::uint64_t known = raise_known_intent_revision(paths.intent, read);
    ForwardPair out;
    out.pair = std::move(pair);
    if (known == read) return out;
    out.intent_moved = true;
    out.pair.intent.revision = known;
    if (out.pair.snapshot.applied_intent_revision == read) {
        out.snapshot_moved = true;
        out.pair.snapshot.applied_intent_revision = known;
    }
    return out;
}

// The repairing load writes a pair it brought forward, so that the files say
// what it hands out: every writer's comparison with the file, and the
// host's acknowledgement of a revision, then meet the same revision on disk.
Result<RuntimeStatePair> write_brought_forward(const RuntimeStatePaths& paths, const RuntimeIntentV2& read,
                                               ForwardPair forward) {
    if (forward.intent_moved) {
        auto written = write_runtime_intent_forward(paths.intent, read, forward.pair.intent.revision);
        if (!written) return written.failure();
    }
    if (forward.snapshot_moved) {
        auto written = write_runtime_snapshot(paths.snapshot, forward.pair.snapshot);
        if (!written) return written.failure();
    }
    return std::move(forward.pair);
}

}  // namespace

std::mutex& runtime_state_mutex() {
    static std::mutex mutex;
    return mutex;
}

Result<RuntimeStatePair> load_runtime_state_files(const RuntimeStatePaths& paths) {
    // What another program wrote in the client's place is set aside first.
    accept_runtime_state_files(paths);
    auto judged = judge_runtime_state_files(paths);
    if (!judged) return judged.failure();
    switch (judged->kind) {
        case JudgedPair::Kind::Usable: {
            const RuntimeIntentV2 read = judged->pair.intent;
            ForwardPair forward = brought_forward(paths, std::move(judged->pair));
            // Only an elevated process writes it: the elevated side would set
            // aside a pair written by one that is not and put its copy back,
            // and that one would write it forward again.
            if (!process_proves_runtime_state()) return std::move(forward.pair);
            return write_brought_forward(paths, read, std::move(forward));
        }
        case JudgedPair::Kind::Recover:
            return recover_corrupt_runtime_state(paths, std::move(judged->reason), judged->intent_revision,
                                                 judged->applied_revision);
        case JudgedPair::Kind::FromLegacy: break;
    }
    const RuntimeStatePair pair = brought_forward(paths, std::move(judged->pair)).pair;
    if (auto written = write_repaired_runtime_intent(paths.intent, pair.intent); !written) return written.failure();
    if (auto written = write_runtime_snapshot(paths.snapshot, pair.snapshot); !written) return written.failure();
    // A file that cannot be deleted stays; the state files now exist, so it is never read again.
    (void)platform::remove_file(paths.legacy);
    return pair;
}

Result<RuntimeStatePair> read_runtime_state_files_unchanged(const RuntimeStatePaths& paths) {
    auto judged = judge_runtime_state_files(paths);
    if (!judged) return judged.failure();
    if (judged->kind == JudgedPair::Kind::Recover) {
        return fail(std::string(kStateLeftUnrecovered) + judged->reason);
    }
    return brought_forward(paths, std::move(judged->pair)).pair;
}

LockedRuntimeState::TellAfterRelease::~TellAfterRelease() {
    if (armed) tell_runtime_state_refusals();
}

Result<LockedRuntimeState> LockedRuntimeState::open(Clock& clock, Sleeper& sleeper) {
    auto paths = runtime_state_paths();
    if (!paths) return paths.failure();
    if (auto created = create_runtime_state_dir(*paths); !created) return created.failure();
    std::unique_lock mutex(runtime_state_mutex());
    auto lock = lock_runtime_state(paths->lock, clock, sleeper);
    if (!lock) return lock.failure();
    auto files = load_runtime_state_files(*paths);
    if (!files) return files.failure();
    return LockedRuntimeState(std::move(paths).value(), std::move(mutex), std::move(lock).value(),
                              std::move(files).value());
}

Result<PersistedRuntimeState> load_runtime_state(Clock& clock, Sleeper& sleeper) {
    auto timer = perf::start_perf_timer(perf::CounterSlot::RuntimeStateLoad);
    // The locks are released when the lambda returns, before the measurement ends.
    auto state = [&]() -> Result<PersistedRuntimeState> {
        auto locked = LockedRuntimeState::open(clock, sleeper);
        if (!locked) return locked.failure();
        return compose_runtime_state(locked->files().intent, locked->files().snapshot);
    }();
    if (state) {
        perf::record_perf_counter_success(timer);
    } else {
        perf::record_perf_counter_failure(timer);
    }
    return state;
}

Result<PersistedRuntimeState> read_runtime_state_unchanged(Clock& clock, Sleeper& sleeper) {
    auto paths = runtime_state_paths(false);
    if (!paths) return paths.failure();
    std::unique_lock mutex(runtime_state_mutex());
    auto lock = lock_existing_runtime_state(paths->lock, clock, sleeper);
    if (!lock) return lock.failure();
    auto files = read_runtime_state_files_unchanged(*paths);
    if (!files) return files.failure();
    return compose_runtime_state(files->intent, files->snapshot);
}

Result<RuntimeIntentV2> prepare_runtime_state_dir(Clock& clock, Sleeper& sleeper) {
    auto locked = LockedRuntimeState::open(clock, sleeper);
    if (!locked) return locked.failure();
    return locked->files().intent;
}

}  // namespace pyrrox::runtime_state_store
