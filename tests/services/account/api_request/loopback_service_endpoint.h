// The unit tests of the account requests that read the service endpoint run
// against https://127.0.0.1 (port 443). Each sets it before anything reads it,
// through this fixture rather than a global environment, so that no other
// test built into the same program finds the endpoint moved.
#pragma once

#include <gtest/gtest.h>

#include "foundation/service_endpoint.h"

namespace pyrrox::api_request {

class LoopbackServiceEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto set = set_service_endpoint_for_tests("https://127.0.0.1");
        // Already read in this process: by an earlier test of this fixture.
        if (!set) {
            ASSERT_EQ(service_endpoint().base_url, "https://127.0.0.1") << set.error();
        }
    }
};

}  // namespace pyrrox::api_request
