#include <system/poll_thread.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

using namespace std::chrono_literals;
using zo::os::PollThread;

namespace {

struct Pipe {
    int fds[2] { -1, -1 };
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() { close_write(); close_read(); }
    Pipe(Pipe const&) = delete;
    Pipe& operator=(Pipe const&) = delete;
    int read_end() const { return fds[0]; }
    void put() const { ASSERT_EQ(::write(fds[1], "x", 1), 1); }
    void take() const
    {
        char byte = 0;
        EXPECT_EQ(::read(fds[0], &byte, 1), 1);
    }
    void close_write()
    {
        if (fds[1] >= 0)
            ::close(std::exchange(fds[1], -1));
    }
    void close_read()
    {
        if (fds[0] >= 0)
            ::close(std::exchange(fds[0], -1));
    }
};

struct ReadyCall {
    int fd { -1 };
    short revents { 0 };
    bool woken { false };
};

// What the loop's thread did, as the test thread sees it.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    int prepares { 0 };
    std::vector<ReadyCall> ready;
    std::optional<PollThread::Lost> lost;
    bool destroyed { false };
    std::thread::id destroyed_on;
    pthread_t thread {};

    template<typename Predicate>
    bool wait_until(Predicate predicate)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return predicate(*this); });
    }
    template<typename F>
    void change(F f)
    {
        {
            std::lock_guard lock(mutex);
            f(*this);
        }
        changed.notify_all();
    }
};

class TestLoop final : public PollThread::Loop {
public:
    explicit TestLoop(std::shared_ptr<Record> record)
        : m_record(std::move(record))
    {
    }
    ~TestLoop() override
    {
        m_record->change([](Record& r) {
            r.destroyed = true;
            r.destroyed_on = std::this_thread::get_id();
        });
    }

    std::function<zo::Result<void>()> on_open;
    std::function<void(Round&)> on_prepare;
    // Runs after the call is recorded.
    std::function<zo::Result<void>(Round const&)> on_ready;

    zo::Result<void> open() override { return on_open ? on_open() : zo::Result<void> {}; }

    zo::Result<void> prepare(Round& round) override
    {
        on_prepare(round);
        m_record->change([](Record& r) {
            ++r.prepares;
            r.thread = ::pthread_self();
        });
        return {};
    }

    zo::Result<void> ready(Round const& round) override
    {
        m_record->change([&](Record& r) {
            bool any = false;
            for (auto const& watched : round.watched) {
                if (watched.revents) {
                    r.ready.push_back({ watched.fd, watched.revents, round.woken });
                    any = true;
                }
            }
            if (!any)
                r.ready.push_back({ -1, 0, round.woken });
        });
        return on_ready ? on_ready(round) : zo::Result<void> {};
    }

    void lost(Lost const& why) override
    {
        m_record->change([&](Record& r) { r.lost = why; });
    }

private:
    std::shared_ptr<Record> m_record;
};

PollThread::Texts const texts { "test: cannot make the wake descriptor", "test: cannot start the thread" };

std::unique_ptr<PollThread> start(std::unique_ptr<TestLoop> loop)
{
    auto started = PollThread::start(std::move(loop), texts);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message);
    return started.ok() ? std::move(*started) : nullptr;
}

}

TEST(PollThread, start_returns_the_error_of_the_loops_open_and_frees_the_loop_on_its_thread)
{
    auto record = std::make_shared<Record>();
    auto loop = std::make_unique<TestLoop>(record);
    loop->on_open = [] { return zo::Result<void>(zo::make_error("test: no monitor")); };
    loop->on_prepare = [](PollThread::Round&) { };
    auto started = PollThread::start(std::move(loop), texts);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message, "test: no monitor");
    std::lock_guard lock(record->mutex);
    EXPECT_TRUE(record->destroyed);
    EXPECT_NE(record->destroyed_on, std::this_thread::get_id());
    EXPECT_EQ(record->prepares, 0);
}

TEST(PollThread, a_readable_descriptor_reaches_ready_with_what_poll_said_of_it)
{
    Pipe quiet;
    Pipe data;
    auto record = std::make_shared<Record>();
    auto loop = std::make_unique<TestLoop>(record);
    loop->on_prepare = [&](PollThread::Round& round) {
        round.watched.push_back({ .fd = quiet.read_end() });
        round.watched.push_back({ .fd = data.read_end() });
    };
    loop->on_ready = [&](PollThread::Round const&) {
        data.take();
        return zo::Result<void> {};
    };
    auto thread = start(std::move(loop));
    ASSERT_TRUE(thread);
    for (size_t i = 1; i <= 3; ++i) {
        data.put();
        ASSERT_TRUE(record->wait_until([&](Record& r) { return r.ready.size() == i; }));
    }
    std::lock_guard lock(record->mutex);
    for (auto const& call : record->ready) {
        EXPECT_EQ(call.fd, data.read_end());
        EXPECT_EQ(call.revents, POLLIN);
        EXPECT_FALSE(call.woken);
    }
    EXPECT_FALSE(record->lost);
}

// The input-device watch: the set changes while the thread waits, and wake() must make it wait on
// the new set instead of the one it was blocked on.
TEST(PollThread, after_wake_the_thread_waits_on_the_descriptors_the_loop_names_now)
{
    Pipe first;
    Pipe second;
    std::atomic<int> watched { first.read_end() };
    auto record = std::make_shared<Record>();
    auto loop = std::make_unique<TestLoop>(record);
    loop->on_prepare = [&](PollThread::Round& round) { round.watched.push_back({ .fd = watched.load() }); };
    auto thread = start(std::move(loop));
    ASSERT_TRUE(thread);
    ASSERT_TRUE(record->wait_until([](Record& r) { return r.prepares >= 1; }));
    watched = second.read_end();
    thread->wake();
    ASSERT_TRUE(record->wait_until([](Record& r) { return r.prepares >= 2; }));
    second.put();
    ASSERT_TRUE(record->wait_until([&](Record& r) {
        return std::ranges::any_of(r.ready, [&](ReadyCall const& call) { return call.fd == second.read_end(); });
    }));
    std::lock_guard lock(record->mutex);
    // The round the wake ended says so, with nothing of the old set ready.
    ASSERT_GE(record->ready.size(), 2U);
    EXPECT_EQ(record->ready.front().fd, -1);
    EXPECT_TRUE(record->ready.front().woken);
    EXPECT_EQ(record->ready.back().revents, POLLIN);
}

TEST(PollThread, destroying_it_while_the_thread_waits_stops_the_thread_and_waits_for_it)
{
    Pipe quiet;
    auto record = std::make_shared<Record>();
    auto loop = std::make_unique<TestLoop>(record);
    loop->on_prepare = [&](PollThread::Round& round) { round.watched.push_back({ .fd = quiet.read_end() }); };
    auto thread = start(std::move(loop));
    ASSERT_TRUE(thread);
    ASSERT_TRUE(record->wait_until([](Record& r) { return r.prepares >= 1; }));
    thread.reset();
    std::lock_guard lock(record->mutex);
    EXPECT_TRUE(record->destroyed);
    EXPECT_NE(record->destroyed_on, std::this_thread::get_id());
    EXPECT_TRUE(record->ready.empty());
    EXPECT_FALSE(record->lost) << "a stop is not a loss";
}

TEST(PollThread, a_hung_up_descriptor_ends_the_thread_as_lost_or_reaches_the_loop_as_it_asked)
{
    struct {
        PollThread::HangUp hang_up;
        bool reaches_ready;
        PollThread::Lost::Cause cause;
    } const cases[] = {
        { PollThread::HangUp::Lost, false, PollThread::Lost::Cause::HungUp },
        // The loop sees the hang-up and gives up with a reason of its own.
        { PollThread::HangUp::Ready, true, PollThread::Lost::Cause::GaveUp },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.reaches_ready ? "Ready" : "Lost");
        Pipe peer;
        auto record = std::make_shared<Record>();
        auto loop = std::make_unique<TestLoop>(record);
        loop->on_prepare = [&](PollThread::Round& round) { round.watched.push_back({ .fd = peer.read_end(), .hang_up = c.hang_up }); };
        loop->on_ready = [](PollThread::Round const& round) {
            if (round.watched[0].revents & POLLHUP)
                return zo::Result<void>(zo::make_error("test: the peer went away"));
            return zo::Result<void> {};
        };
        auto thread = start(std::move(loop));
        ASSERT_TRUE(thread);
        peer.close_write();
        ASSERT_TRUE(record->wait_until([](Record& r) { return r.destroyed; }));
        std::lock_guard lock(record->mutex);
        ASSERT_TRUE(record->lost);
        EXPECT_EQ(record->lost->cause, c.cause);
        EXPECT_EQ(record->ready.size(), c.reaches_ready ? 1U : 0U);
        if (c.reaches_ready) {
            EXPECT_TRUE(record->ready[0].revents & POLLHUP);
            EXPECT_EQ(record->lost->reason(), "test: the peer went away");
        } else {
            EXPECT_EQ(record->lost->fd, peer.read_end());
            EXPECT_EQ(record->lost->reason(), "descriptor " + std::to_string(peer.read_end()) + " hung up");
        }
    }
}

// A signal handled on the thread interrupts poll with EINTR, which is no reason to end.
TEST(PollThread, a_signal_that_interrupts_the_wait_is_not_a_loss)
{
    struct sigaction handler {};
    handler.sa_handler = [](int) { };
    sigemptyset(&handler.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &previous), 0);

    Pipe data;
    auto record = std::make_shared<Record>();
    auto loop = std::make_unique<TestLoop>(record);
    loop->on_prepare = [&](PollThread::Round& round) { round.watched.push_back({ .fd = data.read_end() }); };
    loop->on_ready = [&](PollThread::Round const&) {
        data.take();
        return zo::Result<void> {};
    };
    auto thread = start(std::move(loop));
    ASSERT_TRUE(thread);
    ASSERT_TRUE(record->wait_until([](Record& r) { return r.prepares >= 1; }));
    pthread_t target {};
    {
        std::lock_guard lock(record->mutex);
        target = record->thread;
    }
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(::pthread_kill(target, SIGUSR1), 0);
        std::this_thread::sleep_for(5ms);
    }
    data.put();
    EXPECT_TRUE(record->wait_until([](Record& r) { return !r.ready.empty() || r.lost; }));
    {
        std::lock_guard lock(record->mutex);
        EXPECT_FALSE(record->lost) << record->lost->reason();
        ASSERT_EQ(record->ready.size(), 1U);
        EXPECT_EQ(record->ready[0].fd, data.read_end());
    }
    thread.reset();
    ::sigaction(SIGUSR1, &previous, nullptr);
}

// The USB watch's handler may drop the watch from inside: the thread cannot wait for itself, and
// must call the loop no more once the call returns.
TEST(PollThread, a_loop_that_drops_its_own_thread_hears_nothing_more_and_is_freed_on_it)
{
    Pipe data;
    auto record = std::make_shared<Record>();
    std::mutex holder_mutex;
    std::unique_ptr<PollThread> holder;
    auto loop = std::make_unique<TestLoop>(record);
    loop->on_prepare = [&](PollThread::Round& round) { round.watched.push_back({ .fd = data.read_end() }); };
    loop->on_ready = [&](PollThread::Round const&) {
        std::lock_guard lock(holder_mutex);
        holder.reset();
        return zo::Result<void> {};
    };
    {
        auto thread = start(std::move(loop));
        ASSERT_TRUE(thread);
        std::lock_guard lock(holder_mutex);
        holder = std::move(thread);
    }
    // Left unread: a thread that went on would find it ready again at once.
    data.put();
    ASSERT_TRUE(record->wait_until([](Record& r) { return r.destroyed; }));
    std::lock_guard lock(record->mutex);
    EXPECT_NE(record->destroyed_on, std::this_thread::get_id());
    EXPECT_EQ(record->ready.size(), 1U);
    EXPECT_EQ(record->prepares, 1);
    EXPECT_FALSE(record->lost);
}

TEST(PollThread, a_round_with_a_time_limit_or_a_skipped_wait_reaches_ready_with_nothing_marked)
{
    struct {
        char const* name;
        std::function<void(PollThread::Round&)> limit;
    } const cases[] = {
        { "until", [](PollThread::Round& round) { round.until = std::chrono::steady_clock::now() + 5ms; } },
        { "skip_wait", [](PollThread::Round& round) { round.skip_wait = true; } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe quiet;
        auto record = std::make_shared<Record>();
        auto loop = std::make_unique<TestLoop>(record);
        loop->on_prepare = [&](PollThread::Round& round) {
            round.watched.push_back({ .fd = quiet.read_end() });
            c.limit(round);
        };
        auto thread = start(std::move(loop));
        ASSERT_TRUE(thread);
        ASSERT_TRUE(record->wait_until([](Record& r) { return r.ready.size() >= 2; }));
        thread.reset();
        std::lock_guard lock(record->mutex);
        for (auto const& call : record->ready)
            EXPECT_EQ(call.fd, -1);
    }
}
