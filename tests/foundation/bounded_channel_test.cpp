// The bounded channel: a send never waits (full and disconnected are its
// answers), the receiver takes elements in order, waits until an instant, and
// learns when every sending end has gone once it has drained the channel.
#include "foundation/bounded_channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace pyrrox {
namespace {

using namespace std::chrono_literals;

TEST(BoundedChannel, SendsNeverWaitAndSayWhyAnElementWasRefused) {
    auto [sender, receiver] = bounded_channel<int>(2);
    EXPECT_EQ(sender.try_send(1), TrySendOutcome::sent);
    BoundedSender<int> copy = sender;
    EXPECT_EQ(copy.try_send(2), TrySendOutcome::sent);
    EXPECT_EQ(sender.try_send(3), TrySendOutcome::full);
    EXPECT_EQ(receiver.queued(), 2u);

    auto first = receiver.receive_until(std::chrono::steady_clock::now());
    ASSERT_EQ(first.kind, BoundedReceiver<int>::Received::Kind::element);
    EXPECT_EQ(*first.element, 1);
    EXPECT_EQ(sender.try_send(4), TrySendOutcome::sent);
    EXPECT_EQ(*receiver.receive_until(std::chrono::steady_clock::now()).element, 2);
    EXPECT_EQ(*receiver.receive_until(std::chrono::steady_clock::now()).element, 4);
    EXPECT_EQ(receiver.receive_until(std::chrono::steady_clock::now() + 10ms).kind,
              BoundedReceiver<int>::Received::Kind::timeout);

    {
        BoundedReceiver<int> gone = std::move(receiver);
    }
    EXPECT_EQ(sender.try_send(5), TrySendOutcome::disconnected);
    EXPECT_EQ(BoundedSender<int>().try_send(6), TrySendOutcome::disconnected);
}

TEST(BoundedChannel, TheReceiverDrainsThenLearnsThatEverySenderHasGone) {
    auto [sender, receiver] = bounded_channel<int>(4);
    ASSERT_EQ(sender.try_send(7), TrySendOutcome::sent);
    std::thread later([s = std::move(sender)]() mutable {
        std::this_thread::sleep_for(20ms);
        (void)s.try_send(8);
    });  // its sender ends with the thread
    const auto limit = std::chrono::steady_clock::now() + 10s;
    EXPECT_EQ(*receiver.receive_until(limit).element, 7);
    EXPECT_EQ(*receiver.receive_until(limit).element, 8);
    auto end = receiver.receive_until(limit);
    EXPECT_EQ(end.kind, BoundedReceiver<int>::Received::Kind::disconnected);
    EXPECT_LT(std::chrono::steady_clock::now(), limit) << "the last sender's end wakes the receiver";
    later.join();
}

}  // namespace
}  // namespace pyrrox
