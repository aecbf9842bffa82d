#include <system/os_error.hpp>
#include <renderer_process/side_car_process.hpp>
#include <system/os.hpp>

#include <zo/log.hpp>
#include <zo/utf8.hpp>

#include <asio/bind_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/strand.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

namespace zelo_orbyx::ar_space {

namespace detail {

// The two readers of a renderer add to it from the background runtime while anyone reads it.
struct OutputTail {
    std::mutex mutex;
    std::deque<std::string> lines;

    void add(std::string line)
    {
        std::lock_guard lock(mutex);
        if (lines.size() == SidecarProcess::output_lines_kept)
            lines.pop_front();
        lines.push_back(std::move(line));
    }
};

}

namespace {

using OutputTail = std::shared_ptr<detail::OutputTail>;

constexpr std::string_view log_target = "zelo_orbyx::utils::side_car_process";

// The supervisor whose renderer counts as running (its number), or 0. A supervisor clears it only while
// it is still its own: a renderer started after a stop runs on while the stopped one winds down.
using Running = std::shared_ptr<std::atomic<uint64_t>>;

void send_notice(std::optional<NoticeSender> const& notices, std::string text)
{
    if (notices)
        notices->send(std::move(text));
}


// The renderer's failures that the user must see: its error lines and the reason it gave for ending
// (both on its standard error), each text once a run and only the first few, since the log has them all.
class FailureNotices {
public:
    explicit FailureNotices(std::optional<WordsSender> words)
        : m_words(std::move(words))
    {
    }

    void read(std::string_view line)
    {
        constexpr std::string_view error = "ERROR: ";
        constexpr std::string_view exiting = "exiting with status ";
        std::string text;
        if (line.starts_with(error)) {
            text = line.substr(error.size());
        } else if (line.starts_with(exiting)) {
            auto const colon = line.find(": ", exiting.size());
            if (colon == std::string_view::npos || line.substr(exiting.size(), colon - exiting.size()) == "0")
                return;
            text = "VuVuzev stopped: " + std::string(line.substr(colon + 2));
        }
        if (text.empty() || m_sent.size() == most || std::find(m_sent.begin(), m_sent.end(), text) != m_sent.end())
            return;
        m_sent.push_back(text);
        if (m_words)
            m_words->send(std::move(text));
    }

private:
    static constexpr size_t most = 5;
    std::optional<WordsSender> m_words;
    std::vector<std::string> m_sent;
};

// Copies one output pipe of the renderer into the log, a line at a time. It ends silently at the end
// of the pipe, at a read error or at a line that is not UTF-8, and closes the pipe then.
class LineReader : public std::enable_shared_from_this<LineReader> {
public:
    LineReader(asio::io_context& io, int fd, std::string_view prefix, OutputTail tail, std::optional<FailureNotices> failures = {})
        : m_pipe(io, fd)
        , m_prefix(prefix)
        , m_tail(std::move(tail))
        , m_failures(std::move(failures))
    {
    }

    void start() { read(); }

private:
    void read()
    {
        m_pipe.async_read_some(asio::buffer(m_buffer),
            [self = shared_from_this()](std::error_code error, size_t size) { self->on_read(error, size); });
    }

    void on_read(std::error_code error, size_t size)
    {
        if (error) {
            // The last line may end without a line feed.
            if (error == asio::error::eof && !m_line.empty())
                log_line(m_line);
            return;
        }
        m_line.append(m_buffer.data(), size);
        size_t start = 0;
        for (size_t end; (end = m_line.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string_view line(m_line.data() + start, end - start);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            if (!log_line(line))
                return;
        }
        m_line.erase(0, start);
        read();
    }

    bool log_line(std::string_view line)
    {
        if (!zo::decode_utf8(line))
            return false;
        // The tail is kept for the whole run: a line is kept up to a bound, cut at a character.
        constexpr size_t max_kept = 4096;
        std::string kept(m_prefix);
        if (line.size() > max_kept) {
            size_t cut = max_kept;
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
                --cut;
            kept.append(line.substr(0, cut));
            kept.append("...");
        } else {
            kept.append(line);
        }
        m_tail->add(std::move(kept));
        zo::log::info(log_target, "{}{}", m_prefix, line);
        if (m_failures)
            m_failures->read(line);
        return true;
    }

    asio::posix::stream_descriptor m_pipe;
    std::string_view m_prefix;
    OutputTail m_tail;
    std::optional<FailureNotices> m_failures;
    std::array<char, 8192> m_buffer;
    std::string m_line;
};

// Waits for one renderer to end or for the stop signal, whichever comes first. Its handlers run on
// one strand, so the two outcomes never overlap. Whatever happens, the child is reaped: if the
// supervisor goes away with the child still unreaped (the runtime is torn down, or waiting failed),
// it kills and reaps it then.
class Supervisor : public std::enable_shared_from_this<Supervisor> {
public:
    Supervisor(asio::io_context& io, pid_t pid, uint64_t number, Running running, std::optional<NoticeSender> notices,
        SidecarProcess::EndedByItself ended_by_itself)
        : m_strand(asio::make_strand(io))
        , m_exit(m_strand)
        , m_pid(pid)
        , m_number(number)
        , m_running(std::move(running))
        , m_notices(std::move(notices))
        , m_ended_by_itself(std::move(ended_by_itself))
    {
    }

    ~Supervisor()
    {
        if (m_reaped)
            return;
        if (::kill(m_pid, SIGKILL) == 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        }
    }

    // The stop signal remembers nothing, so the subscription is made at once; the rest happens on
    // the strand, where a stop that came first has already run.
    void start(zo::runtime::Notify const& stop_signal)
    {
        auto subscription = stop_signal.subscribe([weak = weak_from_this()] {
            if (auto self = weak.lock())
                asio::post(self->m_strand, [self] { self->on_stop(); });
        });
        asio::post(m_strand, [self = shared_from_this(), subscription = std::move(subscription)]() mutable { self->watch(std::move(subscription)); });
    }

private:
    void watch(zo::runtime::Notify::Subscription subscription)
    {
        if (m_done)
            return;
        m_subscription = std::move(subscription);
        int const exit_fd = zo::os::open_exit_descriptor(m_pid);
        if (exit_fd < 0) {
            on_wait_failed(zo::os::os_error_debug(errno));
            return;
        }
        m_exit.assign(exit_fd);
        wait_for_exit();
    }

    void wait_for_exit()
    {
        m_exit.async_wait(asio::posix::descriptor_base::wait_read,
            [self = shared_from_this()](std::error_code error) { self->on_exit(error); });
    }

    void on_exit(std::error_code error)
    {
        if (m_done)
            return;
        if (error) {
            on_wait_failed(zo::os::error_debug(error));
            return;
        }
        int status = 0;
        pid_t result;
        while ((result = ::waitpid(m_pid, &status, WNOHANG)) < 0 && errno == EINTR) { }
        if (result == 0) {
            // The wait came back with the renderer still running (a launch and kill in quick succession
            // showed it once in a few hundred). Waiting for it here would hold the strand, and with it
            // the stop that was to end it: wait again instead.
            wait_for_exit();
            return;
        }
        if (result < 0) {
            // Nothing is left to reap: someone else collected the child.
            m_reaped = true;
            on_wait_failed(zo::os::os_error_debug(errno));
            return;
        }
        m_reaped = true;
        // Not running any more by the time anyone reads that it exited.
        finish();
        zo::log::info(log_target, "Process exited with status: {}", zo::os::wait_status_text(status));
        if (m_ended_by_itself)
            m_ended_by_itself(zo::os::wait_status_text(status));
    }

    void on_wait_failed(std::string const& error)
    {
        send_notice(m_notices, "Error waiting on VuVuzev: " + error);
        zo::log::error(log_target, "Error waiting on process: {}", error);
        finish();
    }

    void on_stop()
    {
        if (m_done)
            return;
        if (::kill(m_pid, SIGKILL) == 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
            m_reaped = true;
        }
        zo::log::info(log_target, "Process terminated via shutdown signal");
        finish();
    }

    void finish()
    {
        m_done = true;
        std::error_code ignored;
        m_exit.cancel(ignored);
        m_subscription.reset();
        m_notices.reset();
        uint64_t mine = m_number;
        m_running->compare_exchange_strong(mine, 0);
    }

    asio::strand<asio::io_context::executor_type> m_strand;
    asio::posix::stream_descriptor m_exit;
    pid_t m_pid;
    uint64_t m_number;
    Running m_running;
    std::optional<NoticeSender> m_notices;
    SidecarProcess::EndedByItself m_ended_by_itself;
    zo::runtime::Notify::Subscription m_subscription;
    bool m_done { false };
    bool m_reaped { false };
};

struct SpawnResult {
    pid_t pid { -1 };
    int stdout_fd { -1 };
    int stderr_fd { -1 };
    int error { 0 };
};

SpawnResult spawn(std::string const& path, std::vector<std::string> const& arguments)
{
    SpawnResult result;
    int out[2] = { -1, -1 };
    int err[2] = { -1, -1 };
    if (zo::os::pipe_cloexec(out) != 0 || zo::os::pipe_cloexec(err) != 0) {
        result.error = errno;
        for (int fd : { out[0], out[1], err[0], err[1] }) {
            if (fd >= 0)
                ::close(fd);
        }
        return result;
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int const error = zo::os::spawn_tied(path.c_str(), argv.data(), out[1], err[1], result.pid);
    ::close(out[1]);
    ::close(err[1]);
    if (error != 0) {
        ::close(out[0]);
        ::close(err[0]);
        result.error = error;
        result.pid = -1;
        return result;
    }
    result.stdout_fd = out[0];
    result.stderr_fd = err[0];
    return result;
}

// Launches the renderer on the calling thread and hands it to a supervisor on the background
// runtime. The launch itself is not posted there: it is on the way from the glasses plugged in to the
// AR space ready, and the hop only delayed it; the caller waits no longer than posix_spawn would make
// it, until the renderer has exec'd. A stop that follows at once reaches it, since the supervisor
// subscribes to the stop signal before this returns.
void launch(asio::io_context& io, std::string const& path, std::vector<std::string> const& arguments, Running const& running,
    OutputTail const& output, zo::runtime::Notify const& stop_signal, std::optional<NoticeSender> notices, SidecarProcess::EndedByItself ended_by_itself,
    std::optional<WordsSender> words)
{
    struct stat info;
    // A mode already right is not written again: a change of mode is a journaled write of the file
    // system, on the way of every launch.
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 07777) != 0755 && ::chmod(path.c_str(), 0755) != 0) {
        auto const error = zo::os::os_error_debug(errno);
        zo::log::error(log_target, "Failed to set permissions: {}", error);
        send_notice(notices, "Failed to set launch permission for VuVuzev, please try to set it manually," + error);
    }

    auto child = spawn(path, arguments);
    if (child.error != 0) {
        auto const error = zo::os::os_error_debug(child.error);
        zo::log::error(log_target, "Failed to start subprocess: {}", error);
        send_notice(notices, "Failed to start VuVuzev: " + error);
        return;
    }
    static std::atomic<uint64_t> supervisors { 0 };
    uint64_t const number = ++supervisors;
    running->store(number);

    auto err = std::make_shared<LineReader>(io, child.stderr_fd, "[stderr] ", output, FailureNotices(std::move(words)));
    std::make_shared<Supervisor>(io, child.pid, number, running, std::move(notices), std::move(ended_by_itself))->start(stop_signal);
    // The readers start their reads on the runtime's own thread, where all their work happens.
    asio::post(io, [out = std::make_shared<LineReader>(io, child.stdout_fd, "[stdout] ", output), err = std::move(err)] {
        out->start();
        err->start();
    });
}

}

SidecarProcess::SidecarProcess(std::string path, zo::runtime::BackgroundRuntime& background)
    : m_path(std::move(path))
    , m_background(&background)
    , m_running(std::make_shared<std::atomic<uint64_t>>(0))
    , m_output(std::make_shared<detail::OutputTail>())
{
}

void SidecarProcess::run(
    std::vector<std::string> arguments, std::optional<NoticeSender> notices, EndedByItself ended_by_itself, std::optional<WordsSender> words) const
{
    launch(m_background->io_context(), m_path, arguments, m_running, m_output, m_stop_signal, std::move(notices), std::move(ended_by_itself), std::move(words));
}

std::vector<std::string> SidecarProcess::last_output() const
{
    std::lock_guard lock(m_output->mutex);
    return { m_output->lines.begin(), m_output->lines.end() };
}

}
