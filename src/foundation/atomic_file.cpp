#include "foundation/atomic_file.h"

#include <atomic>

#include "vocabulary/utf16.h"
#include "platform/process.h"

namespace pyrrox {
namespace {

constexpr int kCreateAttempts = 64;

// Shared by every write in the process, so a temporary name is never reused.
std::atomic<std::uint64_t> g_temp_counter{0};

std::string shown(const Path& path) { return utf16::to_utf8(utf16::from_utf8(path.string())); }

std::string temp_name_part(const Path& path) {
    std::string name = path.filename().string();
    if (name.empty() || !utf16::is_valid_utf8(name)) return "state.json";
    return name;
}

// The writer's text over the system's failure, keeping its codes (a refused
// link stays one to the caller).
Error wrapped(const Error& cause, std::string message) { return fail(cause.code, std::move(message), cause.os_code); }

}  // namespace

Result<void> write_file_atomically(const Path& path, std::string_view content) {
    auto written = write_file_atomically_with_identity(path, content);
    if (!written) return written.failure();
    return success();
}

Result<FileIdentity> write_file_atomically_with_identity(const Path& path, std::string_view content) {
    auto written = write_file_atomically_with_handle_identity(path, content);
    if (!written) return written.failure();
    return FileIdentity{path, written->size, written->last_write_time};
}

Result<platform::HandleIdentity> write_file_atomically_with_handle_identity(const Path& path, std::string_view content) {
    Path parent = path.parent_path();
    if (parent.empty() || !path.has_filename()) return fail("atomic file parent unavailable: " + shown(path));
    // The folder is held from here on: the temporary file and the rename stay
    // in it, whatever is put in its place meanwhile.
    auto folder = platform::create_and_open_folder(parent);
    if (!folder) {
        return wrapped(folder.failure(), "create atomic file directory failed (" + shown(parent) + "): " + folder.error());
    }
    const std::string name = path.filename().string();

    std::string prefix = "." + temp_name_part(path) + ".tmp." + std::to_string(platform::current_process_id()) + ".";
    std::string temp_name;
    Path temp;
    std::optional<platform::File> file;
    for (int attempt = 0; attempt < kCreateAttempts && !file; ++attempt) {
        temp_name = prefix + std::to_string(g_temp_counter.fetch_add(1));
        temp = parent / temp_name;
        auto created = platform::create_new_file_in(*folder, temp_name);
        if (created) {
            file.emplace(std::move(created).value());
        } else if (!platform::is_already_exists(created.failure())) {
            return wrapped(created.failure(), "create atomic temp file failed (" + shown(temp) + "): " + created.error());
        }
    }
    if (!file) return fail("create atomic temp file failed after collision retries (" + shown(path) + ")");

    auto abandon = [&](const Error& cause, std::string message) -> Result<platform::HandleIdentity> {
        (void)file->close();
        (void)platform::remove_file_in(*folder, temp_name);
        return wrapped(cause, std::move(message));
    };
    if (auto r = platform::write_all(*file, content); !r) {
        return abandon(r.failure(), "write atomic temp file failed (" + shown(temp) + "): " + r.error());
    }
    if (auto r = platform::flush_to_disk(*file); !r) {
        return abandon(r.failure(), "sync atomic temp file failed (" + shown(temp) + "): " + r.error());
    }
    // The rename keeps the file's id, size and write time: this is the target's
    // identity once the replace is done.
    auto written = platform::handle_identity(*file);
    if (!written) return abandon(written.failure(), "sync atomic temp file failed (" + shown(temp) + "): " + written.error());
    (void)file->close();

    // Replacing the target and moving to an absent one are one rename here.
    Result<void> replaced = platform::move_in_folder_write_through(*folder, temp_name, name);
    if (!replaced) return abandon(replaced.failure(), "atomic replace failed (" + shown(temp) + " -> " + shown(path) + "): " + replaced.error());
    return *written;
}

Result<FileIdentity> read_file_identity(const Path& path) {
    auto metadata = platform::file_metadata(path);
    if (!metadata) return metadata.failure();
    return FileIdentity{path, metadata->size, metadata->last_write_time};
}

}  // namespace pyrrox
