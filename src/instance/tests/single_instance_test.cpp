#include <instance/single_instance.hpp>

#include <runtime/background.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <csignal>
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
        ASSERT_TRUE(running->serve(background.io_context(), [&] { ++raised; }).ok());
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
    ASSERT_TRUE(next->serve(background.io_context(), [&] { ++raised; }).ok());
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
