// The socket evidence of the captured kernel logs: the lines the scan kept as
// socket buffer or queue pressure and as socket errors, the socket error class
// counts summed over the sources, the pressure candidates split by transport,
// and the three pressure checks (UDP, TCP, transport not told). Pure; nothing
// fails: a malformed member contributes nothing.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_evaluation {

inline constexpr const char* kKernelLogEvidenceSource = "xrayDiagnosticLogs";

// The "socketPressureLines" of every source, names in order; sorted by bytes, unique.
std::vector<std::string> gather_socket_pressure_lines(const diagnostic_model::RunnerInput& input);
// The string items of every source's "socketErrorLines"; sorted by bytes, unique.
std::vector<std::string> gather_socket_error_lines(const json::Value& report);
// Every source's "socketErrorClassCounts" added per class, unsigned integer
// members only, each sum stopping at the largest u64.
std::map<std::string, std::uint64_t> sum_socket_error_class_counts(const json::Value& report);

struct PressureLinesByTransport {
    std::vector<std::string> udp;
    std::vector<std::string> tcp;
    std::vector<std::string> unknown;
};
// Each candidate in the list its transport names, in candidate order, repeats
// kept; a line that is no pressure line in none.
PressureLinesByTransport split_pressure_lines_by_transport(std::span<const std::string> candidates);

// "kernel-udp-resource-pressure", "kernel-tcp-resource-pressure",
// "kernel-unknown-socket-resource-pressure", in this order.
std::array<diagnostic_model::DiagnosticCheckResult, 3> build_socket_pressure_checks(
    std::span<const std::string> udp, std::span<const std::string> tcp, std::span<const std::string> unknown,
    std::span<const std::string> error_tail, bool coverage_complete);

}  // namespace pyrrox::diagnostic_evaluation
