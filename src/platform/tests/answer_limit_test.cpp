// The session probe and the session bus against sockets that take the connection and never answer:
// start-up hung for ever in GDBus's handshake and in wl_display_roundtrip.

#include <platform/back_end.hpp>
#include <linux_session/answer_limit.hpp>
#include <linux_session/session_bus.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zelo_orbyx::platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A listening Unix socket whose connections the kernel completes and nobody reads or answers.
class SilentSocket {
public:
    explicit SilentSocket(fs::path path)
        : m_path(std::move(path))
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        m_listening = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_fd, 8) == 0;
    }
    ~SilentSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        fs::remove(m_path);
    }
    bool listening() const { return m_listening; }
    fs::path const& path() const { return m_path; }

private:
    fs::path m_path;
    int m_fd { -1 };
    bool m_listening { false };
};

class Environment {
public:
    void set(char const* name, std::optional<std::string> value)
    {
        if (!m_saved.contains(name)) {
            char const* before = std::getenv(name);
            m_saved[name] = before ? std::optional<std::string>(before) : std::nullopt;
        }
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~Environment()
    {
        for (auto const& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

struct AnswerLimit : testing::Test {
    fs::path folder = fs::temp_directory_path() / ("zo_answer_limit_" + std::to_string(::getpid()));
    Environment environment;

    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }
};

}

TEST_F(AnswerLimit, a_bus_or_compositor_that_never_answers_refuses_the_probe_by_name_and_absent_ones_do_not)
{
    SilentSocket silent(folder / "silent");
    ASSERT_TRUE(silent.listening());
    std::string const silent_bus = "unix:path=" + silent.path().string();
    std::string const absent_bus = "unix:path=" + (folder / "nobody").string();
    struct {
        char const* what;
        std::string bus;
        std::string compositor;
        std::optional<std::string> refusal;
    } const cases[] = {
        { "silent bus", silent_bus, (folder / "nobody").string(), "dbus: the session bus at " + silent_bus + " did not answer within 300 ms" },
        { "silent compositor", absent_bus, silent.path().string(),
            "wayland: the compositor at " + silent.path().string() + " did not answer within 300 ms" },
        { "neither there", absent_bus, (folder / "nobody").string(), std::nullopt },
    };
    environment.set("ZELO_ORBYX_PLATFORM", std::nullopt);
    environment.set("XDG_SESSION_TYPE", "wayland");
    for (auto const& c : cases) {
        environment.set("DBUS_SESSION_BUS_ADDRESS", c.bus);
        environment.set("WAYLAND_DISPLAY", c.compositor);
        auto const session = probe_session(300ms);
        if (c.refusal) {
            ASSERT_FALSE(session.ok()) << c.what;
            EXPECT_EQ(session.error().message, *c.refusal) << c.what;
        } else {
            ASSERT_TRUE(session.ok()) << c.what << ": " << session.error().message;
            EXPECT_FALSE(session->mutter_display_config) << c.what;
            EXPECT_FALSE(session->kwin_output_devices) << c.what;
        }
    }
}

TEST_F(AnswerLimit, the_session_bus_line_gives_up_on_a_bus_that_never_answers)
{
    SilentSocket silent(folder / "bus");
    ASSERT_TRUE(silent.listening());
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + silent.path().string());
    auto const bus = zo::linux_session::SessionBus::create(300ms);
    ASSERT_FALSE(bus.ok());
    EXPECT_EQ(bus.error().message, "dbus: the session bus at unix:path=" + silent.path().string() + " did not answer within 300 ms");

    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "nobody").string());
    auto const absent = zo::linux_session::SessionBus::create(300ms);
    ASSERT_FALSE(absent.ok());
    EXPECT_TRUE(absent.error().message.starts_with("dbus: cannot connect to the session bus at unix:path=")) << absent.error().message;
}
