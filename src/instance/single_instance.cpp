/*
 * Keeps one process per folder by means of a file lock, and lets later starts send that process a
 * one-word request over a local socket. The winner of acquire calls serve, which collects bytes
 * per connection until a newline, turns the word into a Request and passes it to the handler with
 * a Reply. The Reply writes one line and closes the connection. A start that does not get the lock
 * uses ask_running_hub, which connects, sends and reads that line, and tries again until its
 * patience runs out. Both sides share the same words and answer format, so a change to one must be
 * made to the other.
 */
#include <instance/single_instance.hpp>

#include <system/os.hpp>
#include <system/os_error.hpp>
#include <zo/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zelo_orbyx::instance {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::instance";
// read_request searches this list, so a new Request must be added here as well as in request_word,
// or the hub will answer it as unknown.
constexpr Request requests[] = { Request::Raise, Request::EnterAr, Request::Quit, Request::Status };
// A request line is a word; anything longer is not one of ours.
constexpr size_t longest_request = 64;
// A status takes the UI thread a moment; a hub that does not answer within this is stuck.
constexpr auto answer_patience = std::chrono::seconds(5);

// "ok", "ok <text>" or "error <reason>", on one line whatever the text holds.
std::string answer_line(Answer const& answer)
{
    // An empty text gives a bare "ok" with no trailing space. Newlines become spaces because the
    // reader stops at the first one: the text "a" and "b" on two lines is sent as "ok a b".
    std::string line = answer ? (answer->empty() ? "ok" : "ok " + *answer) : "error " + answer.error().message;
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line + "\n";
}

// Reverses answer_line. A line in none of the three forms, "okay" for example, gives nothing,
// which the caller treats like a hub that did not answer.
std::optional<Answer> read_answer(std::string const& line)
{
    if (line == "ok")
        return Answer { std::string() };
    if (line.starts_with("ok "))
        return Answer { line.substr(3) };
    if (line.starts_with("error "))
        return Answer { zo::make_error(line.substr(6)) };
    return std::nullopt;
}

// Reads up to a newline, for at most `timeout`; what came, without the newline.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout)
{
    // One deadline covers the whole line, so a peer that sends a byte now and then cannot extend
    // the wait. Each turn polls only for the time left, and less than a millisecond left counts as
    // expired.
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    for (;;) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd readable { fd, POLLIN, 0 };
        int const ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        // A signal only interrupts the wait, so the loop goes round and works out the remaining
        // time afresh.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char c = 0;
        ssize_t const got = ::read(fd, &c, 1);
        // The end of the stream before a newline is a failure, and the part already read is
        // dropped, so a cut-off answer is never taken for a complete one.
        if (got <= 0)
            return std::nullopt;
        if (c == '\n')
            return line;
        line += c;
    }
}

// One attempt on a fresh connection. Every failure gives nothing, be it no socket, no listener or
// no usable answer, since the caller's response is the same: try again or give up.
std::optional<Answer> ask_once(std::filesystem::path const& socket_path, Request request)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto const path = socket_path.string();
    // Equality is refused too, which leaves room for the terminating zero that the zeroed address
    // already holds. With the 108 bytes of Linux the longest path is 107.
    if (path.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::copy(path.begin(), path.end(), address.sun_path);
    int const fd = zo::os::local_stream_socket();
    if (fd < 0)
        return std::nullopt;
    std::optional<Answer> answer;
    auto const line = std::string(request_word(request)) + "\n";
    // A request sent only in part counts as failed, because the hub acts on a line only once its
    // newline has arrived.
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0
        && zo::os::send_no_signal(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        if (auto const read = read_line(fd, answer_patience))
            answer = read_answer(*read);
    }
    ::close(fd);
    return answer;
}

}

std::string_view request_word(Request request)
{
    switch (request) {
    case Request::Raise:
        return "raise";
    case Request::EnterAr:
        return "enter-ar";
    case Request::Quit:
        return "quit";
    case Request::Status:
        return "status";
    }
    // Reached only by a value outside the enumeration, since each named one returns above.
    return "raise";
}

namespace {

// The whole word must match, case included: "quit" is known, "Quit" or "quit " is not.
std::optional<Request> read_request(std::string_view line)
{
    for (auto request : requests) {
        if (line == request_word(request))
            return request;
    }
    return std::nullopt;
}

}

zo::Result<std::optional<SingleInstance>> SingleInstance::acquire(std::filesystem::path const& folder)
{
    // The settings folder of a first start does not exist yet.
    std::error_code made;
    // A folder that already exists is not an error here, so this does nothing on later starts.
    std::filesystem::create_directories(folder, made);
    if (made)
        return zo::make_error(fmt::format("Cannot make the folder {}: {}", folder.string(), made.message()));
    auto const path = folder / lock_file_name;
    // Close-on-exec: a renderer the hub starts must not hold the lock after the hub is gone.
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return zo::make_error(fmt::format("Cannot open the lock file {}: {}", path.string(), zo::os::os_error_display(errno)));
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once because close may overwrite errno before it is examined below.
        int const error = errno;
        if (error == EINTR)
            continue;
        ::close(fd);
        // The lock being held elsewhere is an expected outcome, so it is reported as a success
        // without a value and kept apart from real errors.
        if (error == EWOULDBLOCK)
            return std::optional<SingleInstance> {};
        return zo::make_error(fmt::format("Cannot lock {}: {}", path.string(), zo::os::os_error_display(error)));
    }
    // From here the object owns the descriptor, and closing it is what releases the lock.
    return std::optional<SingleInstance>(SingleInstance(folder, fd));
}

SingleInstance::SingleInstance(std::filesystem::path folder, int lock_fd)
    : m_folder(std::move(folder))
    , m_lock_fd(lock_fd)
{
}

// The source is left with descriptor -1 and no server, so its destructor neither closes the lock
// nor stops the server that has moved here.
SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : m_folder(std::move(other.m_folder))
    , m_lock_fd(std::exchange(other.m_lock_fd, -1))
    , m_server(std::move(other.m_server))
{
}

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept
{
    // Without this check, assigning an object to itself would destroy it and then move from the
    // remains. Otherwise the old server and lock are released before the new ones are taken over.
    if (this != &other) {
        this->~SingleInstance();
        new (this) SingleInstance(std::move(other));
    }
    return *this;
}

SingleInstance::~SingleInstance()
{
    // The server is closed before the lock goes, so that the next hub to win the lock does not
    // meet one that is still serving.
    stop_serving();
    if (m_lock_fd >= 0)
        ::close(m_lock_fd);
}

void SingleInstance::stop_serving()
{
    // The member is emptied first, so a second call, such as the destructor's after an explicit
    // stop, does nothing.
    if (auto server = std::exchange(m_server, nullptr))
        server->close();
}

zo::Result<void> SingleInstance::serve(asio::io_context& io, RequestHandler on_request)
{
    // Shared because each connection's callbacks keep a copy, and they run after serve has
    // returned.
    auto handler = std::make_shared<RequestHandler>(std::move(on_request));
    auto server = zo::net::LocalServer::listen(io, m_folder / socket_file_name, { .folder = zo::net::SocketFolder::AsItIs, .log_target = std::string(log_target) },
        [handler](std::shared_ptr<zo::net::LocalConnection> connection) {
            // A line may come in pieces, so "ra" and then "ise" with its newline are joined here
            // before the word is looked up.
            auto received = std::make_shared<std::string>();
            auto read = std::make_shared<std::function<void(std::error_code, std::string_view)>>();
            // The handler holds itself through the pending read; it lets go once the line is in.
            *read = [connection, received, handler, read](std::error_code error, std::string_view bytes) {
                // Bytes are appended before the error is looked at, so a full line delivered
                // together with an error is still handled. Anything after the newline is ignored:
                // a connection carries one request.
                received->append(bytes);
                if (auto newline = received->find('\n'); newline != std::string::npos) {
                    if (auto const request = read_request(std::string_view(*received).substr(0, newline))) {
                        if (*request == Request::Raise)
                            zo::log::info(log_target, "Another start asked for the window");
                        else
                            zo::log::info(log_target, "Another start asked: {}", request_word(*request));
                        (*handler)(*request, Reply(connection));
                    } else {
                        zo::log::warn(log_target, "Another start sent a request the hub does not know");
                        Reply { connection }(zo::make_error("unknown request"));
                    }
                    *read = nullptr;
                    return;
                }
                // Limits what a peer can make the hub store: 64 bytes without a newline are still
                // waited on, 65 end the connection without an answer.
                if (error || received->size() > longest_request) {
                    connection->close();
                    *read = nullptr;
                    return;
                }
                connection->read_some(*read);
            };
            connection->read_some(*read);
        });
    if (!server)
        return server.error();
    m_server = std::move(*server);
    return {};
}

void Reply::send(Answer answer, std::function<void()> then) const
{
    // The callback holds its own reference to the connection, because the Reply may be gone by the
    // time the write ends. The result is ignored on purpose: the connection is closed and then
    // runs whether or not the answer got out.
    m_connection->write(answer_line(answer), std::chrono::seconds(1), [connection = m_connection, then = std::move(then)](std::error_code) {
        connection->close();
        if (then)
            then();
    });
}

std::optional<Answer> ask_running_hub(std::filesystem::path const& folder, Request request, std::chrono::milliseconds patience)
{
    // The deadline is checked after an attempt, so a patience of zero still makes one. An attempt
    // can itself wait up to answer_patience for the answer, so the call may outlast patience.
    auto const deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (auto answer = ask_once(folder / socket_file_name, request))
            return answer;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        // Pauses between attempts so that a hub still starting up is not asked in a busy loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool ask_running_hub_to_raise(std::filesystem::path const& folder, std::chrono::milliseconds patience)
{
    auto const answer = ask_running_hub(folder, Request::Raise, patience);
    // False both when no hub answered and when the hub answered with an error.
    return answer && answer->ok();
}

}
