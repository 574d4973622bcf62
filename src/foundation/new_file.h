// A file written once under a name no one else holds: the writer of the
// files a person opens (diagnostic reports, the self test's result), whose
// folders any program of the user can write to.
#pragma once

#include <string_view>

#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox {

// Creates `path` as a new file and writes `content` to disk. A name already
// taken, by a file, a link, a named pipe or a second name of another file,
// fails with the "exists" error and nothing is opened or followed. A write,
// flush or close that fails removes the file this call made, so no cut file
// is left, and gives that failure's text.
Result<void> write_new_file(const platform::Path& path, std::string_view content);

}  // namespace pyrrox
