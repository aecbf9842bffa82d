#include <x11/x11.hpp>
#include <x11/x11_common.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <fmt/format.h>

namespace zo::renderer::x11 {

namespace {

class XTestPointer final : public PointerMover {
public:
    explicit XTestPointer(::Display* x)
        : m_x(x)
    {
    }
    ~XTestPointer() override { XCloseDisplay(m_x); }

    std::string name() const override { return "XTest"; }

    zo::Result<void> move_to(int32_t x, int32_t y) override
    {
        // Screen -1: the screen the pointer is on, which is the one screen of a desktop of monitors.
        if (!XTestFakeMotionEvent(m_x, -1, x, y, CurrentTime))
            return zo::make_error(fmt::format("x11: XTest did not move the pointer to {},{}", x, y));
        XSync(m_x, False);
        return {};
    }

private:
    ::Display* m_x;
};

}

zo::Result<std::unique_ptr<PointerMover>> open_pointer_mover()
{
    install_error_handler();
    ::Display* x = XOpenDisplay(nullptr);
    if (!x)
        return zo::make_error("x11: cannot open a connection for the pointer");
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(x, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(x);
        return zo::make_error("x11: the X server lacks XTest, without which the pointer cannot be moved into the AR space");
    }
    return std::unique_ptr<PointerMover>(new XTestPointer(x));
}

}
