#pragma once

// The X11 back end's harness for the contract suite (tests/contract_test.cpp).

#include <platform/tests/real_time.hpp>
#include <platform/tests/system_monitor.hpp>
#include <tests/x11/x_server.hpp>
#include <platform/x11/x11_platform.hpp>

#include <runtime/background.hpp>
#include <runtime/manual_executor.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace zelo_orbyx::platform::x11::testing {

// The X11 back end on a private X server, whose free outputs are plugged as monitors with xrandr.
// Its events come from the X server's own thread, so settling waits a little in real time.
class X11Harness {
public:
    X11Harness()
    {
        auto made = create_x11_platform(ui);
        EXPECT_TRUE(made.ok()) << made.error().message;
        if (made)
            platform = std::move(*made);
    }

    void settle() { contract::settle(ui); }
    void wait_for_displays() { settle(); }
    void plug_display(int x, uint32_t width, uint32_t height) { ASSERT_TRUE(server.plug(x, static_cast<int>(width), static_cast<int>(height))); }
    void press(HotKey key)
    {
        ASSERT_EQ(key, control_e);
        server.type({ XK_Control_L, XK_e });
    }
    void click_middle() { server.click(2); }
    void click_left_and_right()
    {
        server.click(1);
        server.click(3);
    }
    void wait_until_watching() { }

    // The monitors as xrandr lists them, from a process of its own: " 0: +*DUMMY0 1920/508x1080/286+0+0  DUMMY0".
    std::vector<contract::SystemMonitor> system_monitors() const
    {
        std::vector<contract::SystemMonitor> monitors;
        std::string const command = "DISPLAY=" + server.display() + " xrandr --listmonitors";
        FILE* listing = ::popen(command.c_str(), "r");
        if (!listing)
            return monitors;
        char line[512];
        while (std::fgets(line, sizeof line, listing)) {
            char name[128] = {};
            unsigned wide = 0, high = 0;
            int x = 0, y = 0;
            if (std::sscanf(line, " %*d: %127s %u/%*ux%u/%*u+%d+%d", name, &wide, &high, &x, &y) != 5)
                continue;
            monitors.push_back({ double(x), double(y), wide, high, std::string_view(name).find('*') != std::string_view::npos });
        }
        ::pclose(listing);
        return monitors;
    }

    zo::testing::XServer server;
    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background { 1 };
    Platform platform;
};

}
