// pyrrox-demo: the client of scripts/run, built for the demo's loopback account
// service and outside world. The service's address, certificate authority and
// device signing constant and the diagnostics' public endpoints (the world's
// stand-ins, trusted through the same authority) are compiled in
// (demo_service.h, made for this build tree by make_demo_service),
// so every start of this executable, a relaunch after a language change
// included, reaches the same service; no test switch is involved, and the
// product's own executable is left as it is.
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <vector>

#include "app/process_entry.h"
#include "demo_service.h"
#include "foundation/crypto_lifetime.h"
#include "foundation/diagnostic_endpoints.h"
#include "foundation/service_endpoint.h"
#include "services/account/account_session/device_signing.h"

static_assert(std::size(pyrrox::demo::kDiagnosticEndpointUrls) == pyrrox::kDiagnosticEndpointCount);

int main() {
    pyrrox::keep_crypto_until_process_end();  // before the service root's certificate is read
    // Before anything reads the endpoints or the constant.
    std::vector<pyrrox::Result<void>> settings = {
        pyrrox::set_service_endpoint_for_tests(pyrrox::demo::kServiceUrl),
        pyrrox::set_service_root_for_tests(pyrrox::demo::kServiceRootPem),
        pyrrox::account_session::set_device_signing_constant_for_tests(pyrrox::demo::kDeviceSigningConstant),
        pyrrox::set_diagnostic_root_for_tests(pyrrox::demo::kServiceRootPem)};
    for (std::size_t i = 0; i < pyrrox::kDiagnosticEndpointCount; ++i) {
        settings.push_back(pyrrox::set_diagnostic_endpoint_for_tests(static_cast<pyrrox::DiagnosticEndpoint>(i),
                                                                     pyrrox::demo::kDiagnosticEndpointUrls[i]));
    }
    for (const auto& set : settings) {
        if (!set) {
            std::fprintf(stderr, "pyrrox-demo: %s\n", set.error().c_str());
            return 1;
        }
    }
    pyrrox::app::process_entry();
}
