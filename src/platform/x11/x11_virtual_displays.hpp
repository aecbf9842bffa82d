#pragma once

// Virtual displays in an X11 session, made so that the window manager, GDK and screen capture treat
// them as monitors: a free output (one the driver lists with nothing plugged in) is given a mode made
// for the request and enabled to the right of the others, with the screen grown to hold it. Without
// a free output the display is a RandR 1.5 logical monitor over a grown screen instead, which only
// some window managers use. Removing one disables the output, deletes the mode and shrinks the
// screen back.
//
// X keeps what a client set after the client is gone, so the hub's displays carry names of their own
// ("zelo-orbyx:..." modes and monitors): whatever a hub left behind (a crash, a kill) is removed when
// the next one starts, and the hub removes its own when the platform goes at exit.
//
// Threads: the worker thread, and once at exit the UI thread; one at a time.

#include <virtual_display/backend.hpp>

#include <zo/result.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelo_orbyx::platform::x11 {

// What a name of the hub's virtual displays says: the scale factor its facts carry (2 for HiDPI)
// and the name the user gave it.
struct VirtualName {
    uint32_t serial { 0 };
    int scale { 1 };
    std::string name;
};
inline constexpr std::string_view virtual_name_prefix = "zelo-orbyx:";
std::string virtual_name(VirtualName const&);
std::optional<VirtualName> parse_virtual_name(std::string_view);

class X11VirtualDisplays final : public virtual_display::VirtualDisplayBackend {
public:
    // Opens a connection of its own and removes the displays an earlier hub left. `on_change` is
    // called (on the calling thread) after a logical monitor came or went, which X announces to
    // nobody.
    [[nodiscard]] static zo::Result<std::shared_ptr<X11VirtualDisplays>> create(std::function<void()> on_change);
    ~X11VirtualDisplays() override;

    zo::Result<std::optional<uint32_t>> create_display(virtual_display::VirtualDisplayConfig const&) override;
    void remove_display(uint32_t id) override;
    void remove_all() override;

    struct State;

private:
    explicit X11VirtualDisplays(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

}
