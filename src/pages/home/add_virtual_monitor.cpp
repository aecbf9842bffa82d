#include "pages/home/add_virtual_monitor.hpp"

#include "components/button.hpp"
#include "components/card.hpp"
#include "components/input.hpp"
#include "components/label.hpp"
#include "components/select.hpp"
#include "components/switch.hpp"
#include "hooks/toasts.hpp"
#include "hooks/use_arc_context.hpp"
#include "pages/home/monitor_component.hpp"
#include "pages/hub_context.hpp"

#include <services/app_state.hpp>
#include <services/ar_space_service.hpp>
#include <services/display_service.hpp>
#include <displays/monitor_utils.hpp>

#include <runtime/task.hpp>
#include <ui/hooks.hpp>
#include <ui/toast.hpp>
#include <virtual_display/virtual_display_config.hpp>
#include <zo/log.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace zelo_orbyx::pages::home {

using namespace zo::ui;
using namespace components;
using common_zox::RenderingWindow;
using virtual_display::VirtualDisplayConfig;
using zo::runtime::Shared;
using zo::runtime::Task;

namespace {

constexpr std::string_view log_target = "zelo_orbyx::pages::home::add_virtual_monitor";

Task add_desktop(VirtualDisplayConfig config, HubContext hub, services::AppState state, ToastManager toasts, Shared<services::DisplayService> display,
    Shared<services::VuVuzevService> vuvuzev)
{
    auto const added = co_await services::DisplayService::add_virtual_display(display, config, *hub.background);
    if (!added) {
        toasts.popup(hooks::error_toast("Failed to add desktop, please try again", added.error().message));
        zo::log::info(log_target, "Error adding virtual display: {}", added.error().message);
        co_return;
    }
    uint32_t const id = *added;
    // The form may be gone already (cancelled while the display was on its way); the task runs in
    // the root's scope so the display is finished all the same.
    state.show_add_desktop.set(false);
    state.remember_virtual_desktop(config, id);
    state.load_monitors(*hub.platform.displays, id);
    auto const& monitors = state.monitors.peek();
    auto const found = std::find_if(monitors.begin(), monitors.end(), [&](RenderingWindow const& window) { return window.id == id; });
    if (found == monitors.end())
        co_return;
    zo::log::info(log_target, "VirtualMonitorAdded: {}", *found);
    // The renderer may not be connected; a new desktop is then shown once it is, with the others.
    if (found->properties.enabled)
        vuvuzev.write()->send_event_spawn(common_zox::ServerMessage::Activate(*found), services::IfUnsent::stay_quiet());
}

std::string whole_number_range(std::string_view field, uint32_t most) { return fmt::format("{} must be a whole number from 1 to {}.", field, most); }

// What the form refuses, one sentence per field, each naming the field as its label does and what
// it takes. Nothing when the desktop can be asked for.
std::vector<std::string> form_problems(std::optional<uint32_t> width, std::optional<uint32_t> height, std::optional<uint32_t> rate, std::optional<uint32_t> ppi,
    std::string const& name)
{
    auto const within = [](std::optional<uint32_t> value, uint32_t most) { return value && *value >= 1 && *value <= most; };
    std::vector<std::string> problems;
    if (!virtual_display::name_fits(name))
        problems.push_back(fmt::format("Desktop Name must be 1 to {} characters, with no control characters.", virtual_display::max_name_characters));
    if (!within(width, virtual_display::max_display_side))
        problems.push_back(whole_number_range("Width (px)", virtual_display::max_display_side));
    if (!within(height, virtual_display::max_display_side))
        problems.push_back(whole_number_range("Height (px)", virtual_display::max_display_side));
    if (!within(rate, virtual_display::max_refresh_rate))
        problems.push_back(whole_number_range("Refresh Rate (Hz)", virtual_display::max_refresh_rate));
    if (!within(ppi, virtual_display::max_ppi))
        problems.push_back(whole_number_range("PPI (Pixels Per Inch)", virtual_display::max_ppi));
    return problems;
}

// Announced as it appears, so that a refused "Add Desktop" is never silent.
Element problem_list(std::vector<std::string> const& problems)
{
    std::vector<Element> lines;
    for (auto const& problem : problems)
        lines.push_back(h("p", {}, { problem }));
    return h("div", { attr("role", "alert"), cls("space-y-1 rounded border border-red-400/60 bg-red-950/40 p-3 text-sm text-red-200") }, std::move(lines));
}

// `for_id` names the input the label belongs to; a select names itself.
Element field(std::string label, Element control, std::optional<std::string> for_id = std::nullopt)
{
    return h("div", { cls("space-y-2") },
        { component(Label, { .class_ = "text-violet-200", .html_for = std::move(for_id), .children = text(std::move(label)) }), std::move(control) });
}

}

std::optional<uint32_t> parse_form_number(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

Element AddVirtualMonitor(const NoProps&)
{
    auto const hub = use_context<HubContext>();
    auto state = use_context<services::AppState>();
    auto toasts = use_context<ToastManager>();
    auto display = hooks::use_arc_context<services::DisplayService>();
    auto vuvuzev = hooks::use_arc_context<services::VuVuzevService>();

    auto name = use_hook([&] { return Signal<std::string>("ZeloDesktop " + std::to_string(displays::list_monitors(*hub.platform.displays).size() + 1)); });
    auto width = use_signal(std::string("1920"));
    auto height = use_signal(std::string("1080"));
    auto refresh_rate = use_signal(std::string("60"));
    auto ppi = use_signal(std::string("110"));
    auto hi_dpi = use_signal(false);
    auto problems = use_signal(std::vector<std::string> {});

    // Handlers keep their identity across renders: every keystroke renders the form again, and an
    // event that names a handler of the previous rendering must still reach it.
    auto on_name = use_callback<const Event&>([name](const Event& event) { name.set(event.value); });
    auto on_width = use_callback<const Event&>([width](const Event& event) { width.set(event.value); });
    auto on_height = use_callback<const Event&>([height](const Event& event) { height.set(event.value); });
    auto on_ppi = use_callback<const Event&>([ppi](const Event& event) { ppi.set(event.value); });
    auto on_refresh_rate = use_callback<std::string>([refresh_rate](std::string chosen) { refresh_rate.set(std::move(chosen)); });
    auto on_hi_dpi = use_callback<const Event&>([hi_dpi](const Event&) { hi_dpi.set(!hi_dpi.peek()); });
    auto on_cancel = use_callback<const Event&>([state](const Event&) { state.show_add_desktop.set(false); });
    auto on_submit = use_callback<const Event&>([=](const Event&) {
        auto const w = parse_form_number(width.peek());
        auto const ht = parse_form_number(height.peek());
        auto const rate = parse_form_number(refresh_rate.peek());
        auto const p = parse_form_number(ppi.peek());
        auto found = form_problems(w, ht, rate, p, name.peek());
        if (!found.empty()) {
            zo::log::error(log_target, "Invalid input for virtual monitor");
            problems.set(std::move(found));
            return;
        }
        if (!problems.peek().empty())
            problems.set({});
        VirtualDisplayConfig config { .width = *w, .height = *ht, .ppi = *p, .hi_dpi = hi_dpi.peek(), .refresh_rate = *rate, .name = name.peek() };
        // The sentences above follow these limits; should they ever part, the desktop is still refused.
        if (!virtual_display::within_limits(config)) {
            zo::log::error(log_target, "Invalid input for virtual monitor");
            problems.set({ "This desktop is beyond what a display can be." });
            return;
        }
        zo::log::info(log_target, "Adding virtual monitor: {}", virtual_display::debug_string(config));
        if (auto const why = hub.platform.virtual_displays->unavailable()) {
            zo::log::error(log_target, "{}", why->message);
            toasts.popup(hooks::error_toast(why->message));
            return;
        }
        // An add that was started finishes even when the form closes first: a display made but never
        // marked virtual would have no remove button.
        hub.root_tasks.spawn(add_desktop(std::move(config), hub, state, toasts, display, vuvuzev));
    });

    auto rows = fragment({
        field("Desktop Name",
            component(Input, { .value = name(), .placeholder = "e.g., Coding Desktop", .input_type = "text", .oninput = on_name, .id = "desktop-name" }),
            "desktop-name"),
        h("div", { cls("grid grid-cols-2 gap-4") },
            {
                field("Width (px)",
                    component(Input, { .value = width(), .placeholder = "e.g., 1920", .input_type = "number", .oninput = on_width, .id = "desktop-width" }),
                    "desktop-width"),
                field("Height (px)",
                    component(Input, { .value = height(), .placeholder = "e.g., 1080", .input_type = "number", .oninput = on_height, .id = "desktop-height" }),
                    "desktop-height"),
                field("Refresh Rate (Hz)",
                    component(Select, { .value = refresh_rate(), .onchange = on_refresh_rate, .options = fps_texts(), .label = "Refresh rate" })),
            }),
        h("div", { cls("grid grid-cols-2 gap-4 items-center") },
            {
                field("PPI (Pixels Per Inch)",
                    component(Input, { .value = ppi(), .placeholder = "e.g., 110", .input_type = "number", .oninput = on_ppi, .id = "desktop-ppi" }),
                    "desktop-ppi"),
                h("div", { cls("flex items-center space-x-2 pt-6") },
                    {
                        component(Switch, { .checked = hi_dpi(), .onclick = on_hi_dpi, .label = "HiDPI Mode" }),
                        component(Label, { .class_ = "text-violet-200", .children = text("HiDPI Mode") }),
                    }),
            }),
        problems().empty() ? Element {} : problem_list(problems()),
        h("div", { cls("flex justify-end gap-2 pt-4") },
            {
                component(Button, { .class_ = "bg-gray-600 hover:bg-gray-500", .children = text("Cancel"), .onclick = on_cancel }),
                component(Button, { .class_ = "bg-violet-600 hover:bg-violet-500", .children = text("Add Desktop"), .onclick = on_submit }),
            }),
    });

    return component(Card,
        {
            .class_ = "border-violet-500 bg-violet-800/30",
            .children = fragment({
                component(CardHeader, { .class_ = "pb-2", .children = component(CardTitle, { .class_ = "text-violet-200 text-lg", .children = text("Add New Desktop") }) }),
                component(CardContent, { .class_ = "space-y-4", .children = rows }),
            }),
        });
}

}
