// The node of the self test's tests: a VLESS link over TLS to a name no test
// resolves, enough for the builder and the kernel's check.
#pragma once

#include "runtime_state/proxy_node.h"

namespace pyrrox::proxy_self_test::testing_support {

inline runtime_state::ProxyNode tls_node() {
    runtime_state::ProxyNode n;
    n.id = "node-1";
    n.name = "Tokyo";
    n.url = "vless://6f1c2b0a-4d3e-4f5a-8b9c-0d1e2f3a4b5c@node.example:443?security=tls&sni=node.example";
    n.valid = true;
    return n;
}

}  // namespace pyrrox::proxy_self_test::testing_support
