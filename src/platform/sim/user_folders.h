// Where the simulated machine keeps the folders that the user's own programs
// can change: each user's roaming and local application data, Downloads and
// Documents, and the common application data, and any of the first four that
// the shell's settings redirect elsewhere. The file calls keep every path
// below one of them free of links (see platform/files.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::platform::sim {

// How the file calls reach a user's folder without following a link: `start`
// is a folder the user cannot replace (the user's profile folder, the
// machine's root for the common application data, a redirected folder's
// parent, or a redirected folder that is a drive's root itself), opened by its
// path; `names` lead from it down to the user's folder itself, each opened
// without following a link (none when `start` is that folder).
struct UserFolderWalk {
    Path start;
    std::vector<std::string> names;
    // A known folder the shell's settings put outside the profile: it is
    // written only while its security lets this user create files and folders
    // there without elevation.
    bool redirected = false;

    Path user_folder() const;
};

// The walk to the user's folder that `path` lies below (an absolute,
// normalised path; the folder itself does not count), or none: of the
// redirected folders this process resolved on the current machine and the
// profile's own folders, the one that holds the path most closely. The
// machine's own stores are never below a user's folder. Decided by the
// path's words, so it costs no read of the machine.
std::optional<UserFolderWalk> user_folder_walk(const Path& path);

// A known folder that the shell's settings put at `folder` (the profile
// folder is `profile`): from now on this process treats the paths below it as
// below a user's folder. Called by known_folder_path.
void note_redirected_known_folder(const Path& folder, const Path& profile);

// Whether the security of the folder `folder` holds (read through the handle)
// lets this user create files and folders in it without elevation: its DACL
// grants them to the user, Everyone, Authenticated Users, Users or
// Interactive before any of those is denied them (Administrators counts
// only when elevated), or it has a null DACL. Otherwise access denied, naming
// the folder and the path `shown`.
Result<void> check_user_may_create_in(const File& folder, const Path& folder_path, const Path& shown);

}  // namespace pyrrox::platform::sim
