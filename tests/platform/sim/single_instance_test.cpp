// The single instance on the simulated machine: the first claim holds the
// key, a second one hands its working folder and arguments over and gets an
// empty claim, a release lets the next start be the first, and only a
// well-formed message from the same user is taken.
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/sim/named_objects.h"
#include "support/temp_machine.h"

namespace pyrrox::platform {
namespace {

class SecondStarts {
public:
    SecondStartHandler handler() {
        return [this](SecondStart start) {
            std::lock_guard lock(mutex_);
            starts_.push_back(std::move(start));
            changed_.notify_all();
        };
    }
    std::vector<SecondStart> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return starts_.size() >= count; });
        return starts_;
    }
    std::vector<SecondStart> now() {
        std::lock_guard lock(mutex_);
        return starts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SecondStart> starts_;
};

constexpr std::string_view kTestIdentifier = "cc.example.single-instance-test";

TEST(SingleInstance, ASecondStartHandsItsArgumentsToTheFirstAndAReleaseLetsTheNextBeFirst) {
    testing::TempMachine machine;
    SecondStarts heard;
    auto first = claim_single_instance(kTestIdentifier, {"/first", {"pyrrox"}}, heard.handler());
    ASSERT_TRUE(first) << first.error();
    ASSERT_NE(first->first, nullptr);
    EXPECT_TRUE(first->first->held());

    const SecondStart second{"/home/user/Downloads", {"pyrrox", "pyrrox://plans/", "caf\xC3\xA9 \"quoted\""}};
    auto handed = claim_single_instance(kTestIdentifier, second, [](SecondStart) { ADD_FAILURE(); });
    ASSERT_TRUE(handed) << handed.error();
    EXPECT_EQ(handed->first, nullptr);
    EXPECT_EQ(heard.wait_for(1), std::vector<SecondStart>{second});

    // Another identifier is another key.
    auto other = claim_single_instance("cc.example.other", {"/", {"x"}}, {});
    ASSERT_TRUE(other);
    EXPECT_NE(other->first, nullptr);

    // Given up (a relaunch about to start): the next start is the first one.
    first->first->release();
    EXPECT_FALSE(first->first->held());
    SecondStarts heard_by_new;
    auto next = claim_single_instance(kTestIdentifier, {"/next", {"pyrrox"}}, heard_by_new.handler());
    ASSERT_TRUE(next);
    ASSERT_NE(next->first, nullptr);
    // The old one cannot take it back while the new one holds it.
    EXPECT_EQ(first->first->reclaim().value(), false);
    next->first.reset();
    EXPECT_EQ(first->first->reclaim().value(), true);
    EXPECT_EQ(heard.now().size(), 1u);
}

TEST(SingleInstance, TheProcessInstanceIsGivenUpAndTakenBackAroundARelaunch) {
    testing::TempMachine machine;
    auto first = claim_single_instance(kTestIdentifier, {"/", {"pyrrox"}}, {});
    ASSERT_TRUE(first);
    set_process_single_instance(first->first.get());
    release_process_single_instance();
    EXPECT_FALSE(first->first->held());
    reclaim_process_single_instance();
    EXPECT_TRUE(first->first->held());
    first->first.reset();  // its end unregisters it: nothing is left to release
    release_process_single_instance();
}

// Writes `message` to the instance's socket as another program of the user could.
std::string send_raw(const std::string& message) {
    const std::string path = sim::named_object_companion_path("Local\\" + std::string(kTestIdentifier) + ".single-instance", ".sock");
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "<no socket>";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        ::close(fd);
        return "<path too long for this test>";
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "<no connection>";
    }
    (void)!::write(fd, message.data(), message.size());
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[64];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return answer;
}

TEST(SingleInstance, OnlyAWellFormedHandOverIsTaken) {
    testing::TempMachine machine;
    SecondStarts heard;
    auto first = claim_single_instance(kTestIdentifier, {"/", {"pyrrox"}}, heard.handler());
    ASSERT_TRUE(first);
    for (const std::string& message : std::vector<std::string>{R"({"cwd":"/","args":["a"],"more":1})", R"({"cwd":"/","args":["a",1]})",
                                      R"({"cwd":1,"args":[]})", R"({"cwd":"/"})", R"(["/",["a"]])", "{", "",
                                      R"({"cwd":"/","args":["a"],"args":["b"]})", R"({"cwd":"/","cwd":"/x","args":["a"]})",
                                      std::string(kSecondStartMessageLimit + 1, ' ')}) {
        EXPECT_EQ(send_raw(message), "") << message.substr(0, 40);
    }
    EXPECT_TRUE(heard.now().empty());
    EXPECT_EQ(send_raw(R"( {"cwd":"/tmp","args":["pyrrox"]} )"), "ok\n");
    EXPECT_EQ(heard.wait_for(1), (std::vector<SecondStart>{{"/tmp", {"pyrrox"}}}));
}

}  // namespace
}  // namespace pyrrox::platform
