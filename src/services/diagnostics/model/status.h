// The status of a check, a section or a report, in its declared order. JSON
// carries the lower-case word ("pass"), the text report the display name
// ("Pass"); the roll-up rank orders severity with Skipped lowest.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "foundation/json/enumeration.h"

namespace pyrrox::diagnostic_model {

enum class DiagnosticStatus { Pass, Limited, Warn, Fail, Skipped };

// "pass", "limited", "warn", "fail", "skipped".
std::string_view json_text(DiagnosticStatus status);
// "Pass", "Limited", "Warn", "Fail", "Skipped".
std::string_view display_name(DiagnosticStatus status);
// Skipped 0, Pass 1, Limited 2, Warn 3, Fail 4.
int rank(DiagnosticStatus status);

// The status of highest rank, the later of equal ranks; Pass for none.
DiagnosticStatus roll_up(std::span<const DiagnosticStatus> statuses);

}  // namespace pyrrox::diagnostic_model

namespace pyrrox::json {

template <>
struct EnumInfo<diagnostic_model::DiagnosticStatus> {
    static constexpr std::array<std::string_view, 5> names{"pass", "limited", "warn", "fail", "skipped"};
};

}  // namespace pyrrox::json
