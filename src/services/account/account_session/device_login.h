// A session without an account: the device signs in by itself with a signed
// request, and the front end's boot reuses the stored session of this device
// when there is one.
#pragma once

#include <string_view>

#include "services/account/account_session/account_login.h"

namespace pyrrox::account_session {

inline constexpr std::string_view kDeviceLoginPath = "/miniapi/passport/auth/deviceLogin";

// "device-login-start"; without a signing constant "device sign-in is not
// available in this build" (no epoch taken, nothing sent). Else a new epoch,
// the device key, the random text and signature over the clock's now read
// once, the default headers only, POST `devicetoken`, `devicerandom`,
// `devicesign`; the answer becomes a device session carrying the device token
// held so far, committed by the epoch; "device-login-done <summary text>".
// Steps are recorded under `operation`.
Result<session_store::SessionSummary> run_device_login(std::string_view operation, session_store::SessionState& state,
                                                       runtime_state::SharedState& shared,
                                                       const SessionCommandDeps& deps = {});

// The gates, then the device sign-in.
Result<session_store::SessionSummary> native_device_login(runtime_state::SharedState& shared,
                                                          session_store::SessionState& state,
                                                          kernel_process::KernelProcessState& process,
                                                          const SessionCommandDeps& deps = {});

// The gates, "start", then this device's stored session ("reuse <summary
// text>": no epoch, nothing sent) or "fallback-to-device-login" and the device
// sign-in under "ensure_native_session". The device id is copied under the
// shared state's lock and looked up after it is released: the lookup may
// read or delete credentials, and no lock is held across that.
Result<session_store::SessionSummary> ensure_native_session(runtime_state::SharedState& shared,
                                                            session_store::SessionState& state,
                                                            kernel_process::KernelProcessState& process,
                                                            const SessionCommandDeps& deps = {});

}  // namespace pyrrox::account_session
