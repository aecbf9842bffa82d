#pragma once

// KWin's fake input in a test: puts the pointer where a test starts from. KWin grants it only to a
// program whose installed launcher entry asks for it.

#include <fake-input-client-protocol.h>

#include <wayland-client.h>

#include <cstring>

namespace zo::renderer::testing {

class FakePointer {
public:
    // `display` is a Wayland socket's name, or nullptr for WAYLAND_DISPLAY's; `who` names the program
    // to KWin.
    FakePointer(char const* display, char const* who)
    {
        m_display = wl_display_connect(display);
        if (!m_display)
            return;
        m_registry = wl_display_get_registry(m_display);
        wl_registry_add_listener(m_registry, &registry_listener, this);
        wl_display_roundtrip(m_display);
        if (m_input)
            org_kde_kwin_fake_input_authenticate(m_input, who, "puts the pointer where a test starts from");
        wl_display_roundtrip(m_display);
    }
    ~FakePointer()
    {
        if (m_input)
            org_kde_kwin_fake_input_destroy(m_input);
        if (m_registry)
            wl_registry_destroy(m_registry);
        if (m_display)
            wl_display_disconnect(m_display);
    }
    FakePointer(FakePointer const&) = delete;
    FakePointer& operator=(FakePointer const&) = delete;

    bool ready() const { return m_input != nullptr; }

    void move_to(int x, int y)
    {
        org_kde_kwin_fake_input_pointer_motion_absolute(m_input, wl_fixed_from_int(x), wl_fixed_from_int(y));
        wl_display_roundtrip(m_display);
    }

private:
    static void on_global(void* data, wl_registry* registry, uint32_t global, char const* interface, uint32_t version)
    {
        if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 3)
            static_cast<FakePointer*>(data)->m_input = static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(registry, global, &org_kde_kwin_fake_input_interface, 3));
    }
    static constexpr wl_registry_listener registry_listener { .global = on_global, .global_remove = [](void*, wl_registry*, uint32_t) { } };

    wl_display* m_display { nullptr };
    wl_registry* m_registry { nullptr };
    org_kde_kwin_fake_input* m_input { nullptr };
};

}
