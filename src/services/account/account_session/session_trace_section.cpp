#include "services/account/account_session/session_trace_section.h"

#include <string>

#include "platform/process.h"

namespace pyrrox::account_session {

json::Value build_session_trace_section() {
    return build_session_trace_section(session_trace::process_session_operation_log());
}

json::Value build_session_trace_section(session_trace::SessionOperationLog& log) {
    json::Value section = json::Value::object();
    section["processScoped"] = true;
    auto copy = log.try_copy();
    if (!copy) {
        section["reason"] = std::string(kSessionTraceBusy);
        section["status"] = "limited";
        return section;
    }
    json::Value events = json::Value::array();
    for (const auto& record : copy->records) events.push_back(record.to_value());
    section["capacity"] = session_trace::kSessionOperationLogCapacity;
    section["dropped"] = copy->dropped;
    section["note"] = std::string(kSessionTraceNote);
    section["processId"] = platform::current_process_id();
    section["status"] = copy->records.empty() ? "unavailable" : "collected";
    section["events"] = std::move(events);
    return section;
}

}  // namespace pyrrox::account_session
