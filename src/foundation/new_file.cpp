#include "foundation/new_file.h"

namespace pyrrox {

Result<void> write_new_file(const platform::Path& path, std::string_view content) {
    auto file = platform::create_new_file(path);
    if (!file) return file.failure();
    Result<void> written = platform::write_all(*file, content);
    if (written) written = platform::flush_to_disk(*file);
    if (Result<void> closed = file->close(); written && !closed) written = closed;
    if (!written) (void)platform::remove_file(path);
    return written;
}

}  // namespace pyrrox
