#include <wayland/session.hpp>
#include <wayland/wayland.hpp>

#include <gnome/mutter.hpp>

#include <linux_session/session_bus.hpp>

#include <fmt/format.h>

namespace zo::renderer::wayland {

zo::Result<Session> open_session(Capture capture, std::function<void(int, std::string)> finish)
{
    auto bus = zo::linux_session::SessionBus::create();
    std::shared_ptr<zo::linux_session::SessionBus> line = bus ? *bus : nullptr;
    bool const gnome = line && gnome::offers_remote_desktop(*line);
    OutputIds ids;
    if (gnome) {
        ids = [line]() -> zo::Result<std::map<std::string, uint32_t>> {
            auto monitors = gnome::read_mutter_monitors(*line);
            if (!monitors)
                return monitors.error();
            std::map<std::string, uint32_t> known;
            for (auto const& monitor : *monitors)
                known[monitor.connector] = monitor.id;
            return known;
        };
    }
    auto windows = open_window_system(ids);
    if (!windows)
        return windows.error();
    Session session;
    session.windows = std::move(*windows);
    if (capture == Capture::None)
        return session;
    if (!gnome)
        return zo::make_error(line ? "wayland: this compositor offers no screen capture the renderer can use (GNOME's ScreenCast and RemoteDesktop are not on the session bus)"
                                   : fmt::format("wayland: no screen capture without the session bus ({})", bus.error().message));
    session.capture_name = "GNOME's ScreenCast through PipeWire";
    session.reason = "the session being GNOME's (Mutter offers ScreenCast and RemoteDesktop)";
    auto pointer = std::make_shared<std::unique_ptr<PointerMover>>();
    session.open_capture = [line, pointer, finish](FrameExchange& exchange) -> zo::Result<std::unique_ptr<CaptureSource>> {
        auto systems = gnome::open_mutter_systems(line, exchange, finish);
        *pointer = std::move(systems.pointer);
        return std::move(systems.capture);
    };
    session.open_pointer_mover = [pointer]() -> zo::Result<std::unique_ptr<PointerMover>> {
        if (!*pointer)
            return zo::make_error("gnome: the pointer moves only with the screen cast");
        return std::move(*pointer);
    };
    return session;
}

}
