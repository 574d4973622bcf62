// Every unit test of the account requests runs against one service endpoint,
// https://127.0.0.1 (port 443), set before anything reads it.
#include <gtest/gtest.h>

#include "foundation/service_endpoint.h"

namespace {

class ServiceEndpointEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        auto set = pyrrox::set_service_endpoint_for_tests("https://127.0.0.1");
        ASSERT_TRUE(set) << set.error();
    }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ServiceEndpointEnvironment);

}  // namespace
