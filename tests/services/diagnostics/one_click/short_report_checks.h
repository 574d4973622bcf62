// What the tests of the two short reports check alike: their head, and a
// machine whose report folders cannot be had.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "foundation/build_info.h"
#include "platform/process.h"
#include "platform/sim/faults.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/one_click/short_report.h"
#include "services/diagnostics/report/report_location.h"
#include "support/fake_time.h"

namespace pyrrox::one_click::test_support {

// The stamp the report takes at `time` in this process.
inline std::string report_stamp(const pyrrox::testing::FakeTime& time) {
    return diagnostic_report::format_report_stamp(time.wall_now(), platform::current_process_id());
}

inline void expect_short_report_head(const diagnostic_model::DiagnosticReport& report,
                                     const pyrrox::testing::FakeTime& time, diagnostic_model::DiagnosticStatus status,
                                     std::string_view redaction_policy) {
    EXPECT_EQ(report.report_id, report_stamp(time));
    EXPECT_EQ(report.generated_at, "2025-03-04T05:06:07+00:00");
    EXPECT_EQ(report.app_version, build_info::kVersion);
    EXPECT_EQ(report.platform, "windows");
    EXPECT_EQ(report.summary_status, status);
    EXPECT_EQ(report.redaction_policy, redaction_policy);
}

// Neither Downloads nor Documents can be had until the faults are cleared.
inline void fault_report_folders() {
    platform::sim::FaultSpec spec;
    spec.call = "SHGetKnownFolderPath";
    spec.status = 2;
    for (const char* key : {"Downloads", "Documents"}) {
        spec.key = key;
        ASSERT_TRUE(platform::sim::add_fault(spec.always()));
    }
}

// The report file of `files`, once its name is known, meets a full disk at
// its write on the simulated machine.
inline void fault_the_write(ShortReportFiles& files, const pyrrox::testing::FakeTime& time) {
    files.report_directory = [&time]() -> Result<platform::Path> {
        auto folder = diagnostic_report::diagnostic_report_directory();
        if (!folder) return folder;
        platform::sim::FaultSpec spec;
        spec.call = "WriteFile";
        spec.status = 112;
        spec.key = (*folder / ("pyrrox-diagnostics-" + report_stamp(time) + ".txt")).string();
        EXPECT_TRUE(platform::sim::add_fault(spec.always()));
        return folder;
    };
}

}  // namespace pyrrox::one_click::test_support
