/*
 * Answers ownership questions through one process-wide, atomically replaceable function pointer.
 */
#include "services/recording/manual_diagnostics/capture_ownership.h"

#include <atomic>

namespace pyrrox::manual_diagnostics {
namespace {

std::atomic<CaptureOwnershipTest>& installed_test() {
    static std::atomic<CaptureOwnershipTest> test{nullptr};
    return test;
}

}  // namespace

CaptureOwnershipTest install_capture_ownership_test(CaptureOwnershipTest test) {
    return installed_test().exchange(test);
}

CaptureOwnership capture_ownership(std::string_view report_id, std::string_view capture_id) {
    // Loaded once, so the null check and the call use the same pointer even if another thread
    // replaces it in between.
    const CaptureOwnershipTest test = installed_test().load();
    return test ? test(report_id, capture_id) : CaptureOwnership::unreadable;
}

}  // namespace pyrrox::manual_diagnostics
