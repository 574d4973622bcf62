// The one writer of persisted files: a reader in any process sees the complete
// old content or the complete new content, and the new content is on disk
// before it becomes visible. And the cheap fingerprint caches compare.
#pragma once

#include <cstdint>
#include <string_view>

#include "vocabulary/result.h"
#include "platform/files.h"

namespace pyrrox {

using Path = platform::Path;

struct FileIdentity {
    Path path;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;  // last-write time, 100 ns units since 1601-01-01 UTC

    bool operator==(const FileIdentity&) const = default;
};

Result<void> write_file_atomically(const Path& path, std::string_view content);
// The same, giving the identity of the file this call wrote (taken from the
// written file itself before it replaced the target, so a concurrent writer's
// later replace can never be mistaken for this one).
Result<FileIdentity> write_file_atomically_with_identity(const Path& path, std::string_view content);
// The same, giving what the system reported of the written file through its
// handle, likewise before the replace: file id, volume, size and last-write
// time stay what the target then has (the change time moves with the replace).
Result<platform::HandleIdentity> write_file_atomically_with_handle_identity(const Path& path, std::string_view content);
Result<FileIdentity> read_file_identity(const Path& path);

}  // namespace pyrrox
