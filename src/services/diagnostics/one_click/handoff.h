// The run's answer to a cache clear that takes the network over: the test at
// each checkpoint, the capture finished at most once, the short report that
// keeps what was collected, and the procedure that strings them together.
#pragma once

#include <optional>
#include <string_view>

#include "foundation/json/value.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/one_click/one_click_host.h"
#include "services/diagnostics/one_click/preflight_report.h"
#include "services/diagnostics/one_click/run_guard.h"
#include "services/diagnostics/one_click/run_state.h"

namespace pyrrox::one_click {

inline constexpr std::string_view kHandoffFinishReason = "cache-clear-handoff";
inline constexpr std::string_view kHandoffRedactionPolicy = "default: sensitive values redacted";
inline constexpr std::string_view kHandoffMessage = "清缓存已接管网络恢复，诊断停止主动操作并保留已有采集结果。";
inline constexpr std::string_view kHandoffPersistenceMessage =
    "诊断结果保留在返回值中，但本次报告落盘失败；不阻止清缓存。";

// Whether a cache clear asked the running run to hand the network over; read
// under the gate's mutex.
bool is_cache_clear_handoff_requested();

// The capture's evidence: the finish's report (or {captured, active false,
// finishError}) the first time; afterwards, or without a capture, {captured,
// active false, startError: the start's error or null}.
json::Value finish_run_live_capture(DiagnosticRunGuard& guard, std::string_view reason);

// One limited "cache-clear-handoff" section over the normalised handoff
// details; written whole as text into the report folder, `reportPath` set only
// once the file is written. A folder or a write that fails is the item
// "report-persistence", never a failure.
diagnostic_model::DiagnosticReport write_cache_clear_handoff_report(std::string_view stage, json::Value observations,
                                                                    json::Value kernel_logs,
                                                                    const ShortReportFiles& files);

// A checkpoint of the run: nothing when no cache clear asked; else the run's
// own intent given back (its hook), the capture finished, the handoff report
// written and the last event "done" sent. The report is the run's answer.
std::optional<diagnostic_model::DiagnosticReport> pass_handoff_checkpoint(DiagnosticRunState& run, OneClickHost& host,
                                                                          const ShortReportFiles& files,
                                                                          std::string_view stage);

}  // namespace pyrrox::one_click
