// Makes the identity of the demo's account service for one build tree:
//   make_demo_service <folder> <port>
// writes into <folder> a certificate authority and the service's certificate
// for 127.0.0.1 (ca.pem, server-cert.pem, server-key.pem), a device signing
// constant of 32 letters (signing-constant), the service's address
// (service-url) and demo_service.h, which compiles the three into pyrrox-demo.
// scripts/run starts the fake account service with the same files, so the
// demo client (and every copy of it a relaunch starts) finds its service
// without any test switch.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/local_servers.h"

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
    const auto certificates = pyrrox::testing::make_test_certificates();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
    const std::string constant = random_letters(32);
    const std::string header =
        "// Made by make_demo_service for this build tree: the loopback account\n"
        "// service pyrrox-demo is built for. Not to be edited.\n"
        "#pragma once\n\n"
        "namespace pyrrox::demo {\n\n"
        "inline constexpr const char* kServiceUrl = \"" + url + "\";\n"
        "inline constexpr const char* kServiceRootPem = R\"pem(" + certificates.ca_pem + ")pem\";\n"
        "inline constexpr const char* kDeviceSigningConstant = \"" + constant + "\";\n\n"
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
