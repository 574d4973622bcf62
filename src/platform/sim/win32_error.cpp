#include "platform/win32_error.h"

#include <string>

namespace pyrrox::platform {
namespace {

const char* message_of(std::uint32_t code) {
    switch (code) {
        case 1: return "Incorrect function.";
        case 2: return "The system cannot find the file specified.";
        case 3: return "The system cannot find the path specified.";
        case 5: return "Access is denied.";
        case 6: return "The handle is invalid.";
        case 8: return "Not enough memory resources are available to process this command.";
        case 13: return "The data is invalid.";
        case 21: return "The device is not ready.";
        case 32: return "The process cannot access the file because it is being used by another process.";
        case 33: return "The process cannot access the file because another process has locked a portion of the file.";
        case 39: return "The disk is full.";
        case 50: return "The request is not supported.";
        case 52: return "You were not connected because a duplicate name exists on the network.";
        case 87: return "The parameter is incorrect.";
        case 111: return "The file name is too long.";
        case 112: return "There is not enough space on the disk.";
        case 122: return "The data area passed to a system call is too small.";
        case 126: return "The specified module could not be found.";
        case 127: return "The specified procedure could not be found.";
        case 183: return "Cannot create a file when that file already exists.";
        case 232: return "The pipe is being closed.";
        case 258: return "The wait operation timed out.";
        case 288: return "Attempt to release mutex not owned by caller.";
        case 1052: return "The requested control is not valid for this service.";
        case 1060: return "The specified service does not exist as an installed service.";
        case 1062: return "The service has not been started.";
        case 1063: return "The service process could not connect to the service controller.";
        case 1072: return "The specified service has been marked for deletion.";
        case 1073: return "The specified service already exists.";
        case 1004: return "Invalid flags.";
        case 1168: return "Element not found.";
        case 1305: return "The revision level is unknown.";
        case 1312: return "A specified logon session does not exist. It may already have been terminated.";
        case 1336: return "The access control list (ACL) structure is invalid.";
        case 1337: return "The security ID structure is invalid.";
        case 1338: return "The security descriptor structure is invalid.";
        case 1223: return "The operation was canceled by the user.";
        case 1359: return "An internal error occurred.";
        case 2202: return "The specified username is invalid.";
        case 5010: return "The object already exists.";
        default: return nullptr;
    }
}

// The common code a Windows error stands for, as `errno_code` gives it for the
// errors Linux reports, so callers ask the same question of either.
Errc common_code(std::uint32_t code) {
    switch (code) {
        case 2:     // ERROR_FILE_NOT_FOUND
        case 3:     // ERROR_PATH_NOT_FOUND
            return Errc::not_found;
        case 5: return Errc::access_denied;
        case 80:    // ERROR_FILE_EXISTS
        case 183:   // ERROR_ALREADY_EXISTS
            return Errc::already_exists;
        case 39:    // ERROR_HANDLE_DISK_FULL
        case 112:   // ERROR_DISK_FULL
            return Errc::no_space;
        case 258: return Errc::timeout;
        default: return Errc::none;
    }
}

}  // namespace

Error win32_error(std::uint32_t code) {
    const char* message = message_of(code);
    std::string text = message ? message : "Windows error " + std::to_string(code);
    return fail(common_code(code), text + " (os error " + std::to_string(code) + ")", static_cast<int>(code));
}

}  // namespace pyrrox::platform
