#include <platform/gnome/mutter_state.hpp>

#include <linux_displays/mutter_ids.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

namespace zelo_orbyx::platform::gnome {

namespace {

MonitorIdentity identity_of(GVariant* tuple)
{
    char const* connector = nullptr;
    char const* vendor = nullptr;
    char const* product = nullptr;
    char const* serial = nullptr;
    g_variant_get(tuple, "(&s&s&s&s)", &connector, &vendor, &product, &serial);
    return { connector, vendor, product, serial };
}

bool boolean_in(GVariant* dictionary, char const* key)
{
    gboolean value = FALSE;
    return g_variant_lookup(dictionary, key, "b", &value) && value;
}

std::string uuid_of(MonitorIdentity const& identity, std::string_view instance)
{
    return zo::linux_displays::mutter_display_uuid(identity.connector, identity.vendor, identity.product, identity.serial, instance);
}

}

MutterMode const* MutterMonitor::current_mode() const
{
    auto found = std::find_if(modes.begin(), modes.end(), [](auto const& mode) { return mode.current; });
    return found == modes.end() ? nullptr : &*found;
}

MutterMonitor const* MutterState::monitor(std::string_view connector) const
{
    auto found = std::find_if(monitors.begin(), monitors.end(), [&](auto const& monitor) { return monitor.identity.connector == connector; });
    return found == monitors.end() ? nullptr : &*found;
}

MutterState parse_current_state(GVariant* reply)
{
    MutterState state;
    GVariantIter* monitors = nullptr;
    GVariantIter* logical_monitors = nullptr;
    GVariant* properties = nullptr;
    g_variant_get(reply, "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})@a{sv})", &state.serial, &monitors, &logical_monitors, &properties);

    GVariant* identity = nullptr;
    GVariantIter* modes = nullptr;
    GVariant* monitor_properties = nullptr;
    while (g_variant_iter_next(monitors, "(@(ssss)a(siiddada{sv})@a{sv})", &identity, &modes, &monitor_properties)) {
        MutterMonitor monitor;
        monitor.identity = identity_of(identity);
        char const* id = nullptr;
        MutterMode mode;
        double preferred_scale = 1;
        GVariant* scales = nullptr;
        GVariant* mode_properties = nullptr;
        while (g_variant_iter_next(modes, "(&siidd@ad@a{sv})", &id, &mode.width, &mode.height, &mode.refresh_rate, &preferred_scale, &scales,
            &mode_properties)) {
            mode.id = id;
            gsize count = 0;
            auto const* values = static_cast<double const*>(g_variant_get_fixed_array(scales, &count, sizeof(double)));
            mode.supported_scales.assign(values, values + count);
            mode.current = boolean_in(mode_properties, "is-current");
            monitor.modes.push_back(mode);
            g_variant_unref(scales);
            g_variant_unref(mode_properties);
        }
        char const* name = nullptr;
        if (g_variant_lookup(monitor_properties, "display-name", "&s", &name))
            monitor.display_name = name;
        state.monitors.push_back(std::move(monitor));
        g_variant_iter_free(modes);
        g_variant_unref(monitor_properties);
        g_variant_unref(identity);
    }
    g_variant_iter_free(monitors);

    MutterLogicalMonitor logical;
    gboolean primary = FALSE;
    GVariant* shown = nullptr;
    GVariant* logical_properties = nullptr;
    while (g_variant_iter_next(
        logical_monitors, "(iidub@a(ssss)@a{sv})", &logical.x, &logical.y, &logical.scale, &logical.transform, &primary, &shown, &logical_properties)) {
        logical.primary = primary;
        logical.monitors.clear();
        GVariantIter iter;
        g_variant_iter_init(&iter, shown);
        while (GVariant* each = g_variant_iter_next_value(&iter)) {
            logical.monitors.push_back(identity_of(each));
            g_variant_unref(each);
        }
        state.logical_monitors.push_back(logical);
        g_variant_unref(shown);
        g_variant_unref(logical_properties);
    }
    g_variant_iter_free(logical_monitors);

    uint32_t layout_mode = 0;
    if (g_variant_lookup(properties, "layout-mode", "u", &layout_mode) && layout_mode == static_cast<uint32_t>(LayoutMode::Physical))
        state.layout_mode = LayoutMode::Physical;
    g_variant_unref(properties);
    return state;
}

bool is_screen_cast_monitor(MonitorIdentity const& identity) { return zo::linux_displays::is_mutter_screen_cast_monitor(identity.vendor, identity.product); }

uint32_t display_id(MonitorIdentity const& identity, std::string_view instance)
{
    return zo::linux_displays::mutter_display_id(identity.connector, identity.vendor, identity.product, identity.serial, instance);
}

uint32_t model_number(std::string_view product)
{
    int base = 10;
    if (product.starts_with("0x") || product.starts_with("0X")) {
        product.remove_prefix(2);
        base = 16;
    }
    uint32_t value = 0;
    auto const [end, error] = std::from_chars(product.data(), product.data() + product.size(), value, base);
    if (product.empty() || error != std::errc {} || end != product.data() + product.size())
        return 0;
    return value;
}

// Mutter's transforms are wl_output's, counter-clockwise like RandR's rotations, which the X11 back
// end reports as they are; a flip does not change the angle.
float rotation_of(uint32_t transform) { return static_cast<float>((transform % 4) * 90); }

namespace {

struct Listed {
    std::string connector;
    DisplayFacts facts;
};

std::vector<Listed> listing(MutterState const& state)
{
    std::vector<Listed> listed;
    std::set<uint32_t> taken;
    for (auto const& logical : state.logical_monitors) {
        if (logical.monitors.empty())
            continue;
        MutterMonitor const* monitor = state.monitor(logical.monitors.front().connector);
        MutterMode const* mode = monitor ? monitor->current_mode() : nullptr;
        if (!mode)
            continue;
        double const scale = std::isfinite(logical.scale) && logical.scale > 0 ? logical.scale : 1.0;
        bool const sideways = logical.transform % 2 == 1;
        DisplayFacts facts;
        facts.id = display_id(monitor->identity, state.instance);
        while (taken.contains(facts.id) || facts.id == 0)
            ++facts.id;
        taken.insert(facts.id);
        double const position_scale = state.layout_mode == LayoutMode::Physical ? scale : 1.0;
        facts.origin_x = logical.x / position_scale;
        facts.origin_y = logical.y / position_scale;
        facts.points_wide = static_cast<uint32_t>(std::lround((sideways ? mode->height : mode->width) / scale));
        facts.points_high = static_cast<uint32_t>(std::lround((sideways ? mode->width : mode->height) / scale));
        std::string name = monitor->display_name;
        if (name.empty())
            name = monitor->identity.vendor.empty() || monitor->identity.product.empty() ? monitor->identity.vendor + monitor->identity.product
                                                                                 : monitor->identity.vendor + " " + monitor->identity.product;
        if (name.empty())
            name = monitor->identity.connector;
        facts.screen = DisplayFacts::Screen { .scale_factor = scale, .localized_name = std::move(name) };
        facts.model_number = model_number(monitor->identity.product);
        facts.uuid = uuid_of(monitor->identity, state.instance);
        facts.rotation = rotation_of(logical.transform);
        facts.refresh_rate = static_cast<float>(mode->refresh_rate);
        facts.is_main = logical.primary;
        listed.push_back({ monitor->identity.connector, std::move(facts) });
    }
    if (!listed.empty() && std::none_of(listed.begin(), listed.end(), [](auto const& each) { return each.facts.is_main; }))
        listed.front().facts.is_main = true;
    return listed;
}

}

std::vector<DisplayFacts> facts_of(MutterState const& state)
{
    std::vector<DisplayFacts> facts;
    for (auto& each : listing(state))
        facts.push_back(std::move(each.facts));
    return facts;
}

std::optional<uint32_t> listed_id(MutterState const& state, std::string_view connector)
{
    for (auto const& each : listing(state)) {
        if (each.connector == connector)
            return each.facts.id;
    }
    return std::nullopt;
}

}
