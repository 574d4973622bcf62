// The checked-in fixture front end (fixture/), packed at build time by
// pyrrox-asset-pack, and independent helpers to check the table against it.
#pragma once

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "services/gui/embedded_assets/packed_table.h"
#include "support/build_paths.h"

namespace pyrrox::embedded_assets {
const PackedTable& fixture_table();
}  // namespace pyrrox::embedded_assets

namespace pyrrox::testing {

inline std::filesystem::path fixture_dir() { return source_dir() / "tests/services/gui/embedded_assets/fixture"; }
// The table the build packed from fixture_dir() (tests/services/gui/embedded_assets/tests.cmake).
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

// The sources of one directive of a policy, in order.
inline std::vector<std::string> sources_of(const std::string& policy, const std::string& directive) {
    std::vector<std::string> sources;
    std::size_t at = policy.find(directive + " ");
    if (at == std::string::npos) return sources;
    std::istringstream words(policy.substr(at + directive.size(), policy.find(';', at) - at - directive.size()));
    for (std::string word; words >> word;) sources.push_back(word);
    return sources;
}

// The nonces a served page's elements carry, in page order.
inline std::vector<std::string> nonces_in(const std::string& text) {
    static const std::regex nonce(R"(nonce="([0-9]+)\")");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), nonce); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

}  // namespace pyrrox::testing
