// Makes one virtual desktop through the GNOME back end, prints "id <id>" on a line of its own (after
// the back end's log lines) and waits to be killed: the tests kill it with SIGKILL to see that Mutter ends what it made.

#include <platform/gnome/gnome_virtual_displays.hpp>
#include <platform/gnome/mutter_bus.hpp>

#include <cstdio>
#include <unistd.h>

using namespace zelo_orbyx::platform::gnome;

int main()
{
    auto bus = SessionBus::create();
    if (!bus) {
        std::printf("%s\n", bus.error().message.c_str());
        return 1;
    }
    GnomeVirtualDisplays virtual_displays(*bus);
    auto const id = virtual_displays.make({ .width = 1000, .height = 700, .ppi = 110, .hi_dpi = false, .refresh_rate = 30, .name = "Held" });
    if (!id) {
        std::printf("%s\n", id.error().message.c_str());
        return 1;
    }
    std::printf("id %u\n", *id);
    std::fflush(stdout);
    while (true)
        ::pause();
}
