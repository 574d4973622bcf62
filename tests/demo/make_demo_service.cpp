// Makes the identity of the demo's account service and outside world for one
// build tree:
//   make_demo_service <folder> <port>
// writes into <folder> a certificate authority and the certificate of the
// service and of the outside world's stand-ins, for 127.0.0.1 and the
// world's names (ca.pem, server-cert.pem, server-key.pem), a device signing
// constant of 32 letters (signing-constant), the service's address
// (service-url) and demo_service.h, which compiles them and the diagnostics'
// endpoint table of the world (support/loopback_world.h) into pyrrox-demo.
// scripts/run starts the fake account service and the world with the same
// files, so the demo client (and every copy of it a relaunch starts) finds
// them without any test switch.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/local_servers.h"
#include "support/loopback_world.h"

namespace {

bool write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::string random_letters(std::size_t count) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device seed;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += kLetters[pick(seed)];
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_demo_service <folder> <port>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int port = std::atoi(argv[2]);
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "make_demo_service: not a port: %s\n", argv[2]);
        return 2;
    }
    std::filesystem::create_directories(folder);
    const auto certificates = pyrrox::testing::make_test_certificates(pyrrox::testing::loopback_world_host_names());
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
    const std::string constant = random_letters(32);
    const auto world = pyrrox::testing::loopback_world_endpoints(static_cast<std::uint16_t>(port), certificates.ca_pem);
    std::string endpoints;
    for (std::size_t i = 0; i < pyrrox::kDiagnosticEndpointCount; ++i) {
        endpoints += "    \"" + world.urls[i] + "\",\n";
    }
    const std::string header =
        "// Made by make_demo_service for this build tree: the loopback account\n"
        "// service pyrrox-demo is built for. Not to be edited.\n"
        "#pragma once\n\n"
        "namespace pyrrox::demo {\n\n"
        "inline constexpr const char* kServiceUrl = \"" + url + "\";\n"
        "inline constexpr const char* kServiceRootPem = R\"pem(" + certificates.ca_pem + ")pem\";\n"
        "inline constexpr const char* kDeviceSigningConstant = \"" + constant + "\";\n"
        "// The outside world's stand-ins, in the order of DiagnosticEndpoint; their\n"
        "// root is kServiceRootPem.\n"
        "inline constexpr const char* kDiagnosticEndpointUrls[] = {\n" + endpoints + "};\n\n"
        "}  // namespace pyrrox::demo\n";
    const bool written = write(folder / "ca.pem", certificates.ca_pem) &&
                         write(folder / "server-cert.pem", certificates.server_cert_pem) &&
                         write(folder / "server-key.pem", certificates.server_key_pem) &&
                         write(folder / "signing-constant", constant + "\n") && write(folder / "service-url", url + "\n") &&
                         write(folder / "demo_service.h", header);
    if (!written) {
        std::fprintf(stderr, "make_demo_service: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
