// The small files a kernel launch writes beside the kernel's configuration.
#pragma once

#include <string_view>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

// A record file other processes read at any time (the program-rules launch
// evidence): the file layout (two spaces), keys in byte order, one line feed at
// the end, through the atomic writer.
Result<void> write_pretty_json_record(const platform::Path& path, const json::Value& record);

inline constexpr std::string_view kSelectedNodeFileName = "sing-box-selected-node.json";

// sing-box-selected-node.json in the kernel data folder: {"nodeId":"<id>"} with
// the id trimmed, compact, no line feed, through the atomic writer (other
// processes read it at any time).
Result<void> write_selected_node_file(std::string_view node_id);

}  // namespace pyrrox::kernel_process
