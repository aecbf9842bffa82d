#include <platform/gtk/sni_tray.hpp>

#include <gtk/gtk.h>

#include <tuple>

// GtkStatusIcon is deprecated in GTK 3 but is still the only tray icon GTK 3 itself offers; the
// XEmbed tray it speaks is what older panels host, and what the hub falls back to when the session
// has no StatusNotifierWatcher.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace zelo_orbyx::platform::gtk {

namespace {

using Handler = std::function<void(TrayEvent)>;

class StatusIconTray final : public Tray {
public:
    explicit StatusIconTray(zo::runtime::Executor& ui)
        : m_ui(ui)
        , m_handler(std::make_shared<Handler>())
    {
    }

    ~StatusIconTray() override
    {
        if (m_icon) {
            // Disconnected before the reference is dropped: if something else still holds the
            // icon, a late click would otherwise reach a destroyed tray.
            g_signal_handlers_disconnect_by_data(m_icon, this);
            gtk_status_icon_set_visible(m_icon, FALSE);
            g_object_unref(m_icon);
        }
    }

    // A new holder replaces the old one instead of changing it, so events already posted still go
    // to the handler that was set when they happened.
    void set_event_handler(Handler handler) override { m_handler = std::make_shared<Handler>(std::move(handler)); }

protected:
    zo::Result<void> do_create_icon(TrayIcon icon) override
    {
        auto* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        auto* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
            static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
        g_bytes_unref(bytes);
        if (!pixbuf)
            return zo::make_error("The tray icon's pixels could not be made into an image");

        if (!m_icon) {
            m_icon = gtk_status_icon_new_from_pixbuf(pixbuf);
            // No gtk_status_icon_set_name: naming the icon realizes its tray window again, and GTK then
            // thaws that window's updates once more than they were frozen (a Gdk-CRITICAL at start under
            // an XEmbed tray, now and then). Unnamed, the window takes the program's name, which is the
            // same "zelo_orbyx".
            gtk_status_icon_set_title(m_icon, "ZeloOrbyx");
            g_signal_connect(m_icon, "button-press-event", G_CALLBACK(on_button), this);
            g_signal_connect(m_icon, "button-release-event", G_CALLBACK(on_button), this);
        } else {
            gtk_status_icon_set_from_pixbuf(m_icon, pixbuf);
        }
        g_object_unref(pixbuf);
        gtk_status_icon_set_visible(m_icon, TRUE);
        return {};
    }

private:
    static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data)
    {
        auto* self = static_cast<StatusIconTray*>(data);
        TrayEvent tray_event;
        // GDK reports the second press of a double click as an ordinary press before
        // GDK_2BUTTON_PRESS, so a DoubleClick comes in addition to the Click events.
        switch (event->type) {
        case GDK_BUTTON_PRESS:
            tray_event.kind = TrayEventKind::Click;
            tray_event.button_state = ButtonState::Down;
            break;
        case GDK_BUTTON_RELEASE:
            tray_event.kind = TrayEventKind::Click;
            tray_event.button_state = ButtonState::Up;
            break;
        case GDK_2BUTTON_PRESS:
            tray_event.kind = TrayEventKind::DoubleClick;
            tray_event.button_state = ButtonState::Down;
            break;
        default:
            return FALSE;
        }
        switch (event->button) {
        case GDK_BUTTON_PRIMARY:
            tray_event.button = MouseButton::Left;
            break;
        case GDK_BUTTON_MIDDLE:
            tray_event.button = MouseButton::Middle;
            break;
        case GDK_BUTTON_SECONDARY:
            tray_event.button = MouseButton::Right;
            break;
        default:
            return FALSE;
        }
        std::tie(tray_event.x, tray_event.y) = physical_point(event->x_root, event->y_root);
        // The task captures the holder and not the tray, so it can still run after the tray is
        // gone. The holder starts with an empty function, hence the check before the call.
        self->m_ui.post([handler = self->m_handler, tray_event] {
            if (*handler)
                (*handler)(tray_event);
        });
        return TRUE;
    }

    zo::runtime::Executor& m_ui;
    std::shared_ptr<Handler> m_handler;
    GtkStatusIcon* m_icon { nullptr };
};

}

std::shared_ptr<Tray> make_status_icon_tray(zo::runtime::Executor& ui) { return std::make_shared<StatusIconTray>(ui); }

// GDK gives the pointer in the desktop's logical pixels; the tray speaks physical ones.
std::pair<double, double> physical_point(double x, double y)
{
    // Without a display or monitor the scale stays 1 and the point is unchanged. On a monitor with
    // scale 2, (100, 20) becomes (200, 40).
    int scale = 1;
    if (auto* display = gdk_display_get_default()) {
        if (auto* monitor = gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y)))
            scale = gdk_monitor_get_scale_factor(monitor);
    }
    return { x * scale, y * scale };
}

}

G_GNUC_END_IGNORE_DEPRECATIONS
