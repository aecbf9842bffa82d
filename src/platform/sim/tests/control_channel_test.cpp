#include <platform/sim/control_channel.hpp>

#include <runtime/background.hpp>
#include <runtime/manual_executor.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zelo_orbyx::platform::sim;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A private temporary folder, removed with everything in it.
struct TempFolder {
    fs::path path;
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "zo_sim_test.XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        path = made;
    }
    ~TempFolder() { fs::remove_all(path); }
};

class Client {
public:
    explicit Client(fs::path const& socket_path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval patience { 5, 0 };
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }
    ~Client() { ::close(m_fd); }

    void send(std::string const& text) { ASSERT_EQ(::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }

    // The next reply line, or nothing when the channel closed the connection.
    std::optional<std::string> line()
    {
        for (;;) {
            if (auto end = m_buffer.find('\n'); end != std::string::npos) {
                auto line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            char chunk[4096];
            auto got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<size_t>(got));
        }
    }

    bool connected { false };

private:
    int m_fd { -1 };
    std::string m_buffer;
};

mode_t mode_of(fs::path const& path)
{
    struct stat info { };
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

}

TEST(ControlChannel, answers_each_command_line_with_one_reply_line)
{
    TempFolder folder;
    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background(2);
    auto machine = SimMachine::create(ui);
    auto const socket_path = folder.path / "control" / "sim.sock";
    auto channel = ControlChannel::start(machine, socket_path, background.io_context());
    ASSERT_TRUE(channel.ok()) << channel.error().message;
    EXPECT_EQ(mode_of(socket_path.parent_path()), 0700u);
    EXPECT_EQ(mode_of(socket_path), 0600u);

    Client client(socket_path);
    ASSERT_TRUE(client.connected);
    // Two commands in one write, a blank line, a broken one, and a command split over two writes.
    client.send("{\"cmd\":\"plug_usb\",\"registry_id\":5,\"vendor_id\":13101,\"product_id\":1060}\n{\"cmd\":\"click_middle\"}\r\n\n");
    client.send("oops\n{\"cmd\":\"st");
    client.send("ate\"}\n");
    auto const plugged = json::parse(*client.line());
    EXPECT_EQ(plugged["ok"], true);
    EXPECT_TRUE(plugged.contains("arrived_ns")) << plugged.dump();
    EXPECT_EQ(json::parse(*client.line()), json({ { "ok", true } }));
    EXPECT_EQ(json::parse(*client.line())["error"], "not a JSON value");
    auto const state = json::parse(*client.line());
    EXPECT_EQ(state["state"]["usb_devices"].size(), 1u);
    EXPECT_EQ(state["state"]["events_delivered"], 2);
    EXPECT_EQ(machine->usb_devices().size(), 1u);

    channel->reset();
    EXPECT_FALSE(fs::exists(socket_path));
}

TEST(ControlChannel, an_overlong_line_ends_the_connection_but_not_the_channel)
{
    TempFolder folder;
    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background(2);
    auto machine = SimMachine::create(ui);
    auto channel = ControlChannel::start(machine, folder.path / "sim.sock", background.io_context());
    ASSERT_TRUE(channel.ok()) << channel.error().message;
    {
        Client client((*channel)->socket_path());
        client.send(std::string(70 * 1024, 'x'));
        EXPECT_EQ(json::parse(*client.line())["error"], "the command line is too long");
        EXPECT_EQ(client.line(), std::nullopt);
    }
    Client again((*channel)->socket_path());
    again.send("{\"cmd\":\"state\"}\n");
    EXPECT_EQ(json::parse(*again.line())["ok"], true);
}

TEST(ControlChannel, refuses_a_folder_others_can_enter_and_a_path_that_is_not_its_socket)
{
    TempFolder folder;
    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background(2);
    auto machine = SimMachine::create(ui);

    auto const open_folder = folder.path / "open";
    fs::create_directory(open_folder);
    ::chmod(open_folder.c_str(), 0755);
    auto refused = ControlChannel::start(machine, open_folder / "sim.sock", background.io_context());
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("closed to others (mode 0700)"), std::string::npos);
    EXPECT_FALSE(fs::exists(open_folder / "sim.sock"));

    auto const file = folder.path / "notes.txt";
    std::ofstream(file) << "keep me";
    auto not_socket = ControlChannel::start(machine, file, background.io_context());
    ASSERT_FALSE(not_socket.ok());
    EXPECT_NE(not_socket.error().message.find("is not a socket of yours"), std::string::npos);
    EXPECT_TRUE(fs::exists(file));

    auto const link = folder.path / "link";
    fs::create_directory_symlink(open_folder, link);
    EXPECT_FALSE(ControlChannel::start(machine, link / "sim.sock", background.io_context()).ok());
}

TEST(ControlChannel, a_socket_left_by_an_earlier_run_is_replaced)
{
    TempFolder folder;
    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background(2);
    auto machine = SimMachine::create(ui);
    auto const path = folder.path / "sim.sock";
    {
        auto first = ControlChannel::start(machine, path, background.io_context());
        ASSERT_TRUE(first.ok());
        // A crash leaves the file behind; a second channel must not trip over it.
        ::link(path.c_str(), (folder.path / "left.sock").c_str());
    }
    fs::rename(folder.path / "left.sock", path);
    auto second = ControlChannel::start(machine, path, background.io_context());
    ASSERT_TRUE(second.ok()) << second.error().message;
    Client client(path);
    client.send("{\"cmd\":\"state\"}\n");
    EXPECT_EQ(json::parse(*client.line())["ok"], true);
}
