#include <instance/single_instance.hpp>

#include <runtime/background.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zelo_orbyx::instance;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct SingleInstanceTest : testing::Test {
    fs::path folder;

    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zo_instance_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    std::optional<SingleInstance> take()
    {
        auto taken = SingleInstance::acquire(folder);
        EXPECT_TRUE(taken.ok()) << taken.error().message;
        return taken ? std::move(*taken) : std::nullopt;
    }
};

}

TEST_F(SingleInstanceTest, the_lock_has_one_holder_until_it_lets_go)
{
    auto first = take();
    ASSERT_TRUE(first);
    // Another open of the same file is another holder, even in this process.
    EXPECT_FALSE(take());
    first.reset();
    EXPECT_TRUE(take());
}

TEST_F(SingleInstanceTest, a_holder_killed_with_sigkill_leaves_the_lock_free_at_once)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = SingleInstance::acquire(folder);
        char const told = held && *held ? 'y' : 'n';
        (void)!::write(ready[1], &told, 1);
        ::pause();
        ::_exit(0);
    }
    char told = 0;
    ASSERT_EQ(::read(ready[0], &told, 1), 1);
    EXPECT_EQ(told, 'y');
    EXPECT_FALSE(take()) << "the child holds the lock";

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(take());
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(SingleInstanceTest, a_later_start_reaches_the_running_hub_and_nobody_answers_for_a_hub_that_is_gone)
{
    zo::runtime::BackgroundRuntime background { 1 };
    std::atomic<int> raised { 0 };
    {
        auto running = take();
        ASSERT_TRUE(running);
        ASSERT_TRUE(running->serve(background.io_context(), [&](Request request, Reply reply) {
            raised += request == Request::Raise;
            reply(std::string());
        }).ok());
        EXPECT_TRUE(ask_running_hub_to_raise(folder, 2s));
        EXPECT_TRUE(ask_running_hub_to_raise(folder, 2s));
        EXPECT_EQ(raised.load(), 2);
    }
    // The hub is gone with its socket: asking gives up once its patience is spent.
    EXPECT_FALSE(ask_running_hub_to_raise(folder, 300ms));
    EXPECT_EQ(raised.load(), 2);

    // A socket file left by a hub that was killed is replaced by the next one to hold the lock.
    auto next = take();
    ASSERT_TRUE(next);
    ASSERT_TRUE(next->serve(background.io_context(), [&](Request, Reply reply) {
        ++raised;
        reply(std::string());
    }).ok());
    EXPECT_TRUE(ask_running_hub_to_raise(folder, 2s));
    EXPECT_EQ(raised.load(), 3);
    next.reset();
    background.stop();
}

TEST_F(SingleInstanceTest, a_first_start_makes_its_folder_and_one_that_cannot_is_an_error_not_another_hub)
{
    auto first = SingleInstance::acquire(folder / "settings" / "zelo_orbyx");
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_TRUE(first->has_value());

    std::ofstream(folder / "a-file") << "not a folder";
    auto taken = SingleInstance::acquire(folder / "a-file" / "zelo_orbyx");
    ASSERT_FALSE(taken.ok());
    EXPECT_NE(taken.error().message.find("a-file"), std::string::npos) << taken.error().message;
}

// Each request reaches the hub as itself and its answer comes back whole: a text (the status is
// JSON), an empty "ok", a refusal with its reason; a line that is no request is refused.
TEST_F(SingleInstanceTest, requests_and_their_answers_travel_whole)
{
    zo::runtime::BackgroundRuntime background { 1 };
    auto running = take();
    ASSERT_TRUE(running);
    std::vector<Request> seen;
    std::mutex mutex;
    ASSERT_TRUE(running->serve(background.io_context(), [&](Request request, Reply reply) {
        {
            std::lock_guard lock(mutex);
            seen.push_back(request);
        }
        switch (request) {
        case Request::Status:
            // A line end inside the text must not end the answer's line.
            reply(std::string("{\"glasses\":[],\"note\":\"two\nlines\"}"));
            break;
        case Request::EnterAr:
            reply(zo::make_error("the home page is not showing"));
            break;
        default:
            reply(std::string());
        }
    }).ok());

    auto const status = ask_running_hub(folder, Request::Status, 2s);
    ASSERT_TRUE(status && status->ok());
    EXPECT_EQ(**status, R"({"glasses":[],"note":"two lines"})");
    auto const refused = ask_running_hub(folder, Request::EnterAr, 2s);
    ASSERT_TRUE(refused && !refused->ok());
    EXPECT_EQ(refused->error().message, "the home page is not showing");
    auto const quit = ask_running_hub(folder, Request::Quit, 2s);
    ASSERT_TRUE(quit && quit->ok());
    EXPECT_EQ(**quit, "");
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen, (std::vector<Request> { Request::Status, Request::EnterAr, Request::Quit }));
    }

    // A stranger's line: refused, and nothing reaches the hub.
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto const path = (folder / socket_file_name).string();
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
    std::string_view const line = "rm -rf\n";
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string answer;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        answer += c;
    ::close(fd);
    EXPECT_EQ(answer, "error unknown request");
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen.size(), 3u);
    }
    running.reset();
    background.stop();
}
