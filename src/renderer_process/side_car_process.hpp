#pragma once

// Launches the AR-space renderer and supervises it on the background runtime: makes the file
// executable, starts it with its launch arguments, copies its output lines into the log, waits for it
// to end, and kills it when asked to stop. Failures the user must see go to a notice channel as texts.
//
// Copies share the stop signal and the running flag. Every function may be called from any thread;
// the background runtime must outlive the supervisors (a supervisor still running when the runtime is
// torn down kills and reaps its renderer).

#include <runtime/background.hpp>
#include <runtime/channel.hpp>
#include <runtime/notify.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelo_orbyx::ar_space {

// The notice channel: the glasses page shows each text as an error notification.
using NoticeSender = zo::runtime::Sender<std::optional<std::string>>;
// What a running renderer tells the user of its failures: the glasses page shows each text as an
// error notification too, but unlike a notice it does not mean that the start failed.
using WordsSender = zo::runtime::Sender<std::string>;

namespace detail {
struct OutputTail;
}

class SidecarProcess {
public:
    // The renderer at `path` (absolute), not running.
    SidecarProcess(std::string path, zo::runtime::BackgroundRuntime& background);

    // Launches `path` with `arguments` exactly as given, on the calling thread, which waits until the
    // renderer has exec'd; a supervisor on the background runtime takes it from there. Standard
    // output and standard error are pipes read into the log, everything else (environment, working
    // directory, standard input) is the hub's. The renderer inherits no other descriptor of the hub.
    // A stop called after this returns reaches the renderer.
    // `ended_by_itself` is called on the background runtime when the renderer ends on its own (not
    // through stop), with its wait status ("exit status: 0").
    // `words` gets the renderer's error lines and the reason it gives for ending.
    using EndedByItself = std::function<void(std::string const& status)>;
    void run(std::vector<std::string> arguments, std::optional<NoticeSender> notices, EndedByItself ended_by_itself = {},
        std::optional<WordsSender> words = {}) const;

    // Wakes every supervisor waiting for its renderer now; each kills and reaps its process. The
    // renderer stops counting as running at once, so that a launch right after a stop (glasses
    // plugged in again) starts a new one instead of finding the old one still winding down. Not
    // remembered: a supervisor that starts waiting afterwards is not affected.
    void stop() const
    {
        m_running->store(0);
        m_stop_signal.notify_waiters();
    }
    zo::runtime::Notify const& stop_signal() const { return m_stop_signal; }

    // True from the moment a renderer has been spawned until it is told to stop or its supervisor has
    // seen it end.
    bool running() const { return m_running->load() != 0; }

    std::string const& path() const { return m_path; }

    // How many of the renderer's output lines last_output keeps.
    static constexpr size_t output_lines_kept = 200;
    // The renderer's last output lines as the log got them ("[stdout] ..." and "[stderr] ..."), oldest
    // first. They stay after the renderer ended, so that the last words of one that failed can be read.
    std::vector<std::string> last_output() const;

private:
    std::string m_path;
    zo::runtime::BackgroundRuntime* m_background;
    zo::runtime::Notify m_stop_signal;
    // The number of the supervisor whose renderer runs, or 0.
    std::shared_ptr<std::atomic<uint64_t>> m_running;
    std::shared_ptr<detail::OutputTail> m_output;
};

}
