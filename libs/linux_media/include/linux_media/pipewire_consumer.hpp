#pragma once

// The hub's own consumer of a PipeWire video stream: it connects to a node, offers one exact size in
// BGRx at no more than a given frame rate, and gives every buffer back as soon as it comes, without
// looking at it. The compositors that make virtual monitors on request (Mutter's ScreenCast, KWin's
// screencast global) feed each one to a PipeWire stream, and Mutter makes the monitor only once a
// consumer is connected, the size that consumer agrees to; the frames themselves are of no use to
// the hub.
//
// Threads: every member may be called from any thread; the stream runs on a pw_thread_loop of the
// consumer's own.

#include <zo/result.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace zo::linux_media {

struct VideoFormat {
    uint32_t width { 0 };
    uint32_t height { 0 };
    // Frames per second, at most.
    uint32_t max_rate { 0 };
    friend bool operator==(VideoFormat const&, VideoFormat const&) = default;
};

class PipeWireConsumer {
public:
    // Connects to `node_id` of the PipeWire daemon of this session and waits, up to `wait`, until
    // the producer has agreed to `wanted` exactly. Fails, saying why (the caller names its back end), when PipeWire does not
    // answer, the stream fails, or the producer agrees to something else.
    [[nodiscard]] static zo::Result<std::unique_ptr<PipeWireConsumer>> connect(
        uint32_t node_id, VideoFormat wanted, std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Any thread. Whether this session's PipeWire daemon takes connections; why not when it does not.
    [[nodiscard]] static zo::Result<void> check_daemon();

    // Disconnects and stops the thread.
    ~PipeWireConsumer();
    PipeWireConsumer(PipeWireConsumer const&) = delete;
    PipeWireConsumer& operator=(PipeWireConsumer const&) = delete;

    VideoFormat format() const;
    // Buffers that came and were given back.
    uint64_t frames() const;
    // False once the producer or the daemon went away.
    bool streaming() const;

    struct State;

private:
    explicit PipeWireConsumer(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

}
