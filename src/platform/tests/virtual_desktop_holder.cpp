// Makes one virtual desktop through the GNOME back end, or the KDE one when its first argument is
// "kde", prints "id <id>" on a line of its own (after the back end's log lines) and waits to be
// killed: the tests kill it with SIGKILL to see that the compositor ends what it made.

#include <platform/gnome/gnome_virtual_displays.hpp>
#include <platform/gnome/mutter_bus.hpp>
#include <platform/kde/kde_virtual_displays.hpp>

#include <cstdio>
#include <memory>
#include <string_view>
#include <unistd.h>

using namespace zelo_orbyx::platform;

namespace {

zo::Result<uint32_t> make(virtual_display::VirtualDisplayConfig const& config, bool kde, std::shared_ptr<void>& keep)
{
    if (kde) {
        auto displays = std::make_shared<kde::KdeVirtualDisplays>(ZO_TRY(kde::KwinConnection::connect()));
        keep = displays;
        return displays->make(config);
    }
    auto displays = std::make_shared<gnome::GnomeVirtualDisplays>(ZO_TRY(gnome::SessionBus::create()));
    keep = displays;
    return displays->make(config);
}

}

int main(int argc, char** argv)
{
    bool const kde = argc > 1 && std::string_view(argv[1]) == "kde";
    std::shared_ptr<void> displays;
    auto const id = make({ .width = 1000, .height = 700, .ppi = 110, .hi_dpi = false, .refresh_rate = 30, .name = "Held" }, kde, displays);
    if (!id) {
        std::printf("%s\n", id.error().message.c_str());
        return 1;
    }
    std::printf("id %u\n", *id);
    std::fflush(stdout);
    while (true)
        ::pause();
}
