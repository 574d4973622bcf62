#include "services/kernel/kernel_process/launch_files.h"

#include "foundation/atomic_file.h"
#include "foundation/json/writer.h"
#include "services/state/startup_recovery/data_dir.h"
#include "vocabulary/text.h"

namespace pyrrox::kernel_process {

Result<void> write_pretty_json_record(const platform::Path& path, const json::Value& record) {
    return write_file_atomically(path, json::to_file_layout(record) + "\n");
}

Result<void> write_selected_node_file(std::string_view node_id) {
    auto folder = startup_recovery::sing_box_data_dir();
    if (!folder) return folder.failure();
    json::Writer writer(json::Layout::Compact);
    writer.begin_object();
    writer.key("nodeId");
    writer.string(text::trim(node_id));
    writer.end_object();
    return write_file_atomically(*folder / kSelectedNodeFileName, writer.text());
}

}  // namespace pyrrox::kernel_process
