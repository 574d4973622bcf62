// Where the session commands record their steps for diagnostics: the session
// operation trace, which the account session's operation log keeps. That log
// is not part of this build yet, so `session_operation_log()` records nothing;
// the log replaces it when it exists, and tests hand in their own.
#pragma once

#include <string_view>

namespace pyrrox::session_store {

class SessionOperationLog {
public:
    virtual ~SessionOperationLog() = default;

    // One step of a session command: `operation` names the command
    // ("native_logout"), `detail` is a stage word optionally followed by
    // key=value pairs ("done authFrom=none sessionAvailable=false"). Never
    // fails, and never carries a token.
    virtual void record(std::string_view operation, std::string_view detail) = 0;
};

// This build's log: the trace does not exist yet, so nothing is recorded.
SessionOperationLog& session_operation_log();

}  // namespace pyrrox::session_store
