// The small files a kernel launch writes beside the kernel's configuration.
#pragma once

#include "foundation/json/value.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

// A record file other processes read at any time (the program-rules launch
// evidence): the file layout (two spaces), keys in byte order, one line feed at
// the end, through the atomic writer.
Result<void> write_pretty_json_record(const platform::Path& path, const json::Value& record);

}  // namespace pyrrox::kernel_process
