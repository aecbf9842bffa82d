// What every renderer the tree has owes the hub, whatever it draws: it is launched with the launch
// record, finds the hub's socket, takes every message the hub may send (and values it cannot read)
// without dropping the link, ends with the link, and refuses a launch record it cannot read with
// status 64 and one line saying why. Each renderer joins the suite with what it needs to start.

#include <zelo_ar_space/testing.hpp>

#include <linux_displays/edid.hpp>

#include <common_zox/cli_args.hpp>
#include <common_zox/json.hpp>
#include <common_zox/server_message.hpp>

#include <gtest/gtest.h>

#include <tests/x11/x_server.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace zelo_ar_space::testing;
using namespace std::chrono_literals;

namespace {

struct RendererUnderTest {
    std::string name;
    std::string path;
    // What the renderer needs around it to start (an X server, say), for as long as the test runs.
    std::function<std::shared_ptr<void>()> surroundings;
    // The launch record of a run in which the renderer can start in those surroundings.
    std::function<common_zox::CliArgs()> launch_record;
};

std::ostream& operator<<(std::ostream& out, RendererUnderTest const& renderer) { return out << renderer.name; }

common_zox::RenderingWindow desktop(uint32_t id, int32_t x)
{
    common_zox::RenderingWindow window;
    window.id = id;
    window.name = "Desktop " + std::to_string(id);
    window.x = x;
    window.width = 1920;
    window.height = 1080;
    return window;
}

// The hub's side of the socket: listens in the test's own folder and takes one renderer.
class HubSocket {
public:
    explicit HubSocket(std::filesystem::path const& path)
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0) << std::strerror(errno);
        EXPECT_EQ(::listen(m_listener, 4), 0);
    }
    ~HubSocket()
    {
        if (m_connection >= 0)
            ::close(m_connection);
        ::close(m_listener);
    }

    bool accept_within(std::chrono::milliseconds timeout)
    {
        pollfd watch { m_listener, POLLIN, 0 };
        if (::poll(&watch, 1, static_cast<int>(timeout.count())) != 1)
            return false;
        m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_connection >= 0;
    }

    void send(std::string const& text) { ASSERT_EQ(::send(m_connection, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }

    // True while the renderer keeps its end open: nothing but its own messages arrives for `during`.
    bool still_open(std::chrono::milliseconds during)
    {
        auto const deadline = std::chrono::steady_clock::now() + during;
        for (;;) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return true;
            pollfd watch { m_connection, POLLIN, 0 };
            if (::poll(&watch, 1, static_cast<int>(left.count())) == 0)
                return true;
            char buffer[1024];
            if (::recv(m_connection, buffer, sizeof buffer, 0) <= 0)
                return false;
        }
    }

    void close_connection()
    {
        ::close(m_connection);
        m_connection = -1;
    }

private:
    int m_listener { -1 };
    int m_connection { -1 };
};

class Launched {
public:
    Launched(std::string const& path, std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), path);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Launched()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    // The exit status once it has ended within `timeout`.
    std::optional<int> ended_within(std::chrono::milliseconds timeout)
    {
        bool const ended = eventually([&] {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = status;
            return m_status.has_value();
        }, timeout);
        if (!ended)
            return std::nullopt;
        return WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : 128 + WTERMSIG(*m_status);
    }

private:
    pid_t m_pid { -1 };
    std::optional<int> m_status;
};

class RendererContract : public testing::TestWithParam<RendererUnderTest> {
protected:
    SocketFolder folder;
    std::shared_ptr<void> surroundings = GetParam().surroundings ? GetParam().surroundings() : nullptr;

    std::vector<std::string> launch_arguments() const { return { "--", "--json", common_zox::to_json(GetParam().launch_record()) }; }
};

}

TEST_P(RendererContract, connects_to_the_hub_socket_it_is_told_of_and_ends_when_the_link_ends)
{
    HubSocket hub(folder.socket());
    Launched renderer(GetParam().path, launch_arguments());
    ASSERT_TRUE(hub.accept_within(10s)) << "the renderer never connected";
    EXPECT_TRUE(hub.still_open(300ms));

    hub.close_connection();
    EXPECT_TRUE(renderer.ended_within(5s).has_value()) << "the renderer outlived its link to the hub";
}

TEST_P(RendererContract, every_message_of_the_hub_and_values_it_cannot_read_leave_the_link_up)
{
    HubSocket hub(folder.socket());
    Launched renderer(GetParam().path, launch_arguments());
    ASSERT_TRUE(hub.accept_within(10s)) << "the renderer never connected";

    auto const shown = desktop(7, 0);
    auto const stream = common_zox::to_json(common_zox::ServerMessage::Activate(shown)) + common_zox::to_json(common_zox::ServerMessage::MoveMouseToVuVuzev())
        + "\n" + common_zox::to_json(common_zox::ServerMessage::Deactivate(shown)) + R"({"Teleport":null} "ping" {"Activate":{"id":"seven"}} 42 )"
        + common_zox::to_json(common_zox::ServerMessage::Activate(shown));
    // Split at odd places, as a socket may deliver it.
    for (size_t at = 0; at < stream.size(); at += 37) {
        hub.send(stream.substr(at, 37));
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(hub.still_open(500ms)) << "the renderer dropped the link";
    EXPECT_FALSE(renderer.ended_within(0ms).has_value()) << "the renderer ended";
}

TEST_P(RendererContract, a_launch_it_cannot_read_ends_with_status_64_and_one_line_saying_why)
{
    struct {
        std::vector<std::string> arguments;
    } const cases[] = {
        { {} },
        { { "--json", "{}" } },
        { { "--", "--json", "not json" } },
        { { "--", "--json", R"({"monitor":{"id":1}})" } },
    };
    for (auto const& c : cases) {
        std::vector<std::string> argv { GetParam().path };
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        auto const outcome = run_to_end(argv);
        EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 64) << testing::PrintToString(c.arguments) << outcome.output;
        // One line that says what is wrong, which the hub's notice shows.
        EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 1) << outcome.output;
    }
}

// The AR-space renderer without glasses, in a window on the only monitor of a private X server.
struct PrivateX {
    zo::testing::XServer server;
    ScopedEnvironment environment;
    PrivateX()
    {
        environment.set("DISPLAY", server.display());
        environment.unset("WAYLAND_DISPLAY");
        environment.unset("XDG_SESSION_TYPE");
    }
};

common_zox::CliArgs window_on_dummy0()
{
    auto monitor = desktop(zo::linux_displays::display_id("DUMMY0", std::nullopt), 0);
    monitor.is_primary = true;
    monitor.scale_factor = 1;
    return common_zox::CliArgs { .monitor = monitor, .ar_device = "0", .initial_rendering_monitors = { monitor } };
}

INSTANTIATE_TEST_SUITE_P(Renderers, RendererContract,
    testing::Values(
        RendererUnderTest {
            .name = "stand_in",
            .path = stand_in_path,
            .surroundings = nullptr,
            .launch_record = [] { return common_zox::CliArgs { .monitor = desktop(1, 1920), .ar_device = "13080", .initial_rendering_monitors = { desktop(7, 0) } }; },
        },
        RendererUnderTest {
            .name = "ar_space",
            .path = ZO_RENDERER_PATH,
            .surroundings = [] { return std::static_pointer_cast<void>(std::make_shared<PrivateX>()); },
            .launch_record = window_on_dummy0,
        }),
    [](testing::TestParamInfo<RendererUnderTest> const& info) { return info.param.name; });
