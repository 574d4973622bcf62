// Whether a JSON value reports a failure somewhere inside it: a member named
// like a failure ("error", "errors", "failed", "failureReason",
// "policy_failure_reason", ...) holding a value that is one. Pure; recurses
// only as deep as the value, which the JSON reader bounds for parsed text.
#pragma once

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_evaluation {

// Members in key order, each key reduced to its ASCII letters (lower-cased)
// and digits; a failure key with a failure value answers true, any other
// member is searched in turn; arrays element by element.
bool contains_failure_indicator(const json::Value& value);

// A boolean itself; a number that is not zero; a text that, trimmed and
// lower-cased, is neither empty nor "0", "ok", "null", "none", "pass",
// "false" or "success"; an array or object holding such a value; never null.
bool is_failure_value(const json::Value& value);

}  // namespace pyrrox::diagnostic_evaluation
