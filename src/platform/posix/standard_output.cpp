#include "platform/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "platform/files.h"

namespace pyrrox::platform {
namespace {

// No descriptor 1 at all: the process has no standard output.
bool has_no_standard_output() { return ::fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

Result<void> write_standard_output(std::string_view text) {
    if (text.empty() || has_no_standard_output()) return success();
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return os_failure(errno != 0 ? errno : EIO);
    return success();
}

Result<void> flush_standard_output() {
    if (has_no_standard_output()) {
        std::clearerr(stdout);
        return success();
    }
    errno = 0;
    if (std::fflush(stdout) != 0) return os_failure(errno != 0 ? errno : EIO);
    return success();
}

}  // namespace pyrrox::platform
