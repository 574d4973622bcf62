// The options of one one-click diagnostics run, as the page sends them: one
// key table drives the object and the array forms (fields in declared order,
// trailing defaults) and the writer the runner input echoes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/enumeration.h"
#include "foundation/json/record.h"

namespace pyrrox::one_click {

enum class DiagnosticScope { Full };
// Default first: the run's reports are redacted unless the page asks "debug".
enum class DiagnosticRedaction { Default, Debug };

struct DiagnosticRunOptions : json::RecordForms<DiagnosticRunOptions> {
    DiagnosticScope scope = DiagnosticScope::Full;
    DiagnosticRedaction redaction = DiagnosticRedaction::Default;
    bool allow_temporary_connection = true;
    // The wished collection budget, kept as given; the run clamps its own copy.
    std::uint64_t timeout_seconds = 90;
    bool media_ab_test = true;
    std::optional<std::string> target_node_name;

    bool operator==(const DiagnosticRunOptions&) const = default;
    static const json::RecordSchema<DiagnosticRunOptions>& schema();
};

}  // namespace pyrrox::one_click

namespace pyrrox::json {

template <>
struct EnumInfo<one_click::DiagnosticScope> {
    static constexpr std::array<std::string_view, 1> names{"full"};
};
template <>
struct EnumInfo<one_click::DiagnosticRedaction> {
    static constexpr std::array<std::string_view, 2> names{"default", "debug"};
};

}  // namespace pyrrox::json
