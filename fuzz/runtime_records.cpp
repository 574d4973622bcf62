// The runtime records' text and value readers: intent, snapshot and the older
// persisted state; the attempt trace summary and its history lines; the proxy
// node; the kernel diagnostic state.
#include "fuzz_check.h"
#include "runtime_state/attempt_trace.h"
#include "runtime_state/intent_snapshot.h"
#include "runtime_state/persisted_state.h"
#include "runtime_state/proxy_node.h"
#include "services/kernel/live_capture/diagnostic_log_state.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"

using namespace pyrrox;
using namespace pyrrox::runtime_state;

namespace {

// The text reader decides what is tested: text it refuses ends the check at once, so the value
// reader may accept more than the text reader without failing here. Nodes are compared by their
// serialized text, not field by field.
void check_proxy_node(std::string_view text) {
    auto node = ProxyNode::deserialize(text);
    if (!node) return;
    // The node reader can accept text that the full JSON parse refuses. That passes only for a
    // failure refused_only_in_skipped_members allows, and with no parsed value the comparison of
    // the two readers is left out.
    if (auto parsed = json::parse(text); !parsed) {
        fuzz::require(fuzz::refused_only_in_skipped_members(parsed.failure()),
                      "a node the text reader accepts is valid JSON");
    } else {
        auto by_value = ProxyNode::from_value(*parsed);
        fuzz::require(static_cast<bool>(by_value), "the value reader accepts what the text reader accepts");
        fuzz::require(by_value->serialize() == node->serialize(), "both readers read the same node");
    }
    // Runs after either branch, so a node whose text did not parse as JSON must still survive
    // being written and read.
    auto again = ProxyNode::deserialize(node->serialize());
    fuzz::require(again && again->serialize() == node->serialize(), "a written node reads back the same");
}

// An absent "updatedAt" reads as the time of reading.
void same_updated_at(PersistedRuntimeState& read, const PersistedRuntimeState& reference) {
    // Two reads of one text happen at different moments, so a filled-in time would differ between
    // them. The copy is unconditional: a comparison made after it cannot show a difference in this
    // field.
    read.updated_at = reference.updated_at;
}

void check_attempt_summary(std::string_view text) {
    auto trace = runtime_state_store::parse_attempt_summary(text);
    if (!trace) return;
    // Reads back the pretty form but compares the compact one, so both writers are exercised.
    auto again = runtime_state_store::parse_attempt_summary(trace->serialize_pretty());
    fuzz::require(again && again->serialize() == trace->serialize(), "a written summary reads back the same");
}

void check_diagnostic_state(std::string_view text) {
    auto state = kernel_live_capture::parse_kernel_diagnostic_state(text);
    if (!state) return;
    auto again = kernel_live_capture::parse_kernel_diagnostic_state(state->serialize_pretty());
    fuzz::require(again && again->serialize() == state->serialize(), "a written diagnostic state reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The 8 covers cases 0 to 6 plus the default; a new reader needs a higher count and its own
    // case, or its choice lands in the default.
    auto [choice, text] = fuzz::select(data, size, 8);
    switch (choice) {
        case 0: fuzz::check_record_forms<RuntimeIntentV2>(text); break;
        case 1: fuzz::check_record_forms<RuntimeSnapshotV2>(text); break;
        case 2: fuzz::check_record_forms<PersistedRuntimeState>(text, same_updated_at); break;
        case 3: fuzz::check_record_forms<RuntimeAttemptTrace>(text); break;
        case 4: fuzz::check_record_forms<RuntimeAttemptEvent>(text); break;
        case 5: check_attempt_summary(text); break;
        case 6: check_proxy_node(text); break;
        default: check_diagnostic_state(text); break;
    }
    return 0;
}
