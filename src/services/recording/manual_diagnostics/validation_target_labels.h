// The nine labels a validation test case names its target by: the build's
// eight host labels (registrable domains, in the order hosts are matched
// against them) and "other-redacted", which stands for every other host.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pyrrox::manual_diagnostics {

inline constexpr std::string_view kOtherRedactedLabel = "other-redacted";

// The eight host labels of the build, then "other-redacted".
const std::array<std::string_view, 9>& validation_target_labels();

// Whether `label` is one of the nine, exactly (case and all).
bool is_validation_target_label(std::string_view label);

// The host label a host belongs to: the first that equals it or that it ends
// with after a "."; none for any other host and for the empty one. The host
// is compared as given (the caller normalises it).
std::optional<std::string_view> host_label_of(std::string_view host);

}  // namespace pyrrox::manual_diagnostics
