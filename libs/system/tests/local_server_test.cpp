/*
 * Tests the server with real sockets in a temporary folder. The test body plays the clients while
 * a second thread runs the io_context, so callbacks pass their results back through promises.
 */
#include <system/local_server.hpp>

#include <asio/executor_work_guard.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class ServerTest : public testing::Test {
protected:
    ServerTest()
    {
        // mkdtemp writes the chosen name into this array and makes the folder with mode 0700.
        char pattern[] = "/tmp/zo_local_server_XXXXXX";
        folder = ::mkdtemp(pattern);
        // Started last, once the folder exists; the work guard keeps run from returning before a
        // server is there.
        thread = std::thread([this] { io.run(); });
    }
    ~ServerTest() override
    {
        work.reset();
        // stop ends run even with operations pending, and the join comes before the members that
        // the handlers use are destroyed.
        io.stop();
        thread.join();
        fs::remove_all(folder);
    }

    int connect_client()
    {
        int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, (folder / "s.sock").c_str(), sizeof address.sun_path - 1);
        // The kernel completes the connection once the socket listens, even before the server has
        // accepted it.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
        return fd;
    }

    fs::path folder;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work { io.get_executor() };
    std::thread thread;
};

}

TEST_F(ServerTest, a_client_that_does_not_read_is_dropped_and_does_not_hold_up_another)
{
    std::promise<std::error_code> slow_done;
    std::promise<std::string> echoed;
    int accepted = 0;
    auto server = zo::net::LocalServer::listen(io, folder / "s.sock", { .folder = zo::net::SocketFolder::AsItIs, .log_target = "test" },
        [&](std::shared_ptr<zo::net::LocalConnection> connection) {
            // The callback runs on the server's strand, so the counter needs no lock. Clients are
            // accepted in the order they connect, which makes the first one the slow one.
            if (accepted++ == 0) {
                // Far more than a socket buffer holds, to a client that never reads.
                connection->write(std::string(16 * 1024 * 1024, 'x'), 300ms, [&](std::error_code error) { slow_done.set_value(error); });
                return;
            }
            connection->read_some([&, connection](std::error_code error, std::string_view bytes) {
                // Copied, because the view points into the connection's buffer and holds only
                // until the next read.
                connection->write(error ? "" : std::string(bytes), 1s, [&, bytes = std::string(bytes)](std::error_code) { echoed.set_value(bytes); });
            });
        });
    ASSERT_TRUE(server.ok()) << server.error().message;
    struct stat info { };
    ASSERT_EQ(::lstat((folder / "s.sock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    int const slow = connect_client();
    int const quick = connect_client();
    ASSERT_EQ(::send(quick, "ping", 4, MSG_NOSIGNAL), 4);
    auto echo = echoed.get_future();
    // The echo has to arrive although the first client never reads a byte of its 16 MiB.
    ASSERT_EQ(echo.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(echo.get(), "ping");
    auto slow_result = slow_done.get_future();
    ASSERT_EQ(slow_result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(slow_result.get(), asio::error::timed_out);

    (*server)->close();
    // No wait is needed: close removes the file in the calling thread.
    EXPECT_FALSE(fs::exists(folder / "s.sock"));
    ::close(slow);
    ::close(quick);
}

TEST_F(ServerTest, refuses_a_path_that_holds_something_else_and_a_folder_others_can_enter)
{
    auto const file = folder / "s.sock";
    std::FILE* notes = std::fopen(file.c_str(), "w");
    std::fclose(notes);
    // The folder still has mode 0700 here, so the refusal comes from the regular file at the path.
    auto taken = zo::net::LocalServer::listen(io, file, {}, [](auto) { });
    ASSERT_FALSE(taken.ok());
    EXPECT_NE(taken.error().message.find("is not a socket of yours"), std::string::npos);
    EXPECT_TRUE(fs::exists(file));

    ::chmod(folder.c_str(), 0755);
    // Mode 0755 lets others in, and the folder is checked before a socket is made.
    auto open_folder = zo::net::LocalServer::listen(io, folder / "other.sock", { .folder = zo::net::SocketFolder::Private, .log_target = "test" }, [](auto) { });
    ASSERT_FALSE(open_folder.ok());
    EXPECT_NE(open_folder.error().message.find("closed to others (mode 0700)"), std::string::npos);
}
