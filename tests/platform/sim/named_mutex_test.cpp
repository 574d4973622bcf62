/*
 * Tests mutexes that handles share by name: who creates the object, how two handles exclude each
 * other, and who may open it. The same create_mutex call makes the object or opens an existing
 * one, and the handle tells which happened.
 */
#include "platform/named_mutex.h"

#include <gtest/gtest.h>

#include "platform/security.h"
#include "platform/sim/named_objects.h"
#include "support/temp_machine.h"

namespace pyrrox::platform {
namespace {

TEST(NamedMutex, CreateOpensTheSameObjectAndRecordsItsCreator) {
    testing::TempMachine machine;
    auto sid = current_user_sid_string();
    ASSERT_TRUE(sid);
    auto first = create_mutex("Local\\Test.A", "D:P(A;;GA;;;SY)(A;;GA;;;" + *sid + ")");
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->already_existed());
    // The object keeps the descriptor it was made with, so this text is neither refused nor
    // applied; the query below still shows the first one.
    auto second = create_mutex("Local\\Test.A", "ignored when the object exists");
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->already_existed());
    auto info = query_named_object("Local\\Test.A");
    ASSERT_TRUE(info && info->has_value());
    EXPECT_EQ((*info)->owner_sid, *sid);
    EXPECT_EQ((*info)->security_descriptor, "D:P(A;;GA;;;SY)(A;;GA;;;" + *sid + ")");
    EXPECT_FALSE(query_named_object("Local\\Test.None")->has_value());
}

TEST(NamedMutex, TwoHandlesExcludeEachOtherAndRelease) {
    testing::TempMachine machine;
    auto a = create_mutex("Local\\Test.B", "");
    auto b = create_mutex("Local\\Test.B", "");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a->wait(0), WaitOutcome::Acquired);
    // Both handles are used from one thread, yet the second wait runs out after 30 ms: ownership
    // goes with the handle here, so sharing a thread does not let b in.
    EXPECT_EQ(*b->wait(30), WaitOutcome::TimedOut);
    EXPECT_TRUE(a->release());
    EXPECT_EQ(*b->wait(0), WaitOutcome::Acquired);
    EXPECT_FALSE(a->release());  // not the owner
}

TEST(NamedMutex, DescriptorThatLeavesTheUserOutDeniesOpening) {
    testing::TempMachine machine;
    // The DACL grants access to another user alone, so create_mutex has to fail rather than make a
    // second object under the name.
    ASSERT_TRUE(sim::create_named_object_as("Global\\Test.C", "S-1-5-21-1-2-3-1002", "D:P(A;;GA;;;S-1-5-21-1-2-3-1002)"));
    auto opened = create_mutex("Global\\Test.C", "");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Access is denied. (os error 5)");
}

}  // namespace
}  // namespace pyrrox::platform
