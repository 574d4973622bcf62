// pyrrox-demo: the client of scripts/run, built for the demo's loopback account
// service. Its address, certificate authority and device signing constant are
// compiled in (demo_service.h, made for this build tree by make_demo_service),
// so every start of this executable, a relaunch after a language change
// included, reaches the same service; no test switch is involved, and the
// product's own executable is left as it is.
#include <cstdio>

#include "app/process_entry.h"
#include "demo_service.h"
#include "foundation/crypto_lifetime.h"
#include "foundation/service_endpoint.h"
#include "services/account/account_session/device_signing.h"

int main() {
    pyrrox::keep_crypto_until_process_end();  // before the service root's certificate is read
    // Before anything reads the endpoint or the constant.
    for (auto set : {pyrrox::set_service_endpoint_for_tests(pyrrox::demo::kServiceUrl),
                     pyrrox::set_service_root_for_tests(pyrrox::demo::kServiceRootPem),
                     pyrrox::account_session::set_device_signing_constant_for_tests(pyrrox::demo::kDeviceSigningConstant)}) {
        if (!set) {
            std::fprintf(stderr, "pyrrox-demo: %s\n", set.error().c_str());
            return 1;
        }
    }
    pyrrox::app::process_entry();
}
