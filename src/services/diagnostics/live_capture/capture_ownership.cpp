/*
 * Decides ownership in two stages: every step needed to obtain the state and this process's
 * instance id must succeed, or the answer is unreadable, and only then are the fields compared.
 */
#include "services/diagnostics/live_capture/capture_ownership.h"

#include "foundation/record_file.h"
#include "platform/process.h"
#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "services/kernel/live_capture/state_update.h"
#include "services/state/startup_recovery/data_dir.h"
#include "vocabulary/utf16.h"

namespace pyrrox::diagnostic_live_capture {
namespace {

constexpr std::uint64_t kMaxOwnershipStateBytes = 1'048'576;

}  // namespace

CaptureOwnership is_kernel_capture_owned_by_manual_session(std::string_view report_id, std::string_view capture_id) {
    auto folder = startup_recovery::sing_box_data_dir();
    if (!folder) return CaptureOwnership::unreadable;
    auto bytes = record_file::read_file_capped(*folder / kernel_live_capture::kStateFileName, kMaxOwnershipStateBytes);
    // The first test catches a failed read and the second a read that yielded no content, so the
    // text is dereferenced only after both. Invalid UTF-8 is turned away before the parser sees
    // it.
    if (!bytes || !*bytes || !utf16::is_valid_utf8(**bytes)) return CaptureOwnership::unreadable;
    auto state = kernel_live_capture::parse_kernel_diagnostic_state(**bytes);
    if (!state) return CaptureOwnership::unreadable;
    auto instance = kernel_live_capture::process_instance_id();
    if (!instance) return CaptureOwnership::unreadable;

    // Process ids are reused by the system, so the id alone could match a state left by an earlier
    // process; the instance id must agree as well.
    const bool owned = state->running() && state->reason == "manual-diagnostics" &&
                       state->owner_pid == platform::current_process_id() && state->owner_instance_id == *instance &&
                       state->manual_report_id == report_id && state->live_capture_id == capture_id;
    return owned ? CaptureOwnership::owned : CaptureOwnership::not_owned;
}

}  // namespace pyrrox::diagnostic_live_capture
