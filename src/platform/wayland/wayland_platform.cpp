#include <platform/gnome/gnome_shortcut.hpp>
#include <platform/linux/evdev_middle_button.hpp>
#include <platform/linux/input_permission.hpp>
#include <platform/linux/linux_desktop.hpp>
#include <platform/wayland/gdk_displays.hpp>
#include <platform/wayland/wayland_platform.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

namespace zelo_orbyx::platform::wayland {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::wayland";

// A Wayland compositor keeps the keyboard and the pointer to itself: a normal client can neither take
// a global hot key nor hear clicks meant for other windows.
class NoHotKeys final : public HotKeys {
public:
    NoHotKeys(std::string_view back_end, std::string_view note)
        : m_back_end(back_end)
        , m_note(note)
    {
    }
    std::optional<zo::Error> unavailable() const override { return zo::make_unavailable(m_note); }

protected:
    zo::Result<Registration> do_register_hot_key(HotKey key, std::function<void(HotKeyState)>) override
    {
        return zo::make_unavailable(fmt::format("{}: the session gives programs no global hot keys, so {} is not available", m_back_end, to_string(key)));
    }

private:
    std::string m_back_end;
    std::string m_note;
};

class NoVirtualDisplays final : public virtual_display::VirtualDisplayBackend {
public:
    std::optional<zo::Error> unavailable() const override { return zo::make_unavailable(std::string(no_virtual_displays)); }
    // The pages ask unavailable() first; a request that comes anyway makes nothing, and the worker
    // keeps running for the removals that follow it.
    zo::Result<std::optional<uint32_t>> create_display(virtual_display::VirtualDisplayConfig const&) override
    {
        zo::log::error(log_target, "wayland: virtual displays are not available in this session");
        return std::optional<uint32_t> {};
    }
    void remove_display(uint32_t) override { }
    void remove_all() override { }
};

}

zo::Result<Platform> create_wayland_platform(zo::runtime::Executor& ui)
{
    Platform platform;
    platform.name = std::string(back_end_name);
    platform.displays = ZO_TRY(make_gdk_displays());
    platform.virtual_displays = std::make_shared<NoVirtualDisplays>();
    add_wayland_input(platform, back_end_name);
    ZO_TRY(linux_common::add_shared_facilities(platform, ui, back_end_name));
    return platform;
}

void add_wayland_input(Platform& platform, std::string_view back_end, std::shared_ptr<HotKeys> hot_keys)
{
    platform.desktop_shortcut = gnome::session_desktop_shortcut();
    platform.hot_keys = hot_keys ? std::move(hot_keys)
                                 : std::make_shared<NoHotKeys>(back_end, platform.desktop_shortcut ? no_hot_key_but_gnome_shortcut : no_hot_key);
    // The compositor keeps the clicks to itself; the kernel's input devices still tell them to members
    // of the input group.
    platform.middle_button = std::make_shared<linux_common::EvdevMiddleButton>();
    platform.permissions = std::make_shared<linux_common::InputGroupPermissions>();
}

}
