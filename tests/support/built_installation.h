// This test process as a part of the build's installation: the stand-in kernel
// the build places in `binaries` is then the installation's own kernel, as it
// is for the built client, and not another program on the kernel's ports.
#pragma once

#include "services/kernel/kernel_process/installation_dir.h"
#include "support/build_paths.h"

namespace pyrrox::testing {

class ScopedBuiltInstallation {
public:
    ScopedBuiltInstallation() { kernel_process::set_installation_dir(platform::Path(build_dir())); }
    ~ScopedBuiltInstallation() { kernel_process::set_installation_dir(std::nullopt); }
    ScopedBuiltInstallation(const ScopedBuiltInstallation&) = delete;
    ScopedBuiltInstallation& operator=(const ScopedBuiltInstallation&) = delete;
};

}  // namespace pyrrox::testing
