// What the runtime host found when it cross-checked the kernel's local
// listeners: the owner check, the two protocol probes and the status it chose.
// A listener observation carries one under "runtimeVerification" (null when
// the host attached none), so the record lives below both the kernel status
// and the listener probes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json/record.h"
#include "foundation/json/writer.h"

namespace pyrrox::runtime_state {

struct RuntimeVerification {
    std::string status;             // "limited", "unready", "foreign-owner"
    std::string owner_observation;  // "managed", "foreign", "absent", "unavailable"
    bool managed_process_stable = false;
    // Null when the probes were not run.
    std::optional<bool> socks_tcp_reachable;
    std::optional<bool> http_tcp_reachable;
    std::optional<bool> socks_protocol_ready;
    std::optional<bool> http_protocol_ready;
    // Null on success or when the probes were not run.
    std::optional<std::string> socks_failure_class;
    std::optional<std::string> http_failure_class;
    std::uint64_t elapsed_ms = 0;
    std::uint64_t budget_ms = 0;
    std::string reason;

    bool operator==(const RuntimeVerification&) const = default;
    static const json::RecordSchema<RuntimeVerification>& schema();

    static constexpr std::string_view kKey = "runtimeVerification";

    // Writes the entry "runtimeVerification" (key and value) into the object
    // `writer` is writing: the twelve keys in order, nulls included, or null
    // when there is no record.
    static void serialize(json::Writer& writer, const std::optional<RuntimeVerification>& verification);
    // Sets the same entry in the JSON object `map`.
    static void serialize_to_value(json::Value& map, const std::optional<RuntimeVerification>& verification);
};

}  // namespace pyrrox::runtime_state
