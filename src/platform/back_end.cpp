#include <platform/back_end.hpp>
#include <platform/sim/sim_platform.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

#include <array>
#include <utility>

namespace zelo_orbyx::platform {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform";

constexpr std::array<std::pair<std::string_view, BackEnd>, 5> named_back_ends { {
    { "sim", BackEnd::Sim },
    { "x11", BackEnd::X11 },
    { "gnome", BackEnd::Gnome },
    { "kde", BackEnd::Kde },
    { "wayland", BackEnd::Wayland },
} };

zo::Result<Platform> make_sim(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime& background)
{
    return sim::create_sim_platform(ui, background, sim::SimOptions::from_environment());
}

zo::Result<Platform> make_back_end(BackEnd back_end, zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime& background)
{
    if (back_end == BackEnd::Sim)
        return make_sim(ui, background);
    auto const system = system_back_ends();
    for (auto const& maker : system.makers) {
        if (maker.back_end == back_end)
            return maker.make(ui, background);
    }
    return zo::make_error(fmt::format("{}: the {} back end does not run on this system; set {}=sim to run the hub on the simulated "
                                      "machine (see \"Simulated machine\" in the README)",
        system.system, back_end_name(back_end), platform_variable));
}

// Asks the choice to look at the session, as unset does.
constexpr std::string_view pick_from_session = "linux";

void add_reason(std::string& reason, std::string_view name, std::string_view value)
{
    if (value.empty())
        return;
    if (!reason.empty())
        reason += ", ";
    reason += fmt::format("{}={}", name, value);
}

}

std::string_view back_end_name(BackEnd back_end)
{
    for (auto const& [name, value] : named_back_ends) {
        if (value == back_end)
            return name;
    }
    return "unknown";
}

zo::Result<BackEndChoice> choose_back_end(Session const& session)
{
    if (!session.asked.empty() && session.asked != pick_from_session) {
        for (auto const& [name, back_end] : named_back_ends) {
            if (session.asked == name)
                return BackEndChoice { back_end, fmt::format("{}={}", platform_variable, name) };
        }
        std::string values;
        for (auto const& [name, back_end] : named_back_ends)
            values += fmt::format("\"{}\", ", name);
        return zo::make_error(fmt::format("Unknown platform back end \"{}\" in {}; the back ends are {}and \"{}\" or nothing to pick from the session",
            session.asked, platform_variable, values, pick_from_session));
    }
    std::string reason;
    add_reason(reason, "XDG_SESSION_TYPE", session.session_type);
    if (session.session_type == "wayland" || !session.wayland_display.empty()) {
        add_reason(reason, "WAYLAND_DISPLAY", session.wayland_display);
        if (session.mutter_display_config)
            return BackEndChoice { BackEnd::Gnome, reason + ", Mutter's DisplayConfig on the session bus" };
        if (session.kwin_output_devices)
            return BackEndChoice { BackEnd::Kde, reason + ", KWin's output devices offered" };
        return BackEndChoice { BackEnd::Wayland, reason + ", neither Mutter nor KWin" };
    }
    if (!session.display.empty()) {
        add_reason(reason, "DISPLAY", session.display);
        return BackEndChoice { BackEnd::X11, reason };
    }
    return zo::make_error(fmt::format("No desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set; set {}=sim to run the hub on the "
                                      "simulated machine",
        platform_variable));
}

zo::Result<Platform> create_platform(zo::runtime::Executor& ui, zo::runtime::BackgroundRuntime& background)
{
    auto const session = ZO_TRY(probe_session());
    auto const choice = ZO_TRY(choose_back_end(session));
    auto platform = ZO_TRY(make_back_end(choice.back_end, ui, background));
    zo::log::info(log_target, "Display back end: {} ({})", platform.name, choice.reason);
    return platform;
}

}
