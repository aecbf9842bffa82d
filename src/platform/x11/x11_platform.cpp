#include <platform/linux/linux_desktop.hpp>
#include <platform/x11/x11_displays.hpp>
#include <platform/x11/x11_input.hpp>
#include <platform/x11/x11_platform.hpp>
#include <platform/x11/x11_virtual_displays.hpp>

namespace zelo_orbyx::platform::x11 {

zo::Result<Platform> create_x11_platform(zo::runtime::Executor& ui)
{
    Platform platform;
    platform.name = std::string(back_end_name);
    auto displays = ZO_TRY(X11Displays::create(ui, linux_common::desktop_scale_factor));
    auto virtual_displays = ZO_TRY(X11VirtualDisplays::create([watched = std::weak_ptr(displays)] {
        if (auto alive = watched.lock())
            alive->tell_watchers();
    }));
    platform.displays = std::move(displays);
    platform.virtual_displays = virtual_displays;
    platform.hot_keys = std::make_shared<X11HotKeys>(ui);
    platform.middle_button = std::make_shared<X11MiddleButton>();
    // X keeps displays after their maker is gone: the hub takes its own away when the platform goes.
    platform.back_end_state = std::shared_ptr<void>(nullptr, [made = virtual_displays](void*) { made->remove_all(); });
    ZO_TRY(linux_common::add_shared_facilities(platform, ui, back_end_name));
    return platform;
}

}
