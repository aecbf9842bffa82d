#include <system/os.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Pipes {
    int out[2] { -1, -1 };
    int err[2] { -1, -1 };
    Pipes()
    {
        EXPECT_EQ(zo::os::pipe_cloexec(out), 0);
        EXPECT_EQ(zo::os::pipe_cloexec(err), 0);
    }
    ~Pipes()
    {
        for (int fd : { out[0], out[1], err[0], err[1] })
            ::close(fd);
    }
    std::string drain_out()
    {
        ::close(std::exchange(out[1], -1));
        ::close(std::exchange(err[1], -1));
        std::string text;
        char buffer[256];
        ssize_t got = 0;
        while ((got = ::read(out[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(got));
        return text;
    }
};

int spawn(std::vector<std::string> words, Pipes& pipes, pid_t& pid)
{
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return zo::os::spawn_tied(argv[0], argv.data(), pipes.out[1], pipes.err[1], pid);
}

}

TEST(SpawnTied, the_child_writes_to_the_pipes_it_was_given_and_a_missing_program_is_an_error_with_no_child)
{
    Pipes pipes;
    pid_t pid = -1;
    ASSERT_EQ(spawn({ "/bin/echo", "started" }, pipes, pid), 0);
    EXPECT_EQ(pipes.drain_out(), "started\n");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Pipes more;
    pid = -1;
    EXPECT_EQ(spawn({ "/nonexistent/renderer" }, more, pid), ENOENT);
    EXPECT_EQ(pid, -1);
    // The child that could not exec was reaped before the answer.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(SpawnTied, a_child_ends_with_sigterm_once_the_thread_that_started_it_is_gone)
{
    Pipes pipes;
    pid_t pid = -1;
    int started = -1;
    std::thread([&] { started = spawn({ "/bin/sleep", "60" }, pipes, pid); }).join();
    ASSERT_EQ(started, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}
