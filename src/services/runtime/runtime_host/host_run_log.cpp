#include "foundation/atomic_file.h"
#include "foundation/clock.h"
#include "foundation/log_files.h"
#include "foundation/timestamp.h"
#include "services/runtime/runtime_host/runtime_host.h"

namespace pyrrox::runtime_host {

void write_runtime_host_run_log(std::string_view error) {
    auto path = log_files::create_timestamped_log_file("runtime-host");
    if (!path) return;
    std::string line = timestamp::format_rfc3339_utc(system_clock().wall_now()) + " runtime host failed: ";
    for (char c : error) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    (void)write_file_atomically(*path, line);
}

}  // namespace pyrrox::runtime_host
