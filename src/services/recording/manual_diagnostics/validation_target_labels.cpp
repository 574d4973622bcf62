/*
 * Holds the fixed label list and matches hosts against the build's part of it, by whole name or by
 * a suffix that starts after a dot.
 */
#include "services/recording/manual_diagnostics/validation_target_labels.h"

#include <algorithm>

#include "pyrrox_generated/validation_target_labels_build.h"

namespace pyrrox::manual_diagnostics {

const std::array<std::string_view, 9>& validation_target_labels() {
    static const std::array<std::string_view, 9> labels = [] {
        std::array<std::string_view, 9> all{};
        // The build's array must not exceed eight labels, since the last slot is filled next.
        std::copy(kBuildValidationHostLabels.begin(), kBuildValidationHostLabels.end(), all.begin());
        all.back() = kOtherRedactedLabel;
        return all;
    }();
    return labels;
}

bool is_validation_target_label(std::string_view label) {
    const auto& labels = validation_target_labels();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

std::optional<std::string_view> host_label_of(std::string_view host) {
    if (host.empty()) return std::nullopt;
    for (std::string_view label : kBuildValidationHostLabels) {
        if (host == label) return label;
        if (host.size() > label.size() && host.ends_with(label) && host[host.size() - label.size() - 1] == '.') {
            return label;
        }
    }
    return std::nullopt;
}

}  // namespace pyrrox::manual_diagnostics
