#pragma once

// A thread that waits on descriptors with poll() and hands what is ready to a loop of the caller's:
// the USB and input-device watches, and each X connection read on a thread of its own.
//
//     struct Reader final : zo::os::PollThread::Loop {
//         zo::Result<void> prepare(Round& round) override { round.watched.push_back({ .fd = m_fd }); return {}; }
//         zo::Result<void> ready(Round const& round) override { ... read m_fd ... }
//     };
//     auto thread = zo::os::PollThread::start(std::make_unique<Reader>(), texts);
//
// The thread owns the loop: it opens it, asks it each round what to wait on, hands it what is
// ready, and destroys it before it ends, so that whatever the loop holds is made, read and freed on
// the one thread. It ends when its owner destroys the PollThread (the loop hears nothing more), or
// by itself when the loop is lost: a descriptor hung up, poll failed, or the loop gave up; the loop
// then hears why, once.
//
// Threads: start and the destructor from any thread but the loop's own (the destructor may also
// run on it, from inside the loop, and then lets the thread end once the loop returns); wake from
// any thread. The loop's functions run on the thread only.

#include <zo/result.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

namespace zo::os {

class PollThread {
public:
    // What POLLHUP, POLLERR or POLLNVAL on a descriptor means. Lost: the peer is gone and the thread
    // ends (a connection, a monitor). Ready: only that descriptor is done, and the loop hears it with
    // the rest (a device unplugged, whose last events are still worth reading).
    enum class HangUp : uint8_t { Lost, Ready };

    struct Watched {
        int fd { -1 };
        short events { POLLIN };
        HangUp hang_up { HangUp::Lost };
        // After the wait: what poll reported for it.
        short revents { 0 };
    };

    // One round of the thread, filled in afresh by the loop's prepare before each wait.
    struct Round {
        // The thread's own wake descriptor is not among these.
        std::vector<Watched> watched;
        // No wait beyond this point of the steady clock; the loop then hears a round with nothing ready.
        std::optional<std::chrono::steady_clock::time_point> until;
        // Work is at hand already (events Xlib has queued, which the socket no longer shows): ready
        // runs at once, with nothing marked.
        bool skip_wait { false };
        // Whether a wake() ended this round's wait (a skipped wait sees it in a later round).
        bool woken { false };
    };

    // Why the thread ended by itself.
    struct Lost {
        enum class Cause : uint8_t { HungUp, WaitFailed, GaveUp };
        Cause cause { Cause::GaveUp };
        // HungUp: the descriptor.
        int fd { -1 };
        // WaitFailed: poll's errno value.
        int error { 0 };
        // GaveUp: the message of the error prepare or ready returned.
        std::string message;

        // "descriptor 7 hung up", "waiting failed: Bad address (os error 14)", or the loop's message.
        std::string reason() const;
    };

    class Loop {
    public:
        using Round = PollThread::Round;
        using Lost = PollThread::Lost;

        virtual ~Loop() = default;

        // Once, first; start() waits for it and returns its error.
        [[nodiscard]] virtual Result<void> open() { return {}; }
        // Before each wait: what to wait on this round. An error ends the thread as lost.
        [[nodiscard]] virtual Result<void> prepare(Round&) = 0;
        // After each wait that was not the owner's stop, with the round as polled (or at once when
        // prepare skipped the wait). A descriptor of HangUp::Lost that hung up never gets here. An
        // error ends the thread as lost.
        [[nodiscard]] virtual Result<void> ready(Round const&) = 0;
        // Once, when the thread ends by itself, before the loop is destroyed; not when the owner's
        // stop came first.
        virtual void lost(Lost const&) { }

    protected:
        // Whether the owner has asked the thread to stop. A loop that calls out several times in
        // one round (to a handler that may drop its own watch) looks between the calls, and returns.
        bool stopping() const { return m_stopping && m_stopping->load(); }

    private:
        friend class PollThread;
        std::atomic<bool> const* m_stopping { nullptr };
    };

    // The messages of start's own failures, each followed by ": " and the system's reason
    // ("linux: cannot make the USB watch's stop signal").
    struct Texts {
        std::string cannot_make_wake;
        std::string cannot_start_thread;
    };

    // Starts the thread with the loop and returns once the loop's open() has returned. When the
    // thread cannot start, the loop is destroyed on the caller's thread.
    [[nodiscard]] static Result<std::unique_ptr<PollThread>> start(std::unique_ptr<Loop>, Texts const&);

    // Stops the thread and waits for it to end; the loop hears nothing more. From inside the loop,
    // the thread ends as soon as the loop's call returns.
    ~PollThread();

    // Makes the thread's wait return, so that the loop is asked again what to wait on, with
    // Round::woken set.
    void wake();

    PollThread(PollThread const&) = delete;
    PollThread& operator=(PollThread const&) = delete;

    struct Shared;

private:
    explicit PollThread(std::shared_ptr<Shared>);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

}
