#include <platform/gtk/hub_platform.hpp>

#include <platform/back_end.hpp>
#include <platform/gtk/gtk_desktop.hpp>

#include <zo/log.hpp>

#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

namespace zelo_orbyx::platform::gtk {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::gtk::hub_platform";

}

struct HubPlatform::Window {
    GtkWindow* window { nullptr };
    int open_dialogs { 0 };

    void apply() const
    {
        if (window)
            gtk_widget_set_sensitive(GTK_WIDGET(window), open_dialogs == 0 ? TRUE : FALSE);
    }
};

namespace {

class ModalDialogs final : public Dialogs, public std::enable_shared_from_this<ModalDialogs> {
public:
    ModalDialogs(std::shared_ptr<Dialogs> dialogs, std::shared_ptr<HubPlatform::Window> window)
        : m_dialogs(std::move(dialogs))
        , m_window(std::move(window))
    {
    }

protected:
    void do_show(MessageDialog dialog, std::function<void(DialogAnswer)> on_closed) override
    {
        ++m_window->open_dialogs;
        m_window->apply();
        auto shown = m_dialogs->show(std::move(dialog), [weak = weak_from_this(), on_closed](DialogAnswer answer) {
            if (auto self = weak.lock()) {
                --self->m_window->open_dialogs;
                self->m_window->apply();
            }
            on_closed(std::move(answer));
        });
        if (!shown) {
            --m_window->open_dialogs;
            m_window->apply();
            zo::log::error(log_target, "{}", shown.error().message);
            on_closed(std::nullopt);
        }
    }

private:
    std::shared_ptr<Dialogs> m_dialogs;
    std::shared_ptr<HubPlatform::Window> m_window;
};

}

zo::Result<HubPlatform> HubPlatform::create(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime& background, Host host)
{
    auto platform = ZO_TRY(create_platform(ui, background));
    auto window = std::make_shared<Window>();
    if (host == Host::Window) {
        // Dialogs open only while the UI loop runs, and the window outlives the loop.
        auto dialog_parent = [window]() -> GtkWindow* { return window->window; };
        ZO_TRY(use_desktop(platform, ui, dialog_parent));
        auto const* desktop = std::getenv(std::string(desktop_variable).c_str());
        if (desktop && std::string_view(desktop) == "sim")
            platform.dialogs = std::make_shared<ModalDialogs>(platform.dialogs, window);
    }
    return HubPlatform(std::move(platform), std::move(window));
}

HubPlatform::HubPlatform(Platform platform, std::shared_ptr<Window> window)
    : m_platform(std::move(platform))
    , m_window(std::move(window))
{
}

void HubPlatform::set_window(GtkWindow* window)
{
    m_window->window = window;
    m_window->apply();
}

}
