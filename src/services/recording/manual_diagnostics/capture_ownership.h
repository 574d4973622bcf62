// Whether a live capture still owns the kernel diagnostic log capture, as the
// recording of live samples and the merge of session copies ask it. The test
// itself reads the kernel diagnostic log state, above this family
// (`diagnostic_live_capture::is_kernel_capture_owned_by_manual_session`): the
// GUI's start installs it here. Until then every answer is `unreadable`,
// which refuses as `not_owned` does; a process that never owns a capture (the
// runtime host) would get `not_owned` for every capture anyway.
#pragma once

#include <cstdint>
#include <string_view>

namespace pyrrox::manual_diagnostics {

enum class CaptureOwnership : std::uint8_t { owned = 0, not_owned = 1, unreadable = 2 };

using CaptureOwnershipTest = CaptureOwnership (*)(std::string_view report_id, std::string_view capture_id);

// Installs `test` (nullptr: none) and gives back the one it replaces.
CaptureOwnershipTest install_capture_ownership_test(CaptureOwnershipTest test);

// The installed test's answer; `unreadable` without one.
CaptureOwnership capture_ownership(std::string_view report_id, std::string_view capture_id);

}  // namespace pyrrox::manual_diagnostics
