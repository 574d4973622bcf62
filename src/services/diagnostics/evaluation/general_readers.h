// Readers the evaluators and section builders share beyond snapshots: the
// first positive integer among alternative keys, the set of non-blank texts
// and the kernel log lines of remote DNS-over-HTTPS queries. Pure; none fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_evaluation {

// The first key, in order, that yields a value above 0: a non-negative
// integer number, or text that, trimmed of Unicode white space, is an
// optional single "+" and decimal digits fitting 64 bits. 0, a float, "-5",
// "1e3" and an overflowing text yield nothing and the next key is tried.
std::optional<std::uint64_t> first_positive_integer_field(const json::Value& value, diagnostic_model::Keys keys);

// The texts not blank after trimming, untrimmed, sorted by bytes, each once.
std::vector<std::string> collect_nonblank_string_set(std::vector<std::string> texts);

// The lines whose ASCII-folded text holds "app/dns" and "dns-query" or
// "doh//", unchanged and in order.
std::vector<std::string> collect_app_doh_lines(std::span<const std::string> lines);

}  // namespace pyrrox::diagnostic_evaluation
