// A complete installation folder for the security posture: "binaries" with a
// stand-in kernel, its licence, its version manifest naming the kernel's
// digest, the rule-set manifest, one rule set and the seed routing rules.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "foundation/sha256.h"
#include "support/temp_machine.h"

namespace pyrrox::testing {

inline constexpr std::string_view kPostureKernelBytes = "MZ stand-in kernel for the posture tests";

inline void write_posture_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string manifest_with_target_digest(std::string_view digest) {
    return R"({"version":"1.12.0","assets":{"x86_64-pc-windows-msvc":{"sha256":")" + std::string(digest) + R"("}}})";
}

struct PostureInstallation {
    TempDir dir;
    std::filesystem::path base() const { return dir.path(); }
    std::filesystem::path binaries() const { return dir.path() / "binaries"; }
    std::filesystem::path kernel() const { return binaries() / "sing-box.exe"; }

    PostureInstallation() {
        write_posture_file(kernel(), kPostureKernelBytes);
        write_posture_file(binaries() / "sing-box-LICENSE", "licence text");
        write_posture_file(binaries() / "sing-box-rule-set-version.json", R"({"version":"20250101"})");
        write_posture_file(binaries() / "sing-box-rule-set" / "geoip-cn.srs", "SRS\x01");
        write_posture_file(binaries() / "routing-rules.json", "{}");
        set_manifest(manifest_with_target_digest(sha256_hex(kPostureKernelBytes)));
    }
    void set_manifest(std::string_view text) const { write_posture_file(binaries() / "sing-box-version.json", text); }
};

}  // namespace pyrrox::testing
