#pragma once

// Which back end serves the hub, chosen once at start-up. The choice is a pure function of what
// start-up learnt about the session, so that every shape of session can be checked without one;
// probing the session (the environment, the session bus, the compositor's globals) is separate and
// belongs to the system's own files.
//
// Any thread; create_platform is UI thread only.

#include <platform/platform.hpp>

#include <runtime/background.hpp>
#include <runtime/executor.hpp>
#include <zo/result.hpp>

#include <cstdint>
#include <chrono>
#include <span>
#include <string>
#include <string_view>

namespace zelo_orbyx::platform {

// One folder each under src/platform/.
enum class BackEnd : uint8_t {
    Sim,
    X11,
    // Wayland under Mutter: DisplayConfig for the monitors, ScreenCast for virtual desktops.
    Gnome,
    // Wayland under KWin: its output-device and screencast globals.
    Kde,
    // Any other Wayland compositor: what wl_output and xdg_output say.
    Wayland,
};

// The back end's name, as ZELO_ORBYX_PLATFORM spells it: "x11".
std::string_view back_end_name(BackEnd);

// What the choice looks at. Empty strings stand for unset variables.
struct Session {
    // ZELO_ORBYX_PLATFORM.
    std::string asked {};
    std::string session_type {};
    std::string display {};
    std::string wayland_display {};
    // Mutter's org.gnome.Mutter.DisplayConfig has an owner on the session bus.
    bool mutter_display_config { false };
    // The compositor offers KWin's kde_output_device_v2 global.
    bool kwin_output_devices { false };
};

struct BackEndChoice {
    BackEnd back_end { BackEnd::Sim };
    // Why, for the start-up log: "XDG_SESSION_TYPE=x11, DISPLAY=:0".
    std::string reason;

    friend bool operator==(BackEndChoice const&, BackEndChoice const&) = default;
};

// ZELO_ORBYX_PLATFORM names a back end, or is "linux" or unset to pick from the session: Wayland
// when XDG_SESSION_TYPE says so or WAYLAND_DISPLAY is set (an X display beside it is Xwayland's,
// which sees only part of the truth), then Mutter's or KWin's when the session offers it; X11 when
// only DISPLAY is set. Refuses an unknown value with the list of values, and a session with neither
// display.
[[nodiscard]] zo::Result<BackEndChoice> choose_back_end(Session const&);

// The environment's part of the session, and what the bus and the compositor offer when the choice
// depends on it (a Wayland session and nothing asked for). Each of them has `limit` to answer; one
// that took the connection and did not answer in time is a refusal naming it, as a session that
// hangs would hang the back end too. The system's own files implement it.
[[nodiscard]] zo::Result<Session> probe_session(std::chrono::milliseconds limit = std::chrono::seconds(5));

// UI thread, once at start-up: probes the session, chooses, logs the back end and why in one line,
// and makes it with its maker from the table of back ends ("sim": see sim/sim_platform.hpp for its
// own variables). `ui` and `background` (for the back end's sockets) must outlive the platform.
[[nodiscard]] zo::Result<Platform> create_platform(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime& background);

// Makes one back end's platform for this session. UI thread only.
using MakePlatform = zo::Result<Platform> (*)(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime& background);

struct BackEndMaker {
    BackEnd back_end;
    MakePlatform make;
};

// The back ends of the system built for, beside the simulated machine that every build has. CMake
// picks the file that holds the table: back_ends_linux.cpp, or native_unavailable.cpp for a system
// without any.
struct SystemBackEnds {
    // As the refusals name the system: "linux".
    std::string_view system;
    std::span<BackEndMaker const> makers;
};
SystemBackEnds system_back_ends();

}
