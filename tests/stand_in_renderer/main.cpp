// The stand-in AR-space renderer: a small real program that speaks the renderer's side of the hub's
// contract, for development runs, demos and tests. It reads its launch record from
// "-- --json <CliArgs>", connects to the hub's socket, prints every message the hub sends, and does
// what its environment asks (see the README's stand-in renderer section).

#include <common_zox/cli_args.hpp>
#include <common_zox/json.hpp>
#include <common_zox/json_stream.hpp>
#include <common_zox/server.hpp>

#include <fmt/format.h>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Exit statuses of its own, distinct from the one the environment may ask for.
constexpr int status_usage = 64;
constexpr int status_no_connection = 69;
constexpr int status_bad_stream = 65;

std::optional<std::string> variable(char const* name)
{
    char const* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

long number_variable(char const* name, long fallback)
{
    auto const text = variable(name);
    if (!text || text->empty())
        return fallback;
    char* end = nullptr;
    long const value = std::strtol(text->c_str(), &end, 10);
    if (*end != '\0') {
        fmt::print(stderr, "{} is not a number: {}\n", name, *text);
        std::exit(status_usage);
    }
    return value;
}

bool flag_variable(char const* name)
{
    auto const text = variable(name);
    return text && !text->empty() && *text != "0";
}

std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto const end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

void print_lines(std::FILE* stream, std::optional<std::string> const& text)
{
    if (!text)
        return;
    for (auto const& line : lines_of(*text))
        fmt::print(stream, "{}\n", line);
    std::fflush(stream);
}

struct Options {
    int exit_status { 0 };
    std::optional<Clock::time_point> exit_at;
    long exit_after_messages { -1 };
    std::vector<std::string> sends;
    Clock::duration send_interval;
    std::optional<std::string> reply;
    std::optional<std::string> send_on_close;
    bool stop_reading { false };
    bool no_connect { false };
};

Options read_options()
{
    Options options;
    options.exit_status = static_cast<int>(number_variable("ZELO_AR_SPACE_EXIT_STATUS", 0));
    if (long const ms = number_variable("ZELO_AR_SPACE_EXIT_AFTER_MS", -1); ms >= 0)
        options.exit_at = Clock::now() + std::chrono::milliseconds(ms);
    options.exit_after_messages = number_variable("ZELO_AR_SPACE_EXIT_AFTER_MESSAGES", -1);
    if (auto const sends = variable("ZELO_AR_SPACE_SEND"))
        options.sends = lines_of(*sends);
    options.send_interval = std::chrono::milliseconds(number_variable("ZELO_AR_SPACE_SEND_INTERVAL_MS", 100));
    options.reply = variable("ZELO_AR_SPACE_REPLY");
    options.send_on_close = variable("ZELO_AR_SPACE_SEND_ON_CLOSE");
    options.stop_reading = flag_variable("ZELO_AR_SPACE_STOP_READING");
    options.no_connect = flag_variable("ZELO_AR_SPACE_NO_CONNECT");
    return options;
}

[[noreturn]] void finish(int status, std::string_view why)
{
    fmt::print("exiting with status {}: {}\n", status, why);
    std::fflush(stdout);
    std::exit(status);
}

// One message in one write, as the hub reads one message per read.
void send_text(int fd, std::string const& text)
{
    ssize_t const written = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (written == static_cast<ssize_t>(text.size()))
        fmt::print("sent: {}\n", text);
    else
        fmt::print(stderr, "could not send {}: {}\n", text, written < 0 ? std::strerror(errno) : "short write");
    std::fflush(stdout);
}

int connect_to_hub()
{
    auto const path = common_zox::socket_name();
    if (!path) {
        fmt::print(stderr, "no socket name: {}\n", path.error().message);
        std::exit(status_no_connection);
    }
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path->c_str(), path->size() + 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        fmt::print(stderr, "cannot connect to {}: {}\n", *path, std::strerror(errno));
        std::exit(status_no_connection);
    }
    fmt::print("connected to {}\n", *path);
    std::fflush(stdout);
    return fd;
}

// "descriptors: 0 1 2": what the renderer inherited, for tests of the launch.
void print_descriptors()
{
    std::string list;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) {
        fmt::print(stderr, "cannot list descriptors: {}\n", std::strerror(errno));
        return;
    }
    std::vector<int> numbers;
    while (dirent const* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        int const number = std::atoi(entry->d_name);
        if (number != ::dirfd(folder))
            numbers.push_back(number);
    }
    ::closedir(folder);
    std::sort(numbers.begin(), numbers.end());
    for (int number : numbers)
        list += fmt::format(" {}", number);
    fmt::print("descriptors:{}\n", list);
    std::fflush(stdout);
}

int milliseconds_until(std::optional<Clock::time_point> deadline)
{
    if (!deadline)
        return -1;
    auto const left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

}

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (argc != 4 || std::string_view(argv[1]) != "--" || std::string_view(argv[2]) != "--json") {
        fmt::print(stderr, "usage: {} -- --json <CliArgs JSON>\n", argc > 0 ? argv[0] : "zelo_ar_space");
        return status_usage;
    }
    auto const args = common_zox::cli_args_from_json(argv[3]);
    if (!args) {
        fmt::print(stderr, "invalid launch record: {}\n", args.error().message);
        return status_usage;
    }
    fmt::print("args: {}\n", common_zox::to_json(*args));

    auto const options = read_options();
    if (flag_variable("ZELO_AR_SPACE_LIST_DESCRIPTORS"))
        print_descriptors();
    print_lines(stdout, variable("ZELO_AR_SPACE_STDOUT"));
    print_lines(stderr, variable("ZELO_AR_SPACE_STDERR"));

    int const fd = options.no_connect ? -1 : connect_to_hub();
    common_zox::JsonValueSplitter splitter;
    long received = 0;
    size_t next_send = 0;
    std::optional<Clock::time_point> send_at;
    if (fd >= 0 && !options.sends.empty())
        send_at = Clock::now();

    for (;;) {
        auto const now = Clock::now();
        if (options.exit_at && now >= *options.exit_at)
            finish(options.exit_status, "time is up");
        if (send_at && now >= *send_at) {
            send_text(fd, options.sends[next_send++]);
            send_at = next_send < options.sends.size() ? std::optional(*send_at + options.send_interval) : std::nullopt;
            continue;
        }

        // A renderer told to stop reading leaves the socket alone, so the hub's writes pile up.
        bool const reading = fd >= 0 && !options.stop_reading;
        pollfd watch { fd, POLLIN, 0 };
        int const ready = ::poll(&watch, reading ? 1 : 0, milliseconds_until(earliest(options.exit_at, send_at)));
        if (ready < 0 && errno != EINTR) {
            fmt::print(stderr, "poll failed: {}\n", std::strerror(errno));
            return status_bad_stream;
        }
        if (ready <= 0 || !reading)
            continue;

        char buffer[4096];
        ssize_t const size = ::read(fd, buffer, sizeof buffer);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0) {
            fmt::print("hub closed the connection{}\n", size < 0 ? fmt::format(" ({})", std::strerror(errno)) : "");
            if (options.send_on_close)
                send_text(fd, *options.send_on_close);
            finish(options.exit_status, "connection closed");
        }
        splitter.feed(std::string_view(buffer, static_cast<size_t>(size)));
        while (auto value = splitter.next()) {
            if (common_zox::server_message_from_json(*value))
                fmt::print("received: {}\n", *value);
            else
                fmt::print(stderr, "invalid message: {}\n", *value);
            std::fflush(stdout);
            if (options.reply)
                send_text(fd, *options.reply);
            if (options.exit_after_messages >= 0 && ++received >= options.exit_after_messages)
                finish(options.exit_status, fmt::format("{} messages received", received));
        }
        if (splitter.failed()) {
            fmt::print(stderr, "the hub's stream is not JSON\n");
            return status_bad_stream;
        }
    }
}
