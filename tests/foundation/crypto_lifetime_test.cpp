#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/processes.h"

namespace pyrrox {
namespace {

// A hash taken while the process ends, after the exit handlers the crypto
// library could register, still gives the right digest and the exit main's
// code: the library's tables outlive the exit handlers.
TEST(CryptoLifetime, AHashWhileTheProcessEndsGivesTheRightDigest) {
    const auto ended = testing::run_process(testing::helper_executable("crypto_exit_probe"), {}, {});
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
    EXPECT_EQ(ended.out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace pyrrox
