// The security posture: the verdict on the resource files the installer puts
// beside the executable (the kernel, its licence, its version manifest, the
// rule-set manifest, the rule sets, the seed routing rules) and on the kernel's
// SHA-256 against its manifest. Computed on demand, never stored. Sensitive
// operations pass `require_security_posture`; the front end reads the posture
// through `get_security_posture`; diagnostics embed `to_value`.
//
// What it detects: a missing or damaged resource file and a corrupted kernel.
// What it does not: a tampered installation. The manifest lies beside the
// kernel, so whoever can rewrite one can rewrite the other.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::security_posture {

inline constexpr std::string_view kPostureBlocked = "Security posture blocked sensitive operation";
// The deadline the gates' callers pass when they work inside no larger budget.
inline constexpr std::chrono::seconds kPostureDeadline{10};
// Posture workers running at once, process-wide.
inline constexpr std::size_t kPostureWorkerLimit = 2;

enum class FindingSeverity { info, warn, high };
std::string_view severity_name(FindingSeverity severity);

// The finding codes, in the order the collection can find them.
namespace finding_code {
inline constexpr std::string_view kMissingKernelBinary = "missing-kernel-binary";
inline constexpr std::string_view kMissingLicense = "missing-sing-box-license";
inline constexpr std::string_view kMissingRuleSetManifest = "missing-sing-box-rule-set-manifest";
inline constexpr std::string_view kMissingRuleSet = "missing-sing-box-rule-set";
inline constexpr std::string_view kMissingRoutingRules = "missing-routing-rules";
inline constexpr std::string_view kMissingVersionManifest = "missing-sing-box-version-manifest";
inline constexpr std::string_view kMissingKernelVersion = "missing-kernel-binary-version";
inline constexpr std::string_view kMissingKernelDigest = "missing-kernel-binary-sha256";
inline constexpr std::string_view kKernelDigestMismatch = "kernel-binary-sha256-mismatch";
}  // namespace finding_code

struct SecurityPostureFinding {
    std::string code;
    FindingSeverity severity = FindingSeverity::high;
    std::string detail;  // a path, or "key=value" pairs
    bool operator==(const SecurityPostureFinding&) const = default;
};

struct SecurityPosture {
    bool checked = true;
    bool blocked = false;  // some finding is "high"
    std::vector<SecurityPostureFinding> findings;  // in the order they were found
    std::string checked_at;  // RFC 3339 UTC, "+00:00"

    // {"checked","blocked","findings":[{"code","severity","detail"}],"checkedAt"},
    // compact, in exactly this key order: the command's answer.
    std::string serialize() const;
    // The same as a JSON value (keys then in the value's byte order), for
    // diagnostic documents.
    json::Value to_value() const;
};

// Collects the posture on a worker thread of its own ("pyrrox-security-posture",
// at most two at once process-wide) under the caller's deadline. The resource
// folder and the kernel are looked for in `base` ("binaries" inside it when
// that exists, else `base` itself); without a base beside the running
// executable. Fails with the collection's error text, or with
// "security posture validation deadline exceeded after {D}ms".
Result<SecurityPosture> validate_security_posture_with_deadline(const std::optional<platform::Path>& base,
                                                                std::chrono::nanoseconds deadline);

// The gate of sensitive operations: the validation's error unchanged, or
// "Security posture blocked sensitive operation" for a blocked posture.
Result<void> require_security_posture(const std::optional<platform::Path>& base, std::chrono::nanoseconds deadline);

// For tests: the posture workers running now, process-wide.
std::size_t running_posture_workers();

// The base the gates and the command pass: the installation folder, none when
// it cannot be told.
std::optional<platform::Path> posture_base();

}  // namespace pyrrox::security_posture
