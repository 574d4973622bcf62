#include "services/diagnostics/runner/section_table.h"

#include "services/diagnostics/checks/media_performance_section.h"
#include "services/diagnostics/checks/public_ip_section.h"
#include "services/diagnostics/checks/recovery_section.h"
#include "services/diagnostics/checks/rule_verification_section.h"
#include "services/diagnostics/checks/takeover_section.h"
#include "services/diagnostics/environment/environment_section.h"
#include "services/diagnostics/evaluation/kernel_logs_section.h"
#include "services/diagnostics/kernel_config_section/kernel_config_section.h"
#include "services/diagnostics/runner/not_built_section.h"
#include "services/diagnostics/sections/api_section.h"
#include "services/diagnostics/sections/connectivity_section.h"
#include "services/diagnostics/sections/dns_path_section.h"
#include "services/diagnostics/sections/launch_audit_rules_sections.h"
#include "services/diagnostics/sections/media_ab_section.h"
#include "services/diagnostics/sections/network_topology_section.h"
#include "services/diagnostics/sections/node_connect_dns_section.h"
#include "services/diagnostics/sections/node_section.h"
#include "services/diagnostics/sections/runtime_attempt_trace_section.h"
#include "services/diagnostics/sections/runtime_takeover_section.h"
#include "services/diagnostics/sections/tcp_only_evidence_section.h"
#include "services/diagnostics/sections/throughput_comparison_section.h"
#include "services/diagnostics/sections/traffic_section.h"
#include "services/diagnostics/sections/traffic_target_dns_section.h"
#include "services/diagnostics/verdicts/media_stream_section.h"

namespace pyrrox::diagnostic_runner {

std::vector<RunnerSection> runner_section_table(const Clock& clock, diagnostic_sections::SectionNetwork network) {
    std::vector<RunnerSection> table;
    table.reserve(kRunnerSectionCount);
    // Every entry starts as its stand-in; a section once built replaces its
    // own entry's builder below this loop, and nothing else.
    for (const SectionName& name : kRunnerSectionNames) {
        table.push_back({name.key, name.title, [&clock, name](const diagnostic_model::RunnerInput&) {
                             return not_built_section(name.key, name.title, clock);
                         }});
    }
    namespace sections = diagnostic_sections;
    for (RunnerSection& section : table) {
        if (section.key == sections::kTcpOnlyEvidenceSectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return sections::build_tcp_only_evidence_section(input, clock);
            };
        }
        if (section.key == sections::kRuntimeTakeoverSectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return sections::build_runtime_takeover_section(input, clock);
            };
        }
        if (section.key == sections::kRuntimeAttemptTraceSectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return sections::build_runtime_attempt_trace_section(input, clock);
            };
        }
        if (section.key == sections::kProcessLaunchAuditSectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return sections::build_process_launch_audit_section(input, clock);
            };
        }
        if (section.key == sections::kRulesSectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return sections::build_rules_section(input, clock);
            };
        }
        if (section.key == sections::kMediaAbSectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return sections::build_media_ab_section(input, clock);
            };
        }
        if (section.key == sections::kThroughputComparisonSectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return sections::build_throughput_comparison_section(input, clock);
            };
        }
        if (section.key == sections::kTrafficSectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return sections::build_traffic_section(input, clock);
            };
        }
        if (section.key == sections::kApiSectionKey) {
            section.build = [&clock, network](const diagnostic_model::RunnerInput& input) {
                return sections::build_api_section(input, network, clock);
            };
        }
        if (section.key == sections::kNodeSectionKey) {
            section.build = [&clock, network](const diagnostic_model::RunnerInput& input) {
                return sections::build_node_section(input, network, clock);
            };
        }
        if (section.key == sections::kTrafficTargetDnsSectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return sections::build_traffic_target_dns_section(input, clock);
            };
        }
        if (section.key == sections::kConnectivitySectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return sections::build_connectivity_section(input, clock);
            };
        }
        if (section.key == diagnostic_environment::kEnvironmentSectionKey) {
            // The version run is a real child: its bound is real time.
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return diagnostic_environment::build_environment_section(input, {}, clock);
            };
        }
        if (section.key == sections::kNetworkTopologySectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return sections::build_network_topology_section(input, clock);
            };
        }
        if (section.key == sections::kDnsPathSectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return sections::build_dns_path_section(input, clock);
            };
        }
        if (section.key == sections::kNodeConnectDnsSectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return sections::build_node_connect_dns_section(input, clock);
            };
        }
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
        if (section.key == diagnostic_checks::kRuleVerificationSectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return diagnostic_checks::build_rule_verification_section(input, clock);
            };
        }
        if (section.key == diagnostic_checks::kMediaPerformanceSectionKey) {
            section.build = [&clock](const diagnostic_model::RunnerInput& input) {
                return diagnostic_checks::build_media_performance_section(input, clock);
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
