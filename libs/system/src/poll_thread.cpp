#include <system/os.hpp>
#include <system/os_error.hpp>
#include <system/poll_thread.hpp>

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <future>
#include <system_error>

namespace zo::os {

// What the owner and the thread both reach; the thread keeps it after a destructor that ran on the
// thread itself has let the thread go.
struct PollThread::Shared {
    int wake[2] { -1, -1 };
    std::atomic<bool> stopping { false };

    ~Shared()
    {
        if (wake[0] >= 0)
            ::close(wake[0]);
        if (wake[1] >= 0 && wake[1] != wake[0])
            ::close(wake[1]);
    }

    void drain() const
    {
        char bytes[64];
        for (;;) {
            ssize_t const got = ::read(wake[0], bytes, sizeof bytes);
            if (got <= 0 && !(got < 0 && errno == EINTR))
                return;
        }
    }
};

namespace {

constexpr short hung_up = POLLHUP | POLLERR | POLLNVAL;

int wait_time(std::optional<std::chrono::steady_clock::time_point> until)
{
    if (!until)
        return -1;
    auto const left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT32_MAX));
}

// Rounds until the owner stops the thread (nothing) or the loop is lost (why).
std::optional<PollThread::Lost> serve(PollThread::Loop& loop, PollThread::Shared& shared)
{
    using Lost = PollThread::Lost;
    PollThread::Round round;
    std::vector<pollfd> polled;
    while (!shared.stopping) {
        round.watched.clear();
        round.until.reset();
        round.skip_wait = false;
        round.woken = false;
        if (auto prepared = loop.prepare(round); !prepared)
            return Lost { .cause = Lost::Cause::GaveUp, .fd = -1, .error = 0, .message = prepared.error().message };
        if (!round.skip_wait) {
            polled.assign({ { shared.wake[0], POLLIN, 0 } });
            for (auto const& watched : round.watched)
                polled.push_back({ watched.fd, watched.events, 0 });
            int result = 0;
            while ((result = ::poll(polled.data(), polled.size(), wait_time(round.until))) < 0 && errno == EINTR) { }
            if (result < 0)
                return Lost { .cause = Lost::Cause::WaitFailed, .fd = -1, .error = errno, .message = {} };
            if (shared.stopping)
                return std::nullopt;
            if (polled[0].revents) {
                shared.drain();
                round.woken = true;
            }
            for (size_t i = 0; i < round.watched.size(); ++i) {
                auto& watched = round.watched[i];
                watched.revents = polled[i + 1].revents;
                if (watched.hang_up == PollThread::HangUp::Lost && (watched.revents & hung_up))
                    return Lost { .cause = Lost::Cause::HungUp, .fd = watched.fd, .error = 0, .message = {} };
            }
        }
        if (auto handled = loop.ready(round); !handled)
            return Lost { .cause = Lost::Cause::GaveUp, .fd = -1, .error = 0, .message = handled.error().message };
    }
    return std::nullopt;
}

void run(std::unique_ptr<PollThread::Loop> loop, std::shared_ptr<PollThread::Shared> shared, std::promise<std::optional<Error>> opened)
{
    if (auto open = loop->open(); !open) {
        loop.reset();
        opened.set_value(open.error());
        return;
    }
    opened.set_value(std::nullopt);
    if (auto lost = serve(*loop, *shared))
        loop->lost(*lost);
    // Whatever the loop holds is freed here, on its own thread, before the thread lets go of the rest.
    loop.reset();
}

}

std::string PollThread::Lost::reason() const
{
    switch (cause) {
    case Cause::HungUp:
        return fmt::format("descriptor {} hung up", fd);
    case Cause::WaitFailed:
        return fmt::format("waiting failed: {}", os_error_display(error));
    case Cause::GaveUp:
        break;
    }
    return message;
}

PollThread::PollThread(std::shared_ptr<Shared> shared)
    : m_shared(std::move(shared))
{
}

Result<std::unique_ptr<PollThread>> PollThread::start(std::unique_ptr<Loop> loop, Texts const& texts)
{
    auto shared = std::make_shared<Shared>();
    if (wake_descriptors(shared->wake) != 0)
        return make_error(fmt::format("{}: {}", texts.cannot_make_wake, os_error_display(errno)));
    loop->m_stopping = &shared->stopping;
    std::unique_ptr<PollThread> thread(new PollThread(shared));
    std::promise<std::optional<Error>> started;
    auto opened = started.get_future();
    try {
        thread->m_thread = std::thread(run, std::move(loop), std::move(shared), std::move(started));
    } catch (std::system_error const& error) {
        return make_error(fmt::format("{}: {}", texts.cannot_start_thread, error.what()));
    }
    if (auto error = opened.get()) {
        thread->m_thread.join();
        return std::move(*error);
    }
    return thread;
}

PollThread::~PollThread()
{
    m_shared->stopping = true;
    wake();
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else if (m_thread.joinable())
        m_thread.join();
}

void PollThread::wake()
{
    // A wake that finds the descriptor full has nothing left to add.
    uint64_t const one = 1;
    while (::write(m_shared->wake[1], &one, sizeof one) < 0 && errno == EINTR) { }
}

}
