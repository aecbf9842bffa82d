#pragma once

// The page without a window: the hub's page is carried as line-delimited JSON over a pair of file
// descriptors, so that a browser engine driven by a test (or any other front end) can show it and
// post its events back. One JSON object per line.
//
// Written: {"type":"page","html":...}    the whole page, once at start
//          {"type":"body","body":...}    a new body, after the page's runtime said it is ready
//          {"type":"patch","patches":[{"path":[...],"html":...}, ...]}
//                                        the elements that changed (see ui/patch.hpp)
//          {"type":"head","head":...}    new head links
// Read:    the runtime's messages, as window.webkit.messageHandlers.zo receives them.
//
// Other output on the same descriptor (log lines) never starts with "{".
//
// UI thread only: it runs the default GLib main context until the input ends.

#include <ui/dom.hpp>

#include <zo/result.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace zelo_orbyx::host {

// Runs until the input ends or `stop` is called (UI thread). The stop is a handle: copies stop the
// same run, and one called before the run starts ends it at once.
class PipeHostStop {
public:
    PipeHostStop();
    void operator()() const;

private:
    friend zo::Result<void> run_pipe_host(zo::ui::Dom&, const std::filesystem::path&, int, std::FILE*, PipeHostStop);
    struct State;
    std::shared_ptr<State> m_state;
};

[[nodiscard]] zo::Result<void> run_pipe_host(zo::ui::Dom&, const std::filesystem::path& assets_dir, int input_fd, std::FILE* output, PipeHostStop stop = {});

}
