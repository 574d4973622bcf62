/*
 * Deletes a retired folder tree through held handles, one small step at a time. Preparation opens
 * the chain from the root down to the folder, compares the folder's identity with the recorded one
 * and leaves it as the sole frame on a stack. The deletion loop then works on the top frame,
 * pushing a subfolder to descend and popping a folder once its listing is exhausted, until the
 * stack is empty. The loop needs the prepared state and changes it in place, so the counts can be
 * read after a failure too.
 */
#include "services/cache_clear/purge/identity_checked_delete.h"

#include <limits>
#include <utility>

#include "platform/file_security.h"
#include "platform/win32_error.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/target_rules.h"

namespace pyrrox::cache_clear_purge {
namespace {

constexpr std::uint32_t kAttributeDirectory = 0x10;
constexpr std::uint32_t kAttributeReparsePoint = 0x400;

// Stops at the maximum instead of wrapping to 0.
void count_one(std::uint64_t& count) {
    if (count < std::numeric_limits<std::uint64_t>::max()) ++count;
}

// The folder's parent handle: the frame below it, or the last ancestor.
const platform::File& parent_of_top(const TargetDeletion& deletion) {
    // The top frame must still occupy its slot here, even when moved from: with the frames folder,
    // a, b the parent of b is at index 1, and with the folder alone it is the last ancestor.
    if (deletion.stack.size() >= 2) return deletion.stack[deletion.stack.size() - 2].entry.handle;
    return deletion.ancestors.back();
}

Result<void> delete_through(const platform::File& parent, const platform::Path& path, const OpenedEntry& entry) {
    if (!platform::delete_held_entry(parent, path.filename().string(), entry.handle, path)) {
        return fail_code(kDeleteLockedOrDenied);
    }
    return success();
}

// One step: the top frame's next entry opened (and a file deleted, a folder
// pushed), or the emptied top frame deleted and popped.
Result<void> take_one_step(TargetDeletion& deletion) {
    DirectoryFrame& top = deletion.stack.back();
    auto next = top.listing.next();
    if (!next) return fail_code(kDeleteEnumerationFailed);
    if (!*next) {
        // The slot stays on the stack until after the delete because parent_of_top counts it. The
        // local frame keeps the handle open for the removal and closes it on return, whether or
        // not the removal succeeded.
        DirectoryFrame frame = std::move(deletion.stack.back());
        const platform::File& parent = parent_of_top(deletion);
        auto removed = delete_through(parent, frame.path, frame.entry);
        deletion.stack.pop_back();
        if (!removed) return removed;
        count_one(deletion.deleted);
        return success();
    }
    const platform::Path path = top.path / **next;
    // A listed name must be a single component below the frame's path. A name such as a\b would
    // yield a different parent, and an absolute one would replace the path altogether; both are
    // refused before the open.
    if (!path.has_parent_path() || path.parent_path() != top.path || path.filename() != **next) {
        return fail_code(kDeletePathInvalid);
    }
    auto opened = open_entry_no_follow(&top.entry.handle, **next, path);
    if (!opened) return opened.failure();
    // Counted before any deletion, so an entry that cannot be removed still shows as visited. The
    // bottom folder is counted as deleted but not here: one file and one empty subfolder end as
    // visited 2, deleted 3.
    count_one(deletion.visited);
    if (opened->is_directory) {
        // The bottom folder takes one of the 128 frames, so folders can nest 127 levels below it.
        if (deletion.stack.size() >= kMaxDirectoryFrames) return fail_code(kDeleteDepthLimit);
        auto listing = platform::list_held_directory(opened->handle, path);
        if (!listing) return fail_code(kDeleteEnumerationFailed);
        // This push may reallocate the stack and leave `top` dangling, so `top` must not be used
        // after it.
        deletion.stack.push_back(DirectoryFrame{path, std::move(opened).value(), std::move(listing).value()});
        return success();
    }
    if (auto removed = delete_through(top.entry.handle, path, *opened); !removed) return removed;
    count_one(deletion.deleted);
    return success();
}

}  // namespace

Result<OpenedEntry> open_entry_no_follow(const platform::File* parent, std::string_view name,
                                         const platform::Path& path) {
    auto handle = parent ? platform::open_held_entry_at(*parent, name, path) : platform::open_held_entry(path);
    if (!handle) return fail_code(kDeleteOpenFailed);
    // Read through the handle, so the answer describes the object opened even if the name is given
    // to another one meanwhile.
    auto information = platform::file_information_by_handle(*handle);
    if (!information) return fail_code(kDeleteIdentityUnknown);
    if (information->attributes & kAttributeReparsePoint) return fail_code(kDeleteReparseRejected);
    OpenedEntry entry;
    entry.handle = std::move(handle).value();
    entry.volume_serial = information->volume_serial;
    entry.file_index = information->file_index;
    entry.is_directory = (information->attributes & kAttributeDirectory) != 0;
    return entry;
}

Result<std::optional<TargetDeletion>> prepare_identity_checked_delete(const cache_clear::CacheClearEnvironment& environment,
                                                                      const cache_clear::RetiredTarget& target) {
    using Answer = std::optional<TargetDeletion>;
    auto folder = cache_clear::resolve_cache_clear_target_path(environment, target.target);
    if (!folder) return folder.failure();
    auto identity = cache_clear::read_directory_identity(*folder);
    if (!identity) return identity.failure();
    if (!*identity) return Answer{};

    const platform::Path path = folder->lexically_normal();
    // A bare root or a trailing separator leaves the filename empty and is refused, which also
    // guarantees at least one ancestor below.
    if (!path.is_absolute() || !path.has_parent_path() || path.filename().empty()) return fail_code(kDeletePathInvalid);
    std::vector<platform::Path> ancestors;
    // For C:\a\b\c this collects C:\a\b, C:\a and C:\; the next loop walks them in reverse, so
    // each one after the root is opened through the handle before it.
    for (platform::Path at = path.parent_path();; at = at.parent_path()) {
        ancestors.push_back(at);
        if (at == at.root_path()) break;
    }

    TargetDeletion deletion;
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        // Taken anew on each pass, since the push_back below may move the handles.
        const platform::File* parent = deletion.ancestors.empty() ? nullptr : &deletion.ancestors.back();
        auto opened = open_entry_no_follow(parent, it->filename().string(), *it);
        if (!opened) return opened.failure();
        if (!opened->is_directory) return fail_code(kDeleteAncestorInvalid);
        deletion.ancestors.push_back(std::move(opened->handle));
    }
    auto opened = open_entry_no_follow(&deletion.ancestors.back(), path.filename().string(), path);
    if (!opened) return opened.failure();
    // The path alone does not prove that this is the retired folder: another one may have been
    // created in its place since.
    if (!opened->is_directory || opened->volume_serial != target.identity.volume ||
        opened->file_index != target.identity.file_id) {
        return fail_code(kDeleteIdentityChanged);
    }
    auto listing = platform::list_held_directory(opened->handle, path);
    if (!listing) return fail_code(kDeleteEnumerationFailed);
    deletion.stack.push_back(DirectoryFrame{path, std::move(opened).value(), std::move(listing).value()});
    return Answer{std::move(deletion)};
}

Result<void> delete_with_identity_check(TargetDeletion& deletion, const cache_clear::CacheClearEnvironment& environment,
                                        const cache_clear::RetiredTarget& target, const DeletionChecks& checks) {
    for (;;) {
        // A fresh read per slice lets a target that was dropped or made active meanwhile stop the
        // deletion. What is already deleted stays deleted.
        auto read = cache_clear::read_cache_clear_state(environment);
        if (!read) return read.failure();
        if (auto eligible = checks.target_eligible(read->store, target); !eligible) return eligible;
        const auto slice_deadline = checks.clock->steady_now() + kSliceTime;
        // A slice ends after 64 steps or 8 ms, whichever comes first; time is checked between
        // steps, so a running step is not cut short. A tree of 1,000 steps needs at least 16
        // slices, hence 15 pauses or 375 ms of sleep.
        for (int step = 0; step < kStepsPerSlice; ++step) {
            if (checks.user_transaction_active()) return fail_code(kUserTransaction);
            const auto now = checks.clock->steady_now();
            if (now >= checks.round_deadline) return fail_code(kRoundBudget);
            if (now >= slice_deadline) break;
            if (deletion.stack.empty()) return success();
            if (auto stepped = take_one_step(deletion); !stepped) return stepped;
        }
        // Reached when the last step also used up the slice; returning here avoids a needless
        // pause and store read.
        if (deletion.stack.empty()) return success();
        checks.sleeper->sleep_for(kSlicePause);
    }
}

}  // namespace pyrrox::cache_clear_purge
