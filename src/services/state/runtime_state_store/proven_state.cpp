#include "services/state/runtime_state_store/proven_state.h"

#include <charconv>
#include <vector>

#include "foundation/app_paths.h"
#include "foundation/atomic_file.h"
#include "foundation/private_folder.h"
#include "foundation/record_file.h"
#include "platform/security.h"
#include "runtime_state/intent_snapshot.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"

namespace pyrrox::runtime_state_store {
namespace {

using platform::Path;

constexpr std::uint64_t kCountCap = 64;

struct Untold {
    std::string_view stage;
    std::string message;
};
thread_local std::vector<Untold> untold_refusals;

// What each proven file is: its names, its cap (the loader's) and what the
// loader would use.
struct FileKind {
    std::string_view name;
    std::string_view what;
    std::string_view stage;
    std::uint64_t cap;
    bool (*usable)(std::string_view bytes);
    std::string (*revision)(std::string_view bytes);
};

const FileKind& kind_of(ProvenFile file) {
    static const FileKind intent{
        app_paths::kRuntimeIntentFileName, "runtime intent", kIntentSetAsideStage, kRuntimeIntentCap,
        [](std::string_view bytes) {
            auto record = runtime_state::RuntimeIntentV2::deserialize(bytes);
            return record && record->schema_version == runtime_state::kRuntimeSchemaVersion && record->revision != 0;
        },
        [](std::string_view bytes) {
            auto record = runtime_state::RuntimeIntentV2::deserialize(bytes);
            return record ? "revision " + std::to_string(record->revision) : std::string("revision unknown");
        }};
    static const FileKind snapshot{
        app_paths::kRuntimeSnapshotFileName, "runtime snapshot", kSnapshotSetAsideStage, 64ull << 20,
        [](std::string_view bytes) {
            auto record = runtime_state::RuntimeSnapshotV2::deserialize(bytes);
            return record && record->schema_version == runtime_state::kRuntimeSchemaVersion;
        },
        [](std::string_view bytes) {
            auto record = runtime_state::RuntimeSnapshotV2::deserialize(bytes);
            return record ? "applied revision " + std::to_string(record->applied_intent_revision)
                          : std::string("applied revision unknown");
        }};
    return file == ProvenFile::Intent ? intent : snapshot;
}

Result<Path> private_file(std::string_view name) {
    auto folder = app_paths::private_kernel_folder();
    if (!folder) return folder.failure();
    return *folder / std::string(name);
}

void count_refusal() {
    auto folder = private_folder::prepare_private_folder();
    if (!folder) return;
    const std::uint64_t next = runtime_state_refusal_count() + 1;
    (void)write_file_atomically(*folder / std::string(kStateRefusalsFileName), std::to_string(next) + "\n");
}

// The bytes another program wrote, kept beside the file under the first free
// set-aside name (made new, never written through a name that exists).
Result<Path> keep_aside(const Path& path, const std::string& bytes) {
    for (int n = 1; n <= record_file::kAsideNames; ++n) {
        Path aside = path;
        aside += std::string(kStateAsideSuffix) + (n == 1 ? "" : "-" + std::to_string(n));
        auto file = platform::create_new_file(aside);
        if (!file) {
            if (platform::is_already_exists(file.failure())) continue;
            return file.failure();
        }
        Result<void> written = platform::write_all(*file, bytes);
        if (written) written = file->close();
        if (!written) return written.failure();
        return aside;
    }
    return fail("every set-aside name beside " + path.string() + " is taken");
}

// `proven` is the file's copy, none when there is none; `first_start` says
// that neither file has one yet.
void accept_file(ProvenFile which, const Path& path, const std::optional<std::string>& proven, bool first_start) {
    const FileKind& kind = kind_of(which);
    auto found = record_file::read_file_capped(path, kind.cap);
    if (!found && !platform::is_refused_file(found.failure()) && found.code().common() != Errc::too_large) return;
    if (!proven) {
        // A first start of a build that keeps copies: a usable file is what
        // the client last wrote. Once the other file has a copy, this one
        // was never written by the elevated side: whatever is there goes.
        if (first_start) {
            if (found && *found && kind.usable(**found)) (void)write_proven_copy(which, **found);
            return;
        }
        if (found && !*found) return;
    } else if (found && *found && **found == *proven) {
        return;
    }

    const std::string what(kind.what);
    std::string told;
    if (found && !*found) {
        told = what + " " + path.string() + " was missing";
    } else {
        // A file read whole is kept aside as a copy and then replaced in one
        // rename, so its name never stands empty for a reader without the
        // locks; a link or a pipe is moved itself.
        auto aside = found ? keep_aside(path, **found) : record_file::set_file_aside(path, kStateAsideSuffix, kind.what);
        told = aside ? what + " written by another program set aside as " + aside->string()
                     : what + " written by another program could not be set aside: " + aside.error();
    }
    if (proven) {
        auto restored = write_file_atomically(path, *proven);
        told += restored ? "; the client's own (" + kind.revision(*proven) + ") put back"
                         : "; putting the client's own back failed: " + restored.error();
    } else {
        // Nothing of the client's own to put in its place: the file goes.
        if (found && *found) (void)platform::remove_file(path);
        told += "; the client has written none";
    }
    count_refusal();
    untold_refusals.push_back({kind.stage, std::move(told)});
}

// A copy that cannot be read counts as none.
std::optional<std::string> copy_or_none(ProvenFile which) {
    auto copy = read_proven_copy(which);
    if (!copy || !*copy) return std::nullopt;
    return std::move(copy).value();
}

}  // namespace

bool process_proves_runtime_state() {
    auto elevated = platform::check_administrators_membership();
    return elevated && *elevated;
}

bool proven_file_usable(ProvenFile file, std::string_view bytes) { return kind_of(file).usable(bytes); }

Result<std::optional<std::string>> read_proven_copy(ProvenFile file) {
    auto ready = private_folder::private_folder_is_ready();
    if (!ready) return ready.failure();
    if (!*ready) return std::optional<std::string>{};
    const FileKind& kind = kind_of(file);
    auto path = private_file(kind.name);
    if (!path) return path.failure();
    return record_file::read_file_capped(*path, kind.cap);
}

Result<void> write_proven_copy(ProvenFile file, std::string_view bytes) {
    const FileKind& kind = kind_of(file);
    const std::string failed = "write the " + std::string(kind.what) + "'s proof failed: ";
    auto folder = private_folder::prepare_private_folder();
    if (!folder) return fail(failed + folder.error());
    auto written = write_file_atomically(*folder / std::string(kind.name), bytes);
    if (!written) return fail(failed + written.error());
    return success();
}

void accept_runtime_state_files(const RuntimeStatePaths& paths) {
    if (!process_proves_runtime_state()) return;
    const auto intent = copy_or_none(ProvenFile::Intent);
    const auto snapshot = copy_or_none(ProvenFile::Snapshot);
    const bool first_start = !intent && !snapshot;
    accept_file(ProvenFile::Intent, paths.intent, intent, first_start);
    accept_file(ProvenFile::Snapshot, paths.snapshot, snapshot, first_start);
}

std::uint64_t runtime_state_refusal_count() {
    auto ready = private_folder::private_folder_is_ready();
    if (!ready || !*ready) return 0;
    auto path = private_file(kStateRefusalsFileName);
    if (!path) return 0;
    auto text = record_file::read_file_capped(*path, kCountCap);
    if (!text || !*text) return 0;
    std::uint64_t count = 0;
    const std::string& digits = **text;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (error != std::errc()) return 0;
    return count;
}

void tell_runtime_state_refusals() {
    if (untold_refusals.empty()) return;
    std::vector<Untold> told;
    told.swap(untold_refusals);
    for (const auto& refusal : told) (void)record_runtime_event(std::string(refusal.stage), "limited", refusal.message);
}

}  // namespace pyrrox::runtime_state_store
