// The attempt records a runtime attempt trace carries, as the trace section,
// the throughput correlation and the listener-health summary read them: the
// attempts (else the history's summaries) with the trace's own record added
// when they lack it, a value found in a record or in its "attempt" event, and
// the records in order of their start. Pure; none fails.
#pragma once

#include <string_view>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_checks {

// Copies of the items of the trace's `attempts`, else of its
// `historyAttemptSummaries`. When both give none: the trace itself when it is
// an object holding `attemptId` (of any kind), else nothing. Otherwise a copy
// of the trace is appended when its `attemptId` is a string that no object in
// the list carries as its string `attemptId`. A trace that is no object gives
// nothing.
std::vector<json::Value> collect_attempt_summaries(const json::Value& trace);

// The record's member `key` when it is not null; else the member `key` of the
// `details` object of the first event whose `stage` is exactly "attempt" and
// whose details hold it (a null there included). Nothing for a record that is
// no object, or when neither holds the key. Valid while `record` lives
// unchanged.
const json::Value* attempt_trace_value(const json::Value& record, std::string_view key);

// Stable: records without a start (their own `startedAt`, else their earliest
// event) first, in their order, then the others by ascending start.
void sort_trace_events_by_time(std::vector<json::Value>& records);

}  // namespace pyrrox::diagnostic_checks
