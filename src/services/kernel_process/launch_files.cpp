#include "services/kernel_process/launch_files.h"

#include "foundation/atomic_file.h"
#include "foundation/json/writer.h"

namespace pyrrox::kernel_process {

Result<void> write_pretty_json_record(const platform::Path& path, const json::Value& record) {
    return write_file_atomically(path, json::to_file_layout(record) + "\n");
}

}  // namespace pyrrox::kernel_process
