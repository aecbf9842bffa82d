#pragma once

// The GTK tests drive GLib's default main context themselves, the one GTK and GDBus deliver to.

#include <glib.h>

#include <chrono>

namespace zelo_orbyx::platform::gtk::testing {

// Runs the main loop until `done` holds; false after the time is up.
template<typename Done>
bool pump_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

}
