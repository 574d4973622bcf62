// The checked-in fixture front end (fixture/), packed at build time by
// pyrrox-asset-pack, and independent helpers to check the table against it.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "services/embedded_assets/packed_table.h"
#include "support/build_paths.h"

namespace pyrrox::embedded_assets {
const PackedTable& fixture_table();
}  // namespace pyrrox::embedded_assets

namespace pyrrox::testing {

inline std::filesystem::path fixture_dir() { return source_dir() / "tests/services/embedded_assets/fixture"; }
// The table the build packed from fixture_dir() (tests/services/embedded_assets/tests.cmake).
inline std::filesystem::path built_fixture_table() { return build_dir() / "tests/fixture_table.cpp"; }

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::string fixture_file(const std::string& key) { return read_bytes(fixture_dir() / key.substr(1)); }

// "'sha256-<base64>'" through OpenSSL's own digest and Base64, not the client's.
inline std::string openssl_csp_hash(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    unsigned char text[64] = {};
    const int length = EVP_EncodeBlock(text, digest, static_cast<int>(size));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)) + "'";
}

}  // namespace pyrrox::testing
