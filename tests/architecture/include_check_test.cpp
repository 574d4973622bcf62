// The layer and service include rules, on the real tree and on a small tree that
// breaks each of them once.
#include <gtest/gtest.h>

#include <fstream>

#include "support/processes.h"
#include "support/temp_machine.h"
#include "support/build_paths.h"

namespace pyrrox::testing {
namespace {

void write(const platform::Path& root, const std::string& rel, const std::string& text) {
    const std::filesystem::path path = std::filesystem::path(root) / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(IncludeCheck, TheSourceTreeKeepsItsLayers) {
    const ProcessResult result = run_process((testing::build_dir() / "pyrrox-include-check").string(), {(testing::source_dir() / "src").string()}, {});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "");
}

TEST(IncludeCheck, ReportsEveryBrokenRule) {
    TempDir dir;
    const auto& root = dir.path();
    write(root, "services/CMakeLists.txt",
          "pyrrox_service(alpha)\n"
          "pyrrox_service(beta\n  USES alpha LIBS CURL::libcurl)\n");
    write(root, "services/alpha/a.h", "#pragma once\n#include \"services/beta/b.h\"\n");
    write(root, "services/beta/b.cpp", "#include \"services/alpha/a.h\"\n#include \"services/beta/b.h\"\n");
    write(root, "services/gamma/g.cpp", "int g;\n");
    write(root, "foundation/f.h", "#include \"services/alpha/a.h\"\n");
    write(root, "runtime_state/r.cpp", "#include <unistd.h>\n#include <vector>\n");
    write(root, "platform/posix/p.cpp", "#include <unistd.h>\n");
    write(root, "platform/gtk/shell.cpp", "#include <gtk/gtk.h>\n#include <webkit2/webkit2.h>\n");
    write(root, "platform/posix/window.cpp", "#include <glib.h>\n");
    write(root, "app/gui.cpp", "#include <webkit2/webkit2.h>\n#include <X11/Xlib.h>\n");

    const ProcessResult result = run_process((testing::build_dir() / "pyrrox-include-check").string(), {root}, {});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out,
              "services/gamma: service folder has no pyrrox_service() target\n"
              "app/gui.cpp: toolkit header <webkit2/webkit2.h> outside src/platform/gtk/\n"
              "app/gui.cpp: toolkit header <X11/Xlib.h> outside src/platform/gtk/\n"
              "foundation/f.h: includes \"services/alpha/a.h\" from a higher layer\n"
              "platform/posix/window.cpp: toolkit header <glib.h> outside src/platform/gtk/\n"
              "runtime_state/r.cpp: operating-system header <unistd.h> outside src/platform/\n"
              "services/alpha/a.h: includes \"services/beta/b.h\" but service alpha does not declare beta\n");
}

}  // namespace
}  // namespace pyrrox::testing
