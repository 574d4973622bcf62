// The probes' options that point the diagnostics' public endpoints at test
// servers: "--endpoint <name>=<url>" (the endpoint by its test-setting name)
// and "--root <PEM file>" (the throw-away root), both set through the test
// hooks before anything reads the table.
#pragma once

#include <cstddef>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/diagnostic_endpoints.h"

namespace pyrrox::probe_options {

inline std::optional<DiagnosticEndpoint> endpoint_named(std::string_view name) {
    for (std::size_t i = 0; i < kDiagnosticEndpointCount; ++i) {
        if (diagnostic_endpoint_name(static_cast<DiagnosticEndpoint>(i)) == name) return static_cast<DiagnosticEndpoint>(i);
    }
    return std::nullopt;
}

enum class EndpointOption {
    NotOne,    // args[i] is some other word or option
    Taken,     // set; i is on the option's value
    BadUsage,  // an endpoint setting without "=" or with an unknown name
    Refused,   // the hook refused it; its reason went to standard error
};

// Reads the option at args[i], if it is one of the two and has its value.
inline EndpointOption take_endpoint_option(const std::vector<std::string>& args, std::size_t& i) {
    const std::string& a = args[i];
    if (a == "--endpoint" && i + 1 < args.size()) {
        const std::string& setting = args[++i];
        const auto equals = setting.find('=');
        const auto endpoint = endpoint_named(setting.substr(0, equals));
        if (equals == std::string::npos || !endpoint) return EndpointOption::BadUsage;
        if (auto set = set_diagnostic_endpoint_for_tests(*endpoint, setting.substr(equals + 1)); !set) {
            std::cerr << set.error() << "\n";
            return EndpointOption::Refused;
        }
        return EndpointOption::Taken;
    }
    if (a == "--root" && i + 1 < args.size()) {
        std::ifstream file(args[++i]);
        std::stringstream pem;
        pem << file.rdbuf();
        if (auto set = set_diagnostic_root_for_tests(pem.str()); !set) {
            std::cerr << set.error() << "\n";
            return EndpointOption::Refused;
        }
        return EndpointOption::Taken;
    }
    return EndpointOption::NotOne;
}

}  // namespace pyrrox::probe_options
