#pragma once

// The Wayland implementation of the renderer's window system. The window is an xdg_toplevel, made
// fullscreen on the glasses' output (found by its logical place and size, as xdg_output gives them)
// or left to the compositor to place without glasses, drawn into through EGL on wayland-egl. Each
// user of the compositor has a connection of its own, so that no two threads share one.

#include <app/systems.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

struct wl_display;

namespace zo::renderer::wayland {

// A roundtrip that gives up at `deadline`, or at the start-up limit from now: a compositor that takes
// the connection and never answers would otherwise hold the renderer for ever.
bool roundtrip_until(wl_display*, std::chrono::steady_clock::time_point deadline);
bool roundtrip(wl_display*);

// Whether a compositor socket can be named at all: WAYLAND_DISPLAY is a path, or XDG_RUNTIME_DIR is set.
// libwayland prints a line of its own when neither is, before it fails.
bool compositor_socket_named();

// An output as the compositor describes it to any client.
struct Output {
    // The connector, from xdg_output or wl_output version 4 ("DP-1", "Meta-0"); empty when the
    // compositor gives none.
    std::string name;
    // wl_output's make and model.
    std::string make;
    std::string model;
    // In the compositor's logical space.
    Rect rect;
};

// The hub's ids of the outputs, which its back end for this desktop gives from what the desktop
// says of its monitors: by connector name. An output it does not name gets the id the hub's generic
// Wayland back end gives it.
using OutputIds = std::function<zo::Result<std::map<std::string, uint32_t>>()>;

// The monitors in the order the compositor announced them, with their ids as the hub gives them:
// from `known` by name, else from the make and model, a clash moving the later one on.
std::vector<Monitor> monitors_of(std::vector<Output> const&, std::map<std::string, uint32_t> const& known);

// Fails when no compositor answers at WAYLAND_DISPLAY within the start-up limit, or it lacks
// xdg_wm_base. `ids` may be empty.
zo::Result<std::unique_ptr<WindowSystem>> open_window_system(OutputIds ids);

}
