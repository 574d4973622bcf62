#include "services/diagnostics/runner/section_table.h"

#include "services/diagnostics/checks/public_ip_section.h"
#include "services/diagnostics/checks/recovery_section.h"
#include "services/diagnostics/checks/takeover_section.h"
#include "services/diagnostics/evaluation/kernel_logs_section.h"
#include "services/diagnostics/kernel_config_section/kernel_config_section.h"
#include "services/diagnostics/runner/not_built_section.h"
#include "services/diagnostics/verdicts/media_stream_section.h"

namespace pyrrox::diagnostic_runner {

std::vector<RunnerSection> runner_section_table(const Clock& clock) {
    std::vector<RunnerSection> table;
    table.reserve(kRunnerSectionCount);
    // Every entry starts as its stand-in; a section once built replaces its
    // own entry's builder below this loop, and nothing else.
    for (const SectionName& name : kRunnerSectionNames) {
        table.push_back({name.key, name.title, [&clock, name](const diagnostic_model::RunnerInput&) {
                             return not_built_section(name.key, name.title, clock);
                         }});
    }
    for (RunnerSection& section : table) {
        if (section.key == diagnostic_kernel_config_section::kKernelConfigSectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return diagnostic_kernel_config_section::build_kernel_config_section(input, clock);
            };
        }
        if (section.key == diagnostic_evaluation::kKernelLogsSectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return diagnostic_evaluation::build_kernel_logs_section(input, clock);
            };
        }
        if (section.key == diagnostic_checks::kSystemSectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return diagnostic_checks::build_system_network_takeover_section(input, clock);
            };
        }
        if (section.key == diagnostic_verdicts::kMediaStreamSectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return diagnostic_verdicts::build_media_stream_section(input, clock);
            };
        }
        if (section.key == diagnostic_checks::kPublicIpSectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return diagnostic_checks::build_public_ip_section(input, clock);
            };
        }
        if (section.key == diagnostic_checks::kRecoverySectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return diagnostic_checks::build_recovery_section(input, clock);
            };
        }
    }
    return table;
}

}  // namespace pyrrox::diagnostic_runner
