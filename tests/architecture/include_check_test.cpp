// The layer and service include rules, on the real tree and on a small tree that
// breaks each of them once.
#include <gtest/gtest.h>

#include <fstream>

#include "support/processes.h"
#include "support/temp_machine.h"
#include "support/build_paths.h"

namespace pyrrox::testing {
namespace {

// The temporary stream closes at the end of its statement, so the text is on disk before the
// checker process starts. A second write to the same path replaces the first.
void write(const platform::Path& root, const std::string& rel, const std::string& text) {
    const std::filesystem::path path = std::filesystem::path(root) / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(IncludeCheck, TheSourceTreeKeepsItsLayers) {
    const ProcessResult result = run_process((testing::build_dir() / "pyrrox-include-check").string(), {(testing::source_dir() / "src").string()}, {});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    // Checked apart from the exit code, so a finding printed with a zero exit still fails here.
    EXPECT_EQ(result.out, "");
}

TEST(IncludeCheck, ReportsEveryBrokenRule) {
    TempDir dir;
    const auto& root = dir.path();
    // Two families, low before high; each service of its own folder.
    write(root, "services/CMakeLists.txt", "add_subdirectory(low)\nadd_subdirectory(high)\n");
    // low_beta lives in the folder beta, so an include path says beta while the finding must say
    // low_beta. delta declares omega, yet low is added before high: the declaration is itself a
    // finding, the last one expected.
    write(root, "services/low/CMakeLists.txt",
          "pyrrox_service(alpha)\n"
          "pyrrox_service(low_beta FOLDER beta\n  USES alpha LIBS CURL::libcurl)\n"
          "pyrrox_service(delta USES omega)\n");
    // Only low gets a README.md, which leaves high to be reported for lacking one.
    write(root, "services/low/README.md", "# low\n");
    write(root, "services/high/CMakeLists.txt", "pyrrox_service(omega USES alpha)\n");
    // alpha declares no USES, so this include is a finding. The reverse one in b.cpp is allowed,
    // since low_beta uses alpha. b.h is never written: the path in the include line is enough.
    write(root, "services/low/alpha/a.h", "#pragma once\n#include \"services/low/beta/b.h\"\n");
    write(root, "services/low/beta/b.cpp",
          "#include \"services/low/alpha/a.h\"\n#include \"services/low/beta/b.h\"\n");
    write(root, "services/low/delta/d.cpp", "#include \"services/high/omega/o.h\"\n");
    // The first include is allowed, as omega uses alpha from a lower family. The second leaves out
    // the family folder and so matches no service.
    write(root, "services/high/omega/o.cpp",
          "#include \"services/low/alpha/a.h\"\n#include \"services/alpha/a.h\"\n");
    write(root, "services/low/gamma/g.cpp", "int g;\n");
    write(root, "services/low/stray.cpp", "int s;\n");
    write(root, "services/loose/l.cpp", "int l;\n");
    write(root, "foundation/f.h", "#include \"services/low/alpha/a.h\"\n");
    write(root, "runtime_state/r.cpp", "#include <unistd.h>\n#include <vector>\n");
    // A permitted case: the same header that is reported in runtime_state/r.cpp gives no line
    // here.
    write(root, "platform/posix/p.cpp", "#include <unistd.h>\n");
    write(root, "platform/gtk/shell.cpp", "#include <gtk/gtk.h>\n#include <webkit2/webkit2.h>\n");
    // Being under platform/ is not enough for a toolkit header; only platform/gtk/ may include
    // one.
    write(root, "platform/posix/window.cpp", "#include <glib.h>\n");
    write(root, "app/gui.cpp", "#include <webkit2/webkit2.h>\n#include <X11/Xlib.h>\n");

    const ProcessResult result = run_process((testing::build_dir() / "pyrrox-include-check").string(), {root}, {});
    EXPECT_EQ(result.exit_code, 1);
    // The whole text is compared, so order counts and an extra line for a permitted include fails
    // too. Folder findings come first, then include findings by file path, then the CMake
    // declaration.
    EXPECT_EQ(result.out,
              "services/high: family folder has no README.md\n"
              "services/loose: folder is no family of services/CMakeLists.txt\n"
              "services/low/gamma: service folder has no pyrrox_service() target\n"
              "services/low/stray.cpp: source file outside a service folder\n"
              "app/gui.cpp: toolkit header <webkit2/webkit2.h> outside src/platform/gtk/\n"
              "app/gui.cpp: toolkit header <X11/Xlib.h> outside src/platform/gtk/\n"
              "foundation/f.h: includes \"services/low/alpha/a.h\" from a higher layer\n"
              "platform/posix/window.cpp: toolkit header <glib.h> outside src/platform/gtk/\n"
              "runtime_state/r.cpp: operating-system header <unistd.h> outside src/platform/\n"
              "services/high/omega/o.cpp: includes \"services/alpha/a.h\", which is in no service folder\n"
              "services/low/alpha/a.h: includes \"services/low/beta/b.h\" but service alpha does not declare low_beta\n"
              "services/low/delta/d.cpp: includes \"services/high/omega/o.h\" of family high, which stands above family low\n"
              "services/low/CMakeLists.txt: delta uses omega of family high, which stands above family low\n");
}

}  // namespace
}  // namespace pyrrox::testing
