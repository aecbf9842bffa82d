#include <services/ar_space_service.hpp>

#include <zelo_ar_space/testing.hpp>

#include <common_zox/json.hpp>

#include <runtime/manual_executor.hpp>

#include <zo/log_capture.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

using namespace zelo_orbyx::services;
using namespace zelo_ar_space::testing;
using common_zox::ClientMessage;
using common_zox::ServerMessage;
using zo::log::Level;
namespace fs = std::filesystem;

namespace {

constexpr auto patience = std::chrono::seconds(10);

common_zox::RenderingWindow sample_window(uint32_t id)
{
    common_zox::RenderingWindow window;
    window.id = id;
    window.name = "Display " + std::to_string(id);
    window.width = 1920;
    window.height = 1080;
    window.frequency = 60;
    window.scale_factor = 1;
    return window;
}

common_zox::CliArgs sample_args()
{
    common_zox::CliArgs args;
    args.monitor = sample_window(1);
    args.ar_device = "13806";
    return args;
}

// A renderer connection made by the test itself, for the cases that need two renderers at once.
class TestClient {
public:
    explicit TestClient(fs::path const& socket)
        : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0;
    }
    ~TestClient() { ::close(m_fd); }

    bool connected() const { return m_connected; }
    bool send(std::string_view text) { return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()); }
    // Reads exactly `size` bytes, or fewer if the stream ends.
    std::string read(size_t size)
    {
        std::string bytes(size, '\0');
        size_t got = 0;
        while (got < size) {
            ssize_t const n = ::recv(m_fd, bytes.data() + got, size - got, 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }

private:
    int m_fd;
    bool m_connected { false };
};

class ArSpaceServiceTest : public testing::Test {
protected:
    ~ArSpaceServiceTest() override { service.sidecar().stop(); }

    // The next message for the listener, waiting for it in real time.
    std::optional<ClientMessage> next(zo::runtime::Receiver<ClientMessage>& receiver)
    {
        return receiver.recv_blocking_for(patience);
    }

    void listen()
    {
        auto [sender, receiver] = zo::runtime::channel<ClientMessage>();
        service.set_listener(sender);
        m_receiver.emplace(std::move(receiver));
    }
    zo::runtime::Receiver<ClientMessage>& messages() { return *m_receiver; }

    // Connected is posted only once the new connection is the writer: a send made as soon as it
    // arrives goes to that connection, never to none.
    bool send_after_connected(ServerMessage const& message) { return service.send_event(message).ok(); }

    bool logged(std::string_view message) const { return logs.count(message) > 0; }
    size_t logged_starting_with(std::string_view prefix) const
    {
        size_t count = 0;
        for (auto const& message : logs.messages())
            count += message.starts_with(prefix);
        return count;
    }

    // The folder must exist before the service, and the runtime must outlive it.
    SocketFolder folder;
    ScopedEnvironment environment;
    zo::log::ScopedCapture logs;
    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background { 2 };
    VuVuzevService service { stand_in_path, background };

private:
    std::optional<zo::runtime::Receiver<ClientMessage>> m_receiver;
};

}

TEST_F(ArSpaceServiceTest, second_listener_replaces_the_first_and_the_server_starts_once_owner_only)
{
    auto [first, first_receiver] = zo::runtime::channel<ClientMessage>();
    service.set_listener(first);
    first = {};
    listen();

    EXPECT_EQ(logs.count("Started Server"), 1u);
    // The service dropped the first sender when the second came.
    EXPECT_TRUE(first_receiver.is_ended());

    struct stat info;
    ASSERT_EQ(::stat(folder.socket().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    TestClient client(folder.socket());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(next(messages()), ClientMessage::Connected);
}

TEST_F(ArSpaceServiceTest, send_without_a_renderer_fails_and_the_background_send_logs_it)
{
    listen();
    auto const result = service.send_event(ServerMessage::MoveMouseToVuVuzev());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Sender is not available");

    service.send_event_spawn(ServerMessage::MoveMouseToVuVuzev());
    EXPECT_TRUE(ui.run_until([&] { return logged("Error sending event: Sender is not available"); }, patience));
    EXPECT_TRUE(logs.contains(Level::Error, "Error sending event: Sender is not available"));
}

TEST_F(ArSpaceServiceTest, renderer_connects_pings_and_closes_then_sends_fail_softly)
{
    environment.set("ZELO_AR_SPACE_SEND", R"("Ping")");
    environment.set("ZELO_AR_SPACE_EXIT_AFTER_MESSAGES", "1");
    listen();
    service.start_ar_space(sample_args(), std::nullopt);

    EXPECT_EQ(next(messages()), ClientMessage::Connected);
    EXPECT_EQ(next(messages()), ClientMessage::Ping);
    auto const activate = ServerMessage::Activate(sample_window(2));
    EXPECT_TRUE(service.send_event(activate).ok());
    EXPECT_EQ(next(messages()), ClientMessage::Disconnected);
    EXPECT_TRUE(logs.contains(Level::Info, "Got a connection"));
    // The close is posted first and logged right after.
    EXPECT_TRUE(eventually([&] { return logs.contains(Level::Info, "Connection closed by peer."); }));

    // The renderer saw the message as one JSON value, then left by itself.
    EXPECT_TRUE(eventually([&] { return logged("Process exited with status: exit status: 0"); }));
    EXPECT_TRUE(eventually([&] { return logged("[stdout] received: " + common_zox::to_json(activate)); }));
    EXPECT_FALSE(service.sidecar().running());

    // The writer still holds the closed connection: the write fails, is logged, and is no error.
    EXPECT_TRUE(service.send_event(ServerMessage::MoveMouseToVuVuzev()).ok());
    EXPECT_TRUE(logs.contains(Level::Error, "Error sending event: Broken pipe (os error 32)"));
    EXPECT_FALSE(messages().try_recv().has_value());
}

TEST_F(ArSpaceServiceTest, a_renderer_that_ends_before_it_connects_is_a_notice_with_its_exit_status_and_one_that_connected_is_not)
{
    listen();
    environment.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    environment.set("ZELO_AR_SPACE_EXIT_AFTER_MS", "0");
    environment.set("ZELO_AR_SPACE_EXIT_STATUS", "3");
    auto [notices, notice_receiver] = zo::runtime::channel<std::optional<std::string>>();
    service.start_ar_space(sample_args(), notices);
    auto const notice = notice_receiver.recv_blocking_for(patience);
    ASSERT_TRUE(notice && *notice);
    EXPECT_EQ(**notice, "VuVuzev stopped before it connected (exit status: 3)");

    // Connected, then gone: the link's Disconnected says it all.
    environment.unset("ZELO_AR_SPACE_NO_CONNECT");
    environment.unset("ZELO_AR_SPACE_EXIT_STATUS");
    environment.set("ZELO_AR_SPACE_EXIT_AFTER_MS", "200");
    service.start_ar_space(sample_args(), notices);
    EXPECT_EQ(next(messages()), ClientMessage::Connected);
    EXPECT_EQ(next(messages()), ClientMessage::Disconnected);
    EXPECT_TRUE(eventually([&] { return !service.sidecar().running(); }));
    EXPECT_FALSE(notice_receiver.try_recv().has_value());
}

TEST_F(ArSpaceServiceTest, launch_passes_the_record_as_the_third_argument)
{
    environment.set("ZELO_AR_SPACE_EXIT_AFTER_MS", "0");
    environment.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    service.start_ar_space(sample_args(), std::nullopt);
    EXPECT_TRUE(eventually([&] { return logged("Process exited with status: exit status: 0"); }));
    EXPECT_TRUE(eventually([&] { return logged("[stdout] args: " + common_zox::to_json(sample_args())); }));
}

TEST_F(ArSpaceServiceTest, second_renderer_takes_over_the_writer_while_the_first_still_delivers)
{
    // The first renderer answers the end of the hub's stream with a Pong, then exits.
    environment.set("ZELO_AR_SPACE_SEND_ON_CLOSE", R"("Pong")");
    listen();
    service.start_ar_space(sample_args(), std::nullopt);
    ASSERT_EQ(next(messages()), ClientMessage::Connected);

    TestClient second(folder.socket());
    ASSERT_TRUE(second.connected());
    EXPECT_EQ(next(messages()), ClientMessage::Connected);
    // Taking over closed the first connection for writing; its reader still delivers.
    EXPECT_EQ(next(messages()), ClientMessage::Pong);
    EXPECT_EQ(next(messages()), ClientMessage::Disconnected);
    EXPECT_TRUE(eventually([&] { return logged("[stdout] hub closed the connection"); }));

    EXPECT_TRUE(service.send_event(ServerMessage::MoveMouseToVuVuzev()).ok());
    EXPECT_EQ(second.read(20), R"("MoveMouseToVuVuzev")");
    ASSERT_TRUE(second.send(R"("Ping")"));
    EXPECT_EQ(next(messages()), ClientMessage::Ping);
    EXPECT_EQ(logged_starting_with("[stdout] received: "), 0u);
}

TEST_F(ArSpaceServiceTest, messages_written_back_to_back_arrive_as_consecutive_json_values)
{
    listen();
    TestClient client(folder.socket());
    ASSERT_EQ(next(messages()), ClientMessage::Connected);

    auto const activate = ServerMessage::Activate(sample_window(3));
    ASSERT_TRUE(send_after_connected(activate));
    ASSERT_TRUE(service.send_event(ServerMessage::MoveMouseToVuVuzev()).ok());
    auto const expected = common_zox::to_json(activate) + R"("MoveMouseToVuVuzev")";
    EXPECT_EQ(client.read(expected.size()), expected);
}

TEST_F(ArSpaceServiceTest, background_sends_keep_the_order_of_the_calls)
{
    listen();
    TestClient client(folder.socket());
    ASSERT_EQ(next(messages()), ClientMessage::Connected);

    ASSERT_TRUE(send_after_connected(ServerMessage::MoveMouseToVuVuzev()));
    std::string expected = R"("MoveMouseToVuVuzev")";
    for (uint32_t id = 0; id < 50; ++id) {
        auto message = id % 2 ? ServerMessage::Activate(sample_window(id)) : ServerMessage::Deactivate(sample_window(id));
        expected += common_zox::to_json(message);
        service.send_event_spawn(message);
    }
    ui.run_until_idle();
    EXPECT_EQ(client.read(expected.size()), expected);
}

TEST_F(ArSpaceServiceTest, after_remove_listener_a_renderer_causes_no_posts)
{
    auto [sender, receiver] = zo::runtime::channel<ClientMessage>();
    service.set_listener(sender);
    service.remove_listener();
    environment.set("ZELO_AR_SPACE_SEND", R"("Ping")");
    environment.set("ZELO_AR_SPACE_EXIT_AFTER_MS", "300");
    service.start_ar_space(sample_args(), std::nullopt);

    EXPECT_TRUE(eventually([&] { return logged("Connection closed by peer."); }));
    EXPECT_TRUE(eventually([&] { return logged("[stdout] sent: \"Ping\""); }));
    // The test's own sender keeps the channel open, so a post would have been received.
    EXPECT_FALSE(receiver.try_recv().has_value());
}

TEST_F(ArSpaceServiceTest, a_1500_byte_write_is_rejected_as_invalid_and_posts_nothing)
{
    environment.set("ZELO_AR_SPACE_SEND", "\"" + std::string(1498, 'a') + "\"");
    environment.set("ZELO_AR_SPACE_EXIT_AFTER_MS", "300");
    listen();
    service.start_ar_space(sample_args(), std::nullopt);

    EXPECT_EQ(next(messages()), ClientMessage::Connected);
    EXPECT_EQ(next(messages()), ClientMessage::Disconnected);
    EXPECT_GE(logs.count("Got invalid message"), 1u);
}

TEST_F(ArSpaceServiceTest, start_while_the_renderer_runs_starts_nothing)
{
    environment.set("ZELO_AR_SPACE_NO_CONNECT", "1");
    service.start_ar_space(sample_args(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return service.sidecar().running(); }));

    service.start_ar_space(sample_args(), std::nullopt);
    EXPECT_TRUE(logs.contains(Level::Info, "VuVuzev is already running"));

    ASSERT_TRUE(eventually([&] { return logged_starting_with("[stdout] args: ") == 1; }));
    ASSERT_TRUE(eventually([&] { return service.sidecar().stop_signal().waiter_count() == 1; }));
    service.sidecar().stop();
    EXPECT_TRUE(eventually([&] { return logged("Process terminated via shutdown signal"); }));
    EXPECT_EQ(logged_starting_with("[stdout] args: "), 1u);
}

TEST_F(ArSpaceServiceTest, a_renderer_that_stops_reading_holds_neither_the_ui_nor_the_link)
{
    // Longer than the test: if a send waited on the UI thread, the checks below would fail.
    service.set_send_timeout(std::chrono::minutes(2));
    environment.set("ZELO_AR_SPACE_STOP_READING", "1");
    listen();
    service.start_ar_space(sample_args(), std::nullopt);
    ASSERT_EQ(next(messages()), ClientMessage::Connected);
    ASSERT_TRUE(send_after_connected(ServerMessage::MoveMouseToVuVuzev()));

    // About a megabyte, well beyond what the socket buffers take.
    for (uint32_t id = 0; id < 3000; ++id)
        service.send_event_spawn(ServerMessage::Activate(sample_window(id)));
    ui.run_until_idle();
    EXPECT_EQ(logged_starting_with("Error sending event: "), 0u);
    EXPECT_TRUE(service.sidecar().running());

    // Both background threads are free while the write waits: two jobs that each wait for the other
    // meet. A write that held a thread would leave one of them waiting alone.
    struct Meeting {
        std::atomic<int> arrived = 0;
        std::atomic<int> met = 0;
    };
    auto meeting = std::make_shared<Meeting>();
    for (int job = 0; job < 2; ++job) {
        background.spawn([meeting] {
            ++meeting->arrived;
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (meeting->arrived < 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            meeting->met += meeting->arrived == 2;
        });
    }
    EXPECT_TRUE(eventually([&] { return meeting->met == 2; }));

    ASSERT_TRUE(eventually([&] { return service.sidecar().stop_signal().waiter_count() == 1; }));
    service.sidecar().stop();
    EXPECT_EQ(next(messages()), ClientMessage::Disconnected);
    // The waiting write and those after it fail at once, are logged, and the tasks end.
    EXPECT_TRUE(ui.run_until([&] { return logged_starting_with("Error sending event: ") > 0; }, patience));
}

TEST_F(ArSpaceServiceTest, a_renderer_killed_with_messages_unread_still_counts_as_disconnected)
{
    environment.set("ZELO_AR_SPACE_STOP_READING", "1");
    listen();
    service.start_ar_space(sample_args(), std::nullopt);
    ASSERT_EQ(next(messages()), ClientMessage::Connected);
    ASSERT_TRUE(send_after_connected(ServerMessage::MoveMouseToVuVuzev()));

    // Unread data makes the end of the connection a reset, which the reader gets as a read error.
    // Catches a reader that ends without telling the listener, leaving the pages showing a renderer
    // that is gone.
    ASSERT_TRUE(eventually([&] { return service.sidecar().stop_signal().waiter_count() == 1; }));
    service.sidecar().stop();
    EXPECT_EQ(next(messages()), ClientMessage::Disconnected);
    EXPECT_TRUE(logs.contains(Level::Error,
        R"(Socket read error: Os { code: 104, kind: ConnectionReset, message: "Connection reset by peer" })"));
    EXPECT_FALSE(logged("Connection closed by peer."));
}

TEST_F(ArSpaceServiceTest, a_write_to_a_renderer_that_stops_reading_gives_up_at_the_timeout)
{
    service.set_send_timeout(std::chrono::milliseconds(200));
    environment.set("ZELO_AR_SPACE_STOP_READING", "1");
    listen();
    service.start_ar_space(sample_args(), std::nullopt);
    ASSERT_EQ(next(messages()), ClientMessage::Connected);

    ASSERT_TRUE(send_after_connected(ServerMessage::MoveMouseToVuVuzev()));
    auto const timed_out = "Error sending event: the peer did not read within 200 ms (timed out)";
    for (uint32_t id = 0; id < 100000 && !logged(timed_out); ++id)
        ASSERT_TRUE(service.send_event(ServerMessage::Activate(sample_window(id))).ok());
    EXPECT_TRUE(logs.contains(Level::Error, timed_out));
}

TEST_F(ArSpaceServiceTest, a_connection_from_another_user_is_refused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    // The other user must reach the folder and run a copy of the renderer inside it.
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
            | fs::perms::others_read | fs::perms::others_exec);
    auto const renderer = folder.path() / "zelo_ar_space";
    fs::copy_file(stand_in_path, renderer);
    fs::permissions(renderer, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
            | fs::perms::others_read | fs::perms::others_exec);
    listen();
    std::vector<std::string> const as_nobody { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
        renderer.string(), "--", "--json", sample_cli_args };

    // The owner-only socket file keeps the other user out at connect.
    auto const refused_by_file = run_to_end(as_nobody);
    EXPECT_TRUE(WIFEXITED(refused_by_file.status) && WEXITSTATUS(refused_by_file.status) == 69) << refused_by_file.output;
    EXPECT_NE(refused_by_file.output.find("Permission denied"), std::string::npos) << refused_by_file.output;

    // With the file opened up, the user check at accept refuses it before reading a byte.
    fs::permissions(folder.socket(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
            | fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    environment.set("ZELO_AR_SPACE_SEND", R"("Ping")");
    auto const refused_at_accept = run_to_end(as_nobody);
    EXPECT_NE(refused_at_accept.output.find("hub closed the connection"), std::string::npos) << refused_at_accept.output;
    EXPECT_TRUE(logs.contains(Level::Error, "Refused a connection from another user: user id 65534, the hub runs as 0"));
    EXPECT_FALSE(logged("Got a connection"));
    EXPECT_FALSE(messages().try_recv().has_value());

    // The hub's own user still gets through.
    TestClient own(folder.socket());
    EXPECT_EQ(next(messages()), ClientMessage::Connected);
}

namespace {

// Records what an awaited send answered; `answer` stays empty while the task waits, or when it was
// destroyed first.
zo::runtime::Task await_send(VuVuzevService service, ServerMessage message, std::shared_ptr<std::optional<zo::Result<void>>> answer)
{
    auto sent = co_await service.send_event_async(std::move(message));
    *answer = std::move(sent);
}

}

TEST_F(ArSpaceServiceTest, an_awaited_send_answers_in_the_order_of_all_sends_and_one_whose_task_is_gone_is_still_written)
{
    listen();
    auto const unsent = std::make_shared<std::optional<zo::Result<void>>>();
    zo::runtime::TaskScope tasks;
    tasks.spawn(ui, await_send(service, ServerMessage::MoveMouseToVuVuzev(), unsent));
    ASSERT_TRUE(ui.run_until([&] { return unsent->has_value(); }, patience));
    ASSERT_FALSE(unsent->value().ok());
    EXPECT_EQ(unsent->value().error().message, "Sender is not available");

    TestClient client(folder.socket());
    ASSERT_EQ(next(messages()), ClientMessage::Connected);
    ASSERT_TRUE(send_after_connected(ServerMessage::MoveMouseToVuVuzev()));
    // The client reads nothing yet: about a megabyte fills the socket buffers, so that the awaited
    // sends below are still queued when the second task is destroyed.
    std::string expected = R"("MoveMouseToVuVuzev")";
    for (uint32_t id = 0; id < 3000; ++id) {
        auto const message = ServerMessage::Activate(sample_window(id));
        expected += common_zox::to_json(message);
        service.send_event_spawn(message);
    }
    auto const kept = std::make_shared<std::optional<zo::Result<void>>>();
    auto const dropped = std::make_shared<std::optional<zo::Result<void>>>();
    zo::runtime::TaskScope doomed;
    tasks.spawn(ui, await_send(service, ServerMessage::Deactivate(sample_window(1)), kept));
    doomed.spawn(ui, await_send(service, ServerMessage::Deactivate(sample_window(2)), dropped));
    service.send_event_spawn(ServerMessage::Activate(sample_window(3)));
    ui.run_until_idle();
    EXPECT_FALSE(kept->has_value());
    doomed.cancel_all();
    // An awaited send takes its place in the queue when its task reaches the co_await, which is
    // after the spawned send made in the same turn.
    for (auto const& message : { ServerMessage::Activate(sample_window(3)), ServerMessage::Deactivate(sample_window(1)), ServerMessage::Deactivate(sample_window(2)) })
        expected += common_zox::to_json(message);

    EXPECT_TRUE(client.read(expected.size()) == expected);
    ASSERT_TRUE(ui.run_until([&] { return kept->has_value(); }, patience));
    EXPECT_TRUE(kept->value().ok());
    // Whatever the queue answered for the destroyed task must find it gone, not resume it.
    ui.run_until_idle();
}
