// The main of every test executable. Besides running tests as GoogleTest's own
// main does, it lists them with the source file of each, so that one
// executable can hold the tests of several folders and each test still gets
// its folder's labels (tests/support/discover_tests.cmake).
//
// A test that ends the process from inside (code under test calling
// std::exit) would leave with that code, often 0, and pass with every check
// after it unrun: such an end fails with exit code 1 and the test's name.
// Death tests' children, which end on purpose, are left alone.
//
// A real-window test runs on the X display CTest gave it (allocated_display.h).
//
// A test reaches a simulated machine only through a TempMachine of its own.
// Outside one (before and after each test, and in a thread that outlives its
// test) the process's machine is one that cannot exist, so stray work fails
// instead of landing in the simulated machine of the person running the tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/sim/machine_store.h"
#include "support/allocated_display.h"

namespace {

// One line per test: suite, name, source file, and the printed type or value
// parameter (empty when there is none), separated by tabs.
int list_tests_with_files() {
    const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); ++i) {
        const ::testing::TestSuite& suite = *all.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const ::testing::TestInfo& test = *suite.GetTestInfo(j);
            const char* type = test.type_param();
            const char* value = test.value_param();
            std::cout << test.test_suite_name() << '\t' << test.name() << '\t' << test.file() << '\t'
                      << (type ? type : "") << '\t' << (value ? value : "") << '\n';
        }
    }
    return std::cout.good() ? 0 : 1;
}

// Below a file, so that no one, root included, can create it.
constexpr const char* kNoMachine = "/dev/null/no-simulated-machine-outside-a-test-machine";

pid_t main_process = 0;
bool death_test_child = false;

void refuse_an_end_inside_a_test() {
    if (death_test_child || ::getpid() != main_process) return;
    const ::testing::TestInfo* running = ::testing::UnitTest::GetInstance()->current_test_info();
    if (running == nullptr) return;
    std::fprintf(stderr, "the process ended inside %s.%s, before the test finished\n", running->test_suite_name(),
                 running->name());
    std::fflush(stderr);
    ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) death_test_child = true;
    }
    main_process = ::getpid();
    if (const std::string refused = pyrrox::test::take_allocated_display(); !refused.empty()) {
        std::fprintf(stderr, "the display CTest allocated cannot be used: %s\n", refused.c_str());
        return 1;
    }
    // A test's child started with a machine of its own keeps that one.
    ::setenv(pyrrox::platform::sim::kRootVariable, kNoMachine, 0);
    std::atexit(refuse_an_end_inside_a_test);
    // Parameterised tests exist only once GoogleTest is initialised.
    ::testing::InitGoogleTest(&argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--pyrrox_list_tests") == 0) return list_tests_with_files();
    return RUN_ALL_TESTS();
}
