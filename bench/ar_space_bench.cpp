// Measures the AR space link against plain system calls doing the same work, side by side in one run:
//
//   1. messages per second of Activate through the pages' send (send_event_spawn) and through
//      a task on the UI executor awaiting send_event_async; each through the send queue to the write
//      on the background runtime) against raw writes of the same bytes to a Unix socket, one write
//      per message, with the same reader draining all (goals: ratio >= 0.8 for the first, >= 0.5 for the
//      task, which also resumes on the UI thread for every message);
//   2. launch request -> Connected through the service, against a raw posix_spawn of the same
//      stand-in renderer and an accept on a plain listening socket (goal: ratio <= 1.2);
//   3. 1000 launch/kill cycles: no zombie left, descriptor and thread counts unchanged;
//   4. 10,000 renderer connect/close cycles on the socket: descriptor and thread counts unchanged,
//      and the link still delivers afterwards.
//
// It prints one line per figure and exits non-zero when a goal is missed.

#include "raw_launch.hpp"

#include <services/ar_space_service.hpp>

#include <common_zox/json.hpp>
#include <common_zox/server.hpp>

#include <runtime/glib_executor.hpp>
#include <runtime/task.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

#include <glib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace zelo_orbyx::bench;
using common_zox::ClientMessage;
using common_zox::ServerMessage;

// Records are dropped: the figures are about the link, not the log.
class NullSink final : public zo::log::Sink {
public:
    void write(zo::log::Record const&) override { }
};

common_zox::RenderingWindow sample_window()
{
    common_zox::RenderingWindow window;
    window.id = 2;
    window.name = "Display 2";
    window.monitor_handle_name = "HDMI-1";
    window.friendly_name = "Glasses";
    window.width = 1920;
    window.height = 1080;
    window.frequency = 60;
    window.scale_factor = 1;
    return window;
}

int connect_to(std::string const& path)
{
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto const address = address_of(path);
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        fmt::print(stderr, "connect {}: {}\n", path, std::strerror(errno));
        std::exit(2);
    }
    return fd;
}

// Drains a socket on its own thread until it has seen `bytes` bytes, then sets `done`.
std::thread drain(int fd, size_t bytes, std::shared_ptr<std::atomic<bool>> done = nullptr)
{
    // A reader that misses bytes gives up after ten seconds instead of hanging the run.
    timeval timeout { 10, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return std::thread([fd, bytes, done] {
        std::vector<char> buffer(1 << 16);
        size_t seen = 0;
        while (seen < bytes) {
            ssize_t const n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                fmt::print(stderr, "the reader got {} of {} bytes\n", seen, bytes);
                std::exit(2);
            }
            seen += static_cast<size_t>(n);
        }
        if (done)
            done->store(true);
    });
}

size_t count_entries(char const* folder)
{
    size_t count = 0;
    for ([[maybe_unused]] auto const& entry : fs::directory_iterator(folder))
        ++count;
    return count;
}

size_t zombie_children()
{
    size_t zombies = 0;
    for (auto const& entry : fs::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "stat");
        std::string line;
        if (!std::getline(file, line) || line.rfind(')') == std::string::npos)
            continue;
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        zombies += parent == ::getpid() && state == 'Z';
    }
    return zombies;
}

struct Hub {
    // The hub's own UI executor, on a GLib main context as in the window.
    zo::runtime::GlibExecutor ui;
    zo::runtime::BackgroundRuntime background { 2 };
    zelo_orbyx::services::VuVuzevService service;
    zo::runtime::Receiver<ClientMessage> messages;

    Hub(std::string renderer, zo::runtime::Sender<ClientMessage> sender, zo::runtime::Receiver<ClientMessage> receiver)
        : service(std::move(renderer), background)
        , messages(std::move(receiver))
    {
        service.set_listener(std::move(sender));
    }

    ClientMessage next()
    {
        auto message = messages.recv_blocking_for(std::chrono::seconds(10));
        if (!message) {
            fmt::print(stderr, "no message from the renderer within 10 s\n");
            std::exit(2);
        }
        return *message;
    }
};

std::unique_ptr<Hub> make_hub(std::string const& renderer)
{
    auto [sender, receiver] = zo::runtime::channel<ClientMessage>();
    return std::make_unique<Hub>(renderer, std::move(sender), std::move(receiver));
}

// Runs the UI thread's main context until `done`, or for at most `limit`.
template<typename F>
bool run_ui_until(Hub& hub, F done, std::chrono::seconds limit)
{
    auto const deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        if (!g_main_context_iteration(hub.ui.context(), FALSE))
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return true;
}

// A task that sends a message and needs the outcome: it awaits send_event_async.
zo::runtime::Task awaited_send(zelo_orbyx::services::VuVuzevService service, ServerMessage message)
{
    auto const sent = co_await service.send_event_async(std::move(message));
    if (!sent)
        std::exit(2);
}

enum class SendPath { Spawn, AwaitedTask };

// Messages per second through one of the two send paths: `messages` sends queued from the UI
// thread, timed until the renderer's end has read every byte.
double page_send_rate(Hub& hub, std::string const& socket, SendPath path, ServerMessage const& message, size_t messages, size_t bytes)
{
    int const client = connect_to(socket);
    if (hub.next() != ClientMessage::Connected)
        std::exit(2);
    auto reader_done = std::make_shared<std::atomic<bool>>(false);
    auto reader = drain(client, (messages + 1) * bytes, reader_done);
    // Connected comes just before the connection becomes the writer: the first send may have to
    // wait for it.
    while (!hub.service.send_event(message).ok())
        std::this_thread::yield();
    zo::runtime::TaskScope tasks;
    auto const start = Clock::now();
    for (size_t i = 0; i < messages; ++i) {
        if (path == SendPath::Spawn)
            hub.service.send_event_spawn(message);
        else
            tasks.spawn(hub.ui, awaited_send(hub.service, message));
    }
    if (!run_ui_until(hub, [&] { return reader_done->load(); }, std::chrono::seconds(60))) {
        fmt::print(stderr, "the pages' sends did not all arrive within 60 s\n");
        std::exit(2);
    }
    double const rate = messages / seconds_since(start);
    reader.join();
    // The tasks end once their writes are answered.
    run_ui_until(hub, [&] { return tasks.size() == 0; }, std::chrono::seconds(10));
    ::close(client);
    if (hub.next() != ClientMessage::Disconnected)
        std::exit(2);
    return rate;
}

// The baseline: one write system call per message, of the same bytes.
double raw_send_rate(std::string const& text, size_t messages)
{
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    auto reader = drain(pair[1], messages * text.size());
    auto const start = Clock::now();
    for (size_t i = 0; i < messages; ++i) {
        size_t written = 0;
        while (written < text.size())
            written += static_cast<size_t>(::send(pair[0], text.data() + written, text.size() - written, MSG_NOSIGNAL));
    }
    reader.join();
    double const rate = messages / seconds_since(start);
    ::close(pair[0]);
    ::close(pair[1]);
    return rate;
}

bool send_rates(Hub& hub, std::string const& socket)
{
    constexpr size_t messages = 100000;
    auto const message = ServerMessage::Activate(sample_window());
    auto const text = common_zox::to_json(message);
    std::vector<double> spawn_rates;
    std::vector<double> task_rates;
    std::vector<double> raw_rates;
    // Alternating rounds, so that every path sees the same machine.
    for (int round = 0; round < 5; ++round) {
        spawn_rates.push_back(page_send_rate(hub, socket, SendPath::Spawn, message, messages, text.size()));
        task_rates.push_back(page_send_rate(hub, socket, SendPath::AwaitedTask, message, messages, text.size()));
        raw_rates.push_back(raw_send_rate(text, messages));
    }
    // The JSON text alone, which every send writes first: how much of the cost is serialisation.
    auto const start = Clock::now();
    size_t bytes = 0;
    for (size_t i = 0; i < messages; ++i)
        bytes += common_zox::to_json(message).size();
    double const json_rate = messages / seconds_since(start);

    bool met = true;
    auto report = [&](std::string_view path, std::vector<double> const& rates, double goal) {
        double const ratio = median(rates) / median(raw_rates);
        fmt::print("{:<34} hub {:>9.0f} msg/s   raw write {:>9.0f} msg/s   ratio {:.2f}  (goal >= {:.2f}) {}\n", path, median(rates),
            median(raw_rates), ratio, goal, ratio >= goal ? "met" : "MISSED");
        met &= ratio >= goal;
    };
    fmt::print("Activate messages of {} bytes, {} per run, medians of 5 runs:\n", text.size(), messages);
    report("send_event_spawn", spawn_rates, 0.8);
    // A task that waits for its write also resumes on the UI thread once it is done.
    report("a task awaiting send_event_async", task_rates, 0.5);
    fmt::print("  the JSON text alone: {:.0f} texts/s ({:.2f} us each, {} bytes in all)\n", json_rate, 1e6 / json_rate, bytes);
    return met;
}

double hub_launch(Hub& hub, common_zox::CliArgs const& args)
{
    auto const start = Clock::now();
    hub.service.start_ar_space(args, std::nullopt);
    if (hub.next() != ClientMessage::Connected)
        std::exit(2);
    double const elapsed = seconds_since(start);
    // The supervisor may still be between the spawn and its wait when Connected arrives.
    while (hub.service.sidecar().stop_signal().waiter_count() == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    hub.service.sidecar().stop();
    if (hub.next() != ClientMessage::Disconnected)
        std::exit(2);
    while (hub.service.sidecar().running())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return elapsed;
}

bool launch_times(Hub& hub, std::string const& renderer, std::string const& raw_folder)
{
    common_zox::CliArgs args;
    args.monitor = sample_window();
    args.ar_device = "13806";
    auto const arguments = common_zox::to_json(args);
    std::vector<double> hub_times;
    std::vector<double> raw_times;
    for (int round = 0; round < 40; ++round) {
        hub_times.push_back(hub_launch(hub, args));
        raw_times.push_back(raw_launch(renderer, raw_folder, arguments));
    }
    double const ratio = median(hub_times) / median(raw_times);
    fmt::print("launch -> Connected               hub {:>8.2f} ms      raw spawn+accept {:>6.2f} ms     ratio {:.2f}  (goal <= 1.20) {}\n",
        median(hub_times) * 1e3, median(raw_times) * 1e3, ratio, ratio <= 1.2 ? "met" : "MISSED");
    return ratio <= 1.2;
}

bool cycles(Hub& hub)
{
    common_zox::CliArgs args;
    args.monitor = sample_window();
    args.ar_device = "13806";
    size_t const descriptors_before = count_entries("/proc/self/fd");
    size_t const threads_before = count_entries("/proc/self/task");
    auto const start = Clock::now();
    for (int cycle = 0; cycle < 1000; ++cycle)
        hub_launch(hub, args);
    double const elapsed = seconds_since(start);
    size_t const zombies = zombie_children();
    size_t const descriptors_after = count_entries("/proc/self/fd");
    size_t const threads_after = count_entries("/proc/self/task");
    fmt::print("1000 launch/kill cycles in {:.1f} s   zombies {}   descriptors {} -> {}   threads {} -> {}\n", elapsed, zombies,
        descriptors_before, descriptors_after, threads_before, threads_after);
    return zombies == 0 && descriptors_before == descriptors_after && threads_before == threads_after;
}

bool connect_close_cycles(Hub& hub, std::string const& socket)
{
    constexpr int cycles = 10000;
    size_t const descriptors_before = count_entries("/proc/self/fd");
    size_t const threads_before = count_entries("/proc/self/task");
    auto const start = Clock::now();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        int const client = connect_to(socket);
        if (hub.next() != ClientMessage::Connected)
            std::exit(2);
        ::close(client);
        if (hub.next() != ClientMessage::Disconnected)
            std::exit(2);
    }
    double const elapsed = seconds_since(start);
    size_t const descriptors_after = count_entries("/proc/self/fd");
    size_t const threads_after = count_entries("/proc/self/task");

    // The link still works: one more renderer gets what the hub sends.
    auto const text = common_zox::to_json(ServerMessage::Activate(sample_window()));
    int const client = connect_to(socket);
    if (hub.next() != ClientMessage::Connected)
        std::exit(2);
    auto reader = drain(client, text.size());
    while (!hub.service.send_event(ServerMessage::Activate(sample_window())).ok())
        std::this_thread::yield();
    reader.join();
    ::close(client);
    if (hub.next() != ClientMessage::Disconnected)
        std::exit(2);
    fmt::print("{} renderer connect/close cycles in {:.1f} s   descriptors {} -> {}   threads {} -> {}   the link still delivers\n", cycles,
        elapsed, descriptors_before, descriptors_after, threads_before, threads_after);
    return descriptors_before == descriptors_after && threads_before == threads_after;
}

}

int main()
{
    zo::log::install(std::make_shared<NullSink>(), zo::log::Filter::default_filter());
    // The link is measured with the stand-in, which connects and reads and does nothing else.
    std::string const renderer = ZO_STAND_IN_PATH;
    if (!fs::exists(renderer)) {
        fmt::print(stderr, "the stand-in renderer is missing: {}\n", renderer);
        return 2;
    }

    std::string hub_folder = (fs::temp_directory_path() / "zo_bench_hub_XXXXXX").string();
    std::string raw_folder = (fs::temp_directory_path() / "zo_bench_raw_XXXXXX").string();
    if (!::mkdtemp(hub_folder.data()) || !::mkdtemp(raw_folder.data()))
        return 2;
    ::setenv(common_zox::socket_dir_variable, hub_folder.c_str(), 1);

    fmt::print("renderer: {}\n", renderer);
    bool met = true;
    {
        auto hub = make_hub(renderer);
        auto const socket = *common_zox::socket_name();
        met &= send_rates(*hub, socket);
        met &= launch_times(*hub, renderer, raw_folder);
        met &= cycles(*hub);
        met &= connect_close_cycles(*hub, socket);
    }
    fs::remove_all(hub_folder);
    fs::remove_all(raw_folder);
    return met ? 0 : 1;
}
