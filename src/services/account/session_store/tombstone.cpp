#include "services/account/session_store/tombstone.h"

#include "foundation/app_paths.h"
#include "foundation/atomic_file.h"
#include "foundation/json/writer.h"
#include "foundation/timestamp.h"

namespace pyrrox::session_store {
namespace {

constexpr std::string_view kTombstoneFile = "session-store-tombstone.json";

bool not_found(const Error& error) { return error.code.common() == Errc::not_found || platform::is_not_found(error); }

}  // namespace

Result<platform::Path> session_tombstone_path() {
    auto folder = app_paths::client_folder(app_paths::Root::Roaming);
    if (!folder) return folder.failure();
    return *folder / kTombstoneFile;
}

Result<void> write_session_tombstone(const platform::Path& path, std::string_view operation, const Clock& clock) {
    json::Writer w(json::Layout::File);
    w.begin_object();
    w.key("schemaVersion");
    w.unsigned_integer(1);
    w.key("operation");
    w.string(operation);
    w.key("updatedAt");
    w.string(timestamp::format_record_time(clock.wall_now()));
    w.end_object();
    std::string text = w.take() + "\n";
    return write_file_atomically(path, text);
}

Result<void> remove_session_tombstone(const platform::Path& path) {
    auto removed = platform::remove_file(path);
    if (removed || not_found(removed.failure())) return success();
    return fail("remove session tombstone failed (" + path.string() + "): " + removed.error());
}

Result<bool> session_tombstone_present(const platform::Path& path) {
    auto metadata = platform::link_metadata(path);
    if (metadata) return true;
    if (not_found(metadata.failure())) return false;
    return fail_code(kSessionTombstoneUnobservable);
}

Error session_epoch_exhausted_error() { return fail("session operation epoch exhausted"); }

}  // namespace pyrrox::session_store
