#include "Platform/SingleInstance.h"

#include "support/TempTree.h"
#include "support/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <cstring>
#include <future>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using platform::SingleInstance;
using testsupport::TempTree;

// Runs the blocking `work` on its own thread while this thread serves the primary's event loop.
template <typename Work>
auto whileServing(Work work)
{
    auto future = std::async(std::launch::async, std::move(work));
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.get();
}

// Sends raw bytes and reports whether the primary answered.
bool sendRaw(const std::string& path, const std::string& bytes)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char reply = 0;
        answered = ::recv(fd, &reply, 1, 0) == 1;
    }
    ::close(fd);
    return answered;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    TempTree tree;
    std::string path() const { return tree.root() + "/run/vostrand/instance"; }
};

TEST(SingleInstanceFrames, ArgumentsBecomeOneMessage)
{
    const std::string longUrl = "vostrand://auth/callback?code=" + std::string(5000, 'a');
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"vostrand"}, "activate"},
        {{"vostrand", "--show-settings"}, "activate"},
        {{"vostrand", "VOSTRAND://auth/callback?code=1"}, "url VOSTRAND://auth/callback?code=1"},
        {{"vostrand", "https://example.com", "vostrand://signed-in"}, "url vostrand://signed-in"},
        {{"vostrand", longUrl}, "activate"},
        {{"vostrand", "vostrand://auth\ncallback"}, "activate"},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const auto& argument : c.arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        EXPECT_EQ(SingleInstance::messageForArguments(int(argv.size()), argv.data()), c.message);
    }
}

TEST(SingleInstanceFrames, OnlyWholeWellFormedFramesParse)
{
    EXPECT_EQ(SingleInstance::parseFrame(SingleInstance::makeFrame("activate")), "activate");
    EXPECT_EQ(SingleInstance::parseFrame(SingleInstance::makeFrame("url vostrand://auth")), "url vostrand://auth");
    const std::string bad[] = {
        "", "\0\0", SingleInstance::makeFrame("activate").substr(0, 6), SingleInstance::makeFrame("activate") + "x",
        SingleInstance::makeFrame("hello"), SingleInstance::makeFrame("url "), SingleInstance::makeFrame(""),
        SingleInstance::makeFrame("url " + std::string(SingleInstance::maxPayload, 'x')),
        std::string("\xff\xff\xff\xff", 4) + "activate",
    };
    for (const auto& frame : bad)
        EXPECT_FALSE(SingleInstance::parseFrame(frame).has_value()) << frame.size();
}

TEST_F(SingleInstanceTest, SecondClaimForwardsToTheListeningPrimary)
{
    SingleInstance primary(path());
    ASSERT_EQ(primary.claimOrForward("activate"), SingleInstance::Claim::primary);
    ASSERT_TRUE(primary.listen());
    struct stat info {};
    ASSERT_EQ(::stat((tree.root() + "/run/vostrand").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    QSignalSpy received(&primary, &SingleInstance::messageReceived);

    const auto claim = whileServing([&] {
        SingleInstance second(path());
        return second.claimOrForward("url vostrand://auth/callback?code=x&state=y");
    });
    EXPECT_EQ(claim, SingleInstance::Claim::forwarded);
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toString(), QStringLiteral("url vostrand://auth/callback?code=x&state=y"));
}

TEST_F(SingleInstanceTest, GarbledOversizedAndSlowFramesAreDroppedAndServiceGoesOn)
{
    SingleInstance primary(path());
    ASSERT_EQ(primary.claimOrForward("activate"), SingleInstance::Claim::primary);
    ASSERT_TRUE(primary.listen());
    QSignalSpy received(&primary, &SingleInstance::messageReceived);

    // A client that never finishes its frame stays open while others are served.
    const int slow = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::send(slow, "\0\0", 2, MSG_NOSIGNAL);

    const std::string bad[] = {
        std::string("\x7f\xff\xff\xff", 4) + std::string(100 * 1024, 'a'),
        SingleInstance::makeFrame("url vostrand://a") + "trailing",
        SingleInstance::makeFrame("rm -rf"),
        "\0",
    };
    for (const auto& bytes : bad)
        EXPECT_FALSE(whileServing([&] { return sendRaw(path(), bytes); }));
    EXPECT_EQ(received.count(), 0);

    EXPECT_TRUE(whileServing([&] { return SingleInstance::forward(path(), "activate"); }));
    EXPECT_EQ(received.count(), 1);
    ::close(slow);
}

TEST_F(SingleInstanceTest, StaleSocketOfADeadPrimaryIsReplaced)
{
    tree.dir("run/vostrand").chmod("run/vostrand", 0700);
    // A bound socket nobody listens on any more, as a crashed primary leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    SingleInstance primary(path());
    EXPECT_EQ(primary.claimOrForward("activate"), SingleInstance::Claim::primary);
    EXPECT_TRUE(primary.listen());
    EXPECT_TRUE(whileServing([&] { return SingleInstance::forward(path(), "activate"); }));
}

TEST_F(SingleInstanceTest, AFolderOpenToOthersIsNotUsed)
{
    tree.dir("run/vostrand").chmod("run/vostrand", 0777);
    SingleInstance instance(path());
    EXPECT_EQ(instance.claimOrForward("activate"), SingleInstance::Claim::unclaimed);
    EXPECT_FALSE(instance.listen());
}

using testsupport::ScopedEnvironment;

TEST(SingleInstancePath, WithoutARuntimeFolderTheSocketLivesInTheUsersOwnStateFolder)
{
    const struct {
        const char* runtime;
        const char* state;
        const char* home;
        std::string path;
    } cases[] = {
        {"/run/user/1000", "/s", "/home/ann", "/run/user/1000/vostrand/instance"},
        {nullptr, "/s", "/home/ann", "/s/Vostrand/instance/instance"},
        {"", "/s", "/home/ann", "/s/Vostrand/instance/instance"},
        {"relative/run", nullptr, "/home/ann", "/home/ann/.local/state/Vostrand/instance/instance"},
        {nullptr, "relative/state", "/home/ann", "/home/ann/.local/state/Vostrand/instance/instance"},
    };
    for (const auto& c : cases) {
        const ScopedEnvironment environment {{"XDG_RUNTIME_DIR", c.runtime}, {"XDG_STATE_HOME", c.state},
                                             {"HOME", c.home}};
        EXPECT_EQ(SingleInstance::defaultSocketPath(), c.path) << (c.runtime ? c.runtime : "(unset)");
    }
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderAPrimaryListensInTheStateFolder)
{
    const ScopedEnvironment environment {{"XDG_RUNTIME_DIR", nullptr}, {"XDG_STATE_HOME", tree.path("state").c_str()}};
    SingleInstance primary(SingleInstance::defaultSocketPath());
    ASSERT_EQ(primary.claimOrForward("activate"), SingleInstance::Claim::primary);
    EXPECT_TRUE(primary.listen());
    EXPECT_EQ(primary.socketPath().rfind(tree.path("state") + "/", 0), 0u) << primary.socketPath();
    struct stat info {};
    ASSERT_EQ(::lstat(tree.path("state/Vostrand/instance").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(whileServing([&] { return SingleInstance::forward(primary.socketPath(), "activate"); }));
}

} // namespace

// The quit's first step: a later start's message (a window to show, a sign-in's return) is refused, and that start
// becomes the primary once the quitting one has gone.
TEST_F(SingleInstanceTest, AQuittingPrimaryRefusesMessagesAndALaterStartTakesOverOnceItHasGone)
{
    auto primary = std::make_unique<SingleInstance>(path());
    ASSERT_EQ(primary->claimOrForward("activate"), SingleInstance::Claim::primary);
    ASSERT_TRUE(primary->listen());
    QSignalSpy received(primary.get(), &SingleInstance::messageReceived);

    primary->refuseMessages();
    EXPECT_FALSE(whileServing([&] {
        return SingleInstance::forward(path(), "url vostrand://auth/callback?code=x&state=y",
                                       std::chrono::milliseconds(200));
    }));
    EXPECT_EQ(received.count(), 0);

    auto later = std::async(std::launch::async, [&] { return SingleInstance(path()).claimOrForward("activate"); });
    primary.reset();
    EXPECT_EQ(later.get(), SingleInstance::Claim::primary);
}
