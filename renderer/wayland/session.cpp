#include <wayland/session.hpp>
#include <wayland/wayland.hpp>

#include <gnome/mutter.hpp>
#include <kde/kwin.hpp>
#include <portal/portal.hpp>

#include <linux_session/session_bus.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace zo::renderer::wayland {

namespace {

constexpr std::string_view log_target = "zo::renderer";

Session with_portal(Session session, std::string why)
{
    session.capture_name = "the screen-cast portal (xdg-desktop-portal) through PipeWire";
    session.reason = std::move(why);
    auto pointer = std::make_shared<std::unique_ptr<PointerMover>>();
    session.open_capture = [pointer](FrameExchange& exchange, DmaBufFrames& dma_bufs) -> zo::Result<std::unique_ptr<CaptureSource>> {
        auto systems = portal::open_portal_systems(exchange, dma_bufs, portal::RestoreTokenFile(portal::restore_token_path()));
        *pointer = std::move(systems.pointer);
        return std::move(systems.capture);
    };
    session.open_pointer_mover = [pointer]() -> zo::Result<std::unique_ptr<PointerMover>> {
        if (!*pointer)
            return zo::make_error("portal: the pointer moves only with the screen cast");
        return std::move(*pointer);
    };
    return session;
}

}

zo::Result<Session> open_session(Capture capture, std::function<void(int, std::string)> finish)
{
    auto bus = zo::linux_session::SessionBus::create();
    std::shared_ptr<zo::linux_session::SessionBus> line = bus ? *bus : nullptr;
    bool const gnome = line && gnome::offers_remote_desktop(*line);
    std::optional<std::vector<std::string>> globals;
    // Without a socket to name, the window system below says so in its one line.
    if (!gnome && compositor_socket_named()) {
        if (auto listed = zo::linux_session::compositor_globals(zo::linux_session::answer_limit))
            globals = std::move(*listed);
    }
    auto const offers = [&](std::string_view name) { return globals && std::find(globals->begin(), globals->end(), name) != globals->end(); };
    bool const kde = offers("kde_output_device_v2");
    OutputIds ids;
    if (gnome) {
        ids = [line]() -> zo::Result<std::map<std::string, uint32_t>> {
            auto const monitors = ZO_TRY(gnome::read_mutter_monitors(*line));
            std::map<std::string, uint32_t> known;
            for (auto const& monitor : monitors)
                known[monitor.connector] = monitor.id;
            return known;
        };
    } else if (kde) {
        ids = kde::read_kwin_output_ids;
    }
    Session session;
    session.windows = ZO_TRY(open_window_system(ids));
    if (capture == Capture::None)
        return session;
    if (kde) {
        // KWin offers its restricted globals only to a program whose installed launcher entry lists
        // them and leads to its executable: a renderer run from elsewhere never sees them.
        if (!offers("zkde_screencast_unstable_v1")) {
            zo::log::error(log_target, "kde: KDE grants screen capture only to the installed package, whose launcher entry for the renderer asks KWin for it; "
                                       "this renderer ({}) has no such entry, and asks the screen-cast portal instead",
                std::filesystem::read_symlink("/proc/self/exe").string());
            return with_portal(std::move(session), "KWin granting its own capture only to the installed package");
        }
        session.capture_name = "KWin's screencast global through PipeWire";
        session.reason = "the session being KDE Plasma's (KWin grants the renderer its screencast and fake-input globals)";
        auto pointer = std::make_shared<std::unique_ptr<PointerMover>>();
        session.open_capture = [pointer](FrameExchange& exchange, DmaBufFrames& dma_bufs) -> zo::Result<std::unique_ptr<CaptureSource>> {
            auto systems = kde::open_kwin_systems(exchange, dma_bufs);
            *pointer = std::move(systems.pointer);
            return std::move(systems.capture);
        };
        session.open_pointer_mover = [pointer]() -> zo::Result<std::unique_ptr<PointerMover>> {
            if (!*pointer)
                return zo::make_error("kde: the pointer moves only with the screen cast");
            return std::move(*pointer);
        };
        return session;
    }
    if (!gnome)
        return with_portal(std::move(session), "the compositor offering no capture of its own the renderer can use (neither GNOME's nor KWin's)");
    session.capture_name = "GNOME's ScreenCast through PipeWire";
    session.reason = "the session being GNOME's (Mutter offers ScreenCast and RemoteDesktop)";
    auto pointer = std::make_shared<std::unique_ptr<PointerMover>>();
    session.open_capture = [line, pointer, finish](FrameExchange& exchange, DmaBufFrames& dma_bufs) -> zo::Result<std::unique_ptr<CaptureSource>> {
        auto systems = gnome::open_mutter_systems(line, exchange, dma_bufs, finish);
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
