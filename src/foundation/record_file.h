// A record kept in a file of its own: read with a size cap, parsed through the
// record's key table, replaced through the atomic writer, guarded by a lock
// file taken with a deadline, and changed under an optional revision check.
// Stores build on it: each gives its path, its cap, its lock and, where its
// file is not the plain key-table form, its own parser and text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/atomic_file.h"
#include "foundation/clock.h"
#include "foundation/deadline_lock.h"
#include "foundation/json/record.h"
#include "foundation/json/writer.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::record_file {

using Path = platform::Path;

// Reads an open file whole, refusing one of more than `max_bytes` (nullopt: no
// limit). The size is asked of the handle before anything is read, and at most
// max_bytes + 1 bytes are ever read, so neither a large file nor one that grows
// during the read costs more memory than the cap.
// "<path> is <n> bytes, more than the limit of <cap> bytes"
// "<path> grew past the limit of <cap> bytes while it was read"
// Both carry Errc::too_large, so a caller can tell them from a read error.
Result<std::string> read_capped(platform::File& file, const Path& path, std::optional<std::uint64_t> max_bytes);

// The same from a path: nullopt when the file does not exist.
Result<std::optional<std::string>> read_file_capped(const Path& path, std::optional<std::uint64_t> max_bytes);

// The names a file set aside takes: `<path><suffix>`, then `<suffix>-2` up
// to `<suffix>-1000`, then `<suffix>-<random UUID>` (a few draws).
inline constexpr int kAsideNames = 1000;
inline constexpr int kRandomAsideTries = 8;

// Moves a file its reader could not use beside itself under a name no other
// file has (a link at `path` is moved itself, never followed), never
// replacing one: a taken name (also one taken a moment ago) tries the next,
// so every numbered name taken still leaves a random one. Gives the new path;
// "set aside <what> failed (<path> -> <aside>): <error>", or "set aside
// <what> failed (<path>): every name tried is taken". Callers hold the lock
// that guards the file, so that no writer's fresh file is what moves.
Result<Path> set_file_aside(const Path& path, std::string_view suffix, std::string_view what);

// What belongs at a name of the client's own.
enum class EntryKind { File, Folder };

// A name of the client's own that its readers refuse, moved beside itself
// with set_file_aside so that it no longer stands in the way of every later
// run: a link (moved itself, its target untouched), and for a file also a
// pipe, a device, a folder or a file with a second name (a hard link; only
// this name moves). Gives "<what> <path> set aside as <aside> (<why>)";
// nothing when the name is absent, usable, or lies behind a folder that is
// itself refused (whose own entry is set aside first); the move's failure
// otherwise. An entry found usable once moved (a writer that does not hold
// the lock replaced it meanwhile) is moved back and nothing is told.
Result<std::optional<std::string>> set_unusable_entry_aside(const Path& path, EntryKind kind, std::string_view suffix,
                                                            std::string_view what);

// The revision after `stored` for a change made against `expected`: a
// different stored revision is "<conflict> expected=<e> actual=<s>", the last
// revision there is (2^64 - 1) is `overflow`.
Result<std::uint64_t> next_revision(std::uint64_t stored, std::uint64_t expected, std::string_view conflict,
                                    std::string_view overflow);

template <class R>
struct Options {
    // Largest file read; nullopt reads any size (only where a store's file
    // has always been read whole).
    std::optional<std::uint64_t> max_bytes;
    // The file's reader and writer: by default the key table's reader and the
    // file layout followed by one line feed.
    std::function<Result<R>(std::string_view)> parse = [](std::string_view text) -> Result<R> {
        auto record = json::deserialize_record<R>(text);
        if (!record) return record.failure().to_error();
        return std::move(record).value();
    };
    std::function<std::string(const R&)> text = [](const R& record) {
        json::Writer w(json::Layout::File);
        json::write_record(w, record);
        return w.take() + "\n";
    };
    // The lock file every change takes, polled until the deadline.
    std::optional<Path> lock_path;
    std::chrono::milliseconds lock_retry{10};
    std::chrono::milliseconds lock_timeout{10000};
    // The record's revision, for changes under a revision check.
    std::uint64_t R::*revision = nullptr;
    std::string conflict_text = "record_revision_conflict";
    std::string overflow_text = "record_revision_overflow";
};

template <class R>
class RecordFile {
public:
    explicit RecordFile(Path path, Options<R> options = {}) : path_(std::move(path)), options_(std::move(options)) {}

    const Path& path() const { return path_; }
    const Options<R>& options() const { return options_; }

    Result<R> parse(std::string_view bytes) const { return options_.parse(bytes); }
    std::string text(const R& record) const { return options_.text(record); }

    // The record stored; nullopt when there is no file.
    Result<std::optional<R>> read() const {
        auto bytes = read_file_capped(path_, options_.max_bytes);
        if (!bytes) return bytes.failure();
        if (!*bytes) return std::optional<R>{};
        auto record = parse(**bytes);
        if (!record) return record.failure();
        return std::optional<R>{std::move(record).value()};
    }

    // The record from a file the caller opened (to compare its identity
    // around the read, say).
    Result<R> read_open(platform::File& file) const {
        auto bytes = read_capped(file, path_, options_.max_bytes);
        if (!bytes) return bytes.failure();
        return parse(*bytes);
    }

    // Writes the record's text in place of the file, atomically and durably.
    Result<FileIdentity> replace(const R& record) const {
        return write_file_atomically_with_identity(path_, text(record));
    }

    Result<platform::FileLock> lock(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper()) const {
        if (!options_.lock_path) return fail("record file " + path_.string() + " has no lock file");
        return lock_file_until(*options_.lock_path, options_.lock_retry, options_.lock_timeout, clock, sleeper);
    }

    // Read, change and replace under the lock file (when there is one). A
    // missing file starts from the default record. With `expected_revision`
    // the stored revision must equal it, and the written record carries the
    // next one. Gives the record as written.
    Result<R> update(std::optional<std::uint64_t> expected_revision, const std::function<Result<void>(R&)>& change,
                     Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper()) const {
        platform::FileLock held;
        if (options_.lock_path) {
            auto taken = lock(clock, sleeper);
            if (!taken) return taken.failure();
            held = std::move(taken).value();
        }
        auto stored = read();
        if (!stored) return stored.failure();
        R record = std::move(stored).value().value_or(R{});
        std::optional<std::uint64_t> revision;
        if (expected_revision) {
            if (options_.revision == nullptr) return fail("record file " + path_.string() + " keeps no revision");
            auto next = next_revision(record.*options_.revision, *expected_revision, options_.conflict_text,
                                      options_.overflow_text);
            if (!next) return next.failure();
            revision = *next;
        }
        if (auto changed = change(record); !changed) return changed.failure();
        if (revision) record.*options_.revision = *revision;
        if (auto written = replace(record); !written) return written.failure();
        return record;
    }

private:
    Path path_;
    Options<R> options_;
};

}  // namespace pyrrox::record_file
