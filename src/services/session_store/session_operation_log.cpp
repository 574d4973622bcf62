/*
 * Hands every caller the same process-wide log, built on the first call, whose record function
 * ignores what it is given.
 */
#include "services/session_store/session_operation_log.h"

namespace pyrrox::session_store {
namespace {

class UnrecordedSessionOperations final : public SessionOperationLog {
public:
    void record(std::string_view, std::string_view) override {}
};

}  // namespace

SessionOperationLog& session_operation_log() {
    static UnrecordedSessionOperations log;
    return log;
}

}  // namespace pyrrox::session_store
