#include <platform/sim/script.hpp>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <fstream>
#include <array>
#include <initializer_list>
#include <span>
#include <limits>
#include <sstream>

namespace zelo_orbyx::platform::sim {

namespace {

using json = nlohmann::json;

// Thrown inside the interpreter only; every entry point turns it into an error value.
struct ScriptError {
    std::string message;
};

[[noreturn]] void fail(std::string message) { throw ScriptError { std::move(message) }; }

void check_keys(json const& object, std::span<std::string_view const> allowed, std::string_view what)
{
    if (!object.is_object())
        fail(fmt::format("{} must be a JSON object", what));
    for (auto const& [key, value] : object.items()) {
        bool known = false;
        for (auto name : allowed)
            known = known || key == name;
        if (!known)
            fail(fmt::format("{} has an unknown key \"{}\"", what, key));
    }
}

json const* member(json const& object, std::string_view key)
{
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

json const& required(json const& object, std::string_view key)
{
    auto const* value = member(object, key);
    if (!value)
        fail(fmt::format("\"{}\" is missing", key));
    return *value;
}

template<typename T>
T integer_value(json const& value, std::string_view key)
{
    if (value.is_number_unsigned()) {
        auto const number = value.get<uint64_t>();
        if (number <= static_cast<uint64_t>(std::numeric_limits<T>::max()))
            return static_cast<T>(number);
    } else if (value.is_number_integer()) {
        auto const number = value.get<int64_t>();
        if (std::is_signed_v<T> && number >= static_cast<int64_t>(std::numeric_limits<T>::min())
            && number <= static_cast<int64_t>(std::numeric_limits<T>::max()))
            return static_cast<T>(number);
    } else {
        fail(fmt::format("\"{}\" must be a whole number", key));
    }
    fail(fmt::format("\"{}\" is out of range", key));
}

template<typename T>
T integer(json const& object, std::string_view key)
{
    return integer_value<T>(required(object, key), key);
}

template<typename T>
T integer_or(json const& object, std::string_view key, T fallback)
{
    auto const* value = member(object, key);
    return value ? integer_value<T>(*value, key) : fallback;
}

double number_value(json const& value, std::string_view key)
{
    if (!value.is_number())
        fail(fmt::format("\"{}\" must be a number", key));
    auto const number = value.get<double>();
    if (!std::isfinite(number))
        fail(fmt::format("\"{}\" must be finite", key));
    return number;
}

double number(json const& object, std::string_view key) { return number_value(required(object, key), key); }

double number_or(json const& object, std::string_view key, double fallback)
{
    auto const* value = member(object, key);
    return value ? number_value(*value, key) : fallback;
}

bool boolean_or(json const& object, std::string_view key, bool fallback)
{
    auto const* value = member(object, key);
    if (!value)
        return fallback;
    if (!value->is_boolean())
        fail(fmt::format("\"{}\" must be true or false", key));
    return value->get<bool>();
}

std::string text_value(json const& value, std::string_view key)
{
    if (!value.is_string())
        fail(fmt::format("\"{}\" must be a string", key));
    return value.get<std::string>();
}

std::string text(json const& object, std::string_view key) { return text_value(required(object, key), key); }

// A string, or nothing for null or a missing key.
std::optional<std::string> optional_text(json const& object, std::string_view key)
{
    auto const* value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    return text_value(*value, key);
}

void check(zo::Result<void> const& result)
{
    if (!result)
        fail(result.error().message);
}

void check_keys(json const& object, std::initializer_list<std::string_view> allowed, std::string_view what)
{
    check_keys(object, std::span<std::string_view const>(allowed.begin(), allowed.size()), what);
}

// ---- Records

constexpr std::array<std::string_view, 13> display_keys
    = { "id", "x", "y", "width", "height", "scale_factor", "name", "screen", "refresh_rate", "rotation", "model_number", "main", "uuid" };

DisplayFacts display_from(json const& object)
{
    DisplayFacts facts;
    facts.id = integer<uint32_t>(object, "id");
    facts.origin_x = number_or(object, "x", 0);
    facts.origin_y = number_or(object, "y", 0);
    facts.points_wide = integer<uint32_t>(object, "width");
    facts.points_high = integer<uint32_t>(object, "height");
    if (boolean_or(object, "screen", true)) {
        facts.screen = DisplayFacts::Screen {
            .scale_factor = number_or(object, "scale_factor", 1.0),
            .localized_name = optional_text(object, "name").value_or(fmt::format("Sim Display {}", facts.id)),
        };
    }
    facts.refresh_rate = static_cast<float>(number_or(object, "refresh_rate", 60));
    facts.rotation = static_cast<float>(number_or(object, "rotation", 0));
    facts.model_number = integer_or<uint32_t>(object, "model_number", 0);
    facts.is_main = boolean_or(object, "main", false);
    facts.uuid = optional_text(object, "uuid").value_or("");
    return facts;
}

json display_json(DisplayFacts const& facts)
{
    return json {
        { "id", facts.id },
        { "x", facts.origin_x },
        { "y", facts.origin_y },
        { "width", facts.points_wide },
        { "height", facts.points_high },
        { "screen", facts.screen.has_value() },
        { "scale_factor", facts.screen ? json(facts.screen->scale_factor) : json(nullptr) },
        { "name", facts.screen ? json(facts.screen->localized_name) : json(nullptr) },
        { "refresh_rate", facts.refresh_rate },
        { "rotation", facts.rotation },
        { "model_number", facts.model_number },
        { "main", facts.is_main },
        { "uuid", facts.uuid },
    };
}

constexpr std::array<std::string_view, 4> usb_keys = { "registry_id", "vendor_id", "product_id", "product" };

models::UsbDeviceInfo usb_from(json const& object)
{
    return models::UsbDeviceInfo {
        .registry_id = integer<uint64_t>(object, "registry_id"),
        .vendor_id = integer<uint16_t>(object, "vendor_id"),
        .product_id = integer<uint16_t>(object, "product_id"),
        .product_string = optional_text(object, "product"),
    };
}

json usb_json(models::UsbDeviceInfo const& device)
{
    return json {
        { "registry_id", device.registry_id },
        { "vendor_id", device.vendor_id },
        { "product_id", device.product_id },
        { "product", device.product_string ? json(*device.product_string) : json(nullptr) },
    };
}

Permission permission_from(std::string const& name)
{
    if (name == "screen_recording")
        return Permission::ScreenRecording;
    if (name == "accessibility")
        return Permission::Accessibility;
    fail(fmt::format("unknown permission \"{}\" (screen_recording, accessibility)", name));
}

PermissionAnswer answer_from(std::string const& name)
{
    if (name == "granted")
        return PermissionAnswer::Granted;
    if (name == "refused")
        return PermissionAnswer::Refused;
    if (name == "granted_after_prompt")
        return PermissionAnswer::GrantedAfterPrompt;
    fail(fmt::format("unknown permission answer \"{}\" (granted, refused, granted_after_prompt)", name));
}

// ---- Failures

void set_failure(SimMachine& machine, std::string const& what, json const& object)
{
    auto const on = boolean_or(object, "on", true);
    auto ops = machine.virtual_display_ops();
    if (what == "usb_list")
        machine.set_usb_list_failure(optional_text(object, "message"));
    else if (what == "usb_watch")
        machine.set_usb_watch_failure(optional_text(object, "message"));
    else if (what == "open_url")
        machine.set_open_url_failure(optional_text(object, "message"));
    else if (what == "display_is_null")
        ops->set_display_is_null(on);
    else if (what == "settings_not_applied")
        ops->set_settings_refused(on);
    else if (what == "mode_refused")
        ops->set_mode_refused(on);
    else if (what == "missing_class")
        ops->set_class_missing(text(object, "class"), on);
    else if (what == "run_loop_source")
        machine.event_tap()->set_source_refused(on);
    else if (what == "compositor_silent")
        machine.set_compositor_answering(!on);
    else
        fail(fmt::format("unknown failure \"{}\"", what));
}

void apply_failures(SimMachine& machine, json const& failures)
{
    check_keys(failures,
        { "usb_list", "usb_watch", "open_url", "display_is_null", "settings_not_applied", "mode_refused", "missing_classes", "run_loop_source",
            "compositor_silent" },
        "\"failures\"");
    for (auto const& [key, value] : failures.items()) {
        if (key == "missing_classes") {
            if (!value.is_array())
                fail("\"missing_classes\" must be a list of class names");
            for (auto const& name : value)
                machine.virtual_display_ops()->set_class_missing(text_value(name, "missing_classes"), true);
        } else if (key == "usb_list" || key == "usb_watch" || key == "open_url") {
            set_failure(machine, key, json { { "message", value } });
        } else {
            set_failure(machine, key, json { { "on", value } });
        }
    }
}

// ---- The world

void apply_world_object(SimMachine& machine, json const& world)
{
    check_keys(world, { "displays", "usb_devices", "permissions", "virtual_display_delay_ms", "failures", "dialog_answers" }, "the world");
    if (auto const* displays = member(world, "displays")) {
        if (!displays->is_array())
            fail("\"displays\" must be a list");
        for (auto const& present : machine.physical_displays())
            check(machine.remove_display(present.id));
        for (auto const& display : *displays) {
            check_keys(display, display_keys, "a display");
            check(machine.add_display(display_from(display)));
        }
    }
    if (auto const* devices = member(world, "usb_devices")) {
        if (!devices->is_array())
            fail("\"usb_devices\" must be a list");
        for (auto const& device : *devices) {
            check_keys(device, usb_keys, "a USB device");
            check(machine.plug_usb(usb_from(device)));
        }
    }
    if (auto const* permissions = member(world, "permissions")) {
        check_keys(*permissions, { "screen_recording", "accessibility" }, "\"permissions\"");
        for (auto const& [name, answer] : permissions->items())
            machine.set_permission(permission_from(name), answer_from(text_value(answer, name)));
    }
    if (member(world, "virtual_display_delay_ms"))
        machine.set_virtual_display_delay(std::chrono::milliseconds(integer<uint32_t>(world, "virtual_display_delay_ms")));
    if (auto const* failures = member(world, "failures"))
        apply_failures(machine, *failures);
    if (auto const* answers = member(world, "dialog_answers")) {
        if (!answers->is_array())
            fail("\"dialog_answers\" must be a list");
        for (auto const& answer : *answers)
            machine.answer_dialog(answer.is_null() ? DialogAnswer {} : DialogAnswer { text_value(answer, "dialog_answers") });
    }
}

// ---- Commands

json state_json(SimMachine& machine)
{
    json displays = json::array();
    for (auto const& facts : machine.physical_displays())
        displays.push_back(display_json(facts));
    json virtual_displays = json::array();
    for (auto const& record : machine.virtual_displays()) {
        auto entry = display_json(record.facts);
        entry["listed"] = record.listed;
        virtual_displays.push_back(std::move(entry));
    }
    json usb = json::array();
    for (auto const& device : machine.usb_devices())
        usb.push_back(usb_json(device));
    json hot_keys = json::array();
    for (auto key : machine.registered_hot_keys())
        hot_keys.push_back(to_string(key));
    json dialogs = json::array();
    for (auto const& dialog : machine.dialogs_shown())
        dialogs.push_back(json { { "title", dialog.title }, { "text", dialog.text }, { "buttons", dialog.buttons } });
    size_t live_taps = 0;
    for (auto const& tap : machine.event_tap()->taps())
        live_taps += tap.released ? 0 : 1;
    auto const icon = machine.tray_icon();
    auto permission = [&](Permission which) {
        return json { { "granted", machine.permission_granted(which) }, { "prompts", machine.prompts_shown(which) } };
    };
    return json {
        { "displays", std::move(displays) },
        { "virtual_displays", std::move(virtual_displays) },
        { "usb_devices", std::move(usb) },
        { "usb_watches", machine.usb_watch_count() },
        { "compositor_answering", machine.compositor_answering() },
        { "permissions",
            { { "screen_recording", permission(Permission::ScreenRecording) }, { "accessibility", permission(Permission::Accessibility) } } },
        { "hot_keys", std::move(hot_keys) },
        { "event_taps", live_taps },
        { "events_delivered", machine.event_tap()->delivered().size() },
        { "tray_icon", icon ? json { { "width", icon->width }, { "height", icon->height } } : json(nullptr) },
        { "dialogs_shown", std::move(dialogs) },
        { "open_dialogs", machine.open_dialogs() },
        { "opened_urls", machine.opened_urls() },
        { "display_settings_opened", machine.display_settings_opened() },
    };
}

TrayEventKind tray_kind_from(std::string const& name)
{
    if (name == "click")
        return TrayEventKind::Click;
    if (name == "double_click")
        return TrayEventKind::DoubleClick;
    if (name == "enter")
        return TrayEventKind::Enter;
    if (name == "move")
        return TrayEventKind::Move;
    if (name == "leave")
        return TrayEventKind::Leave;
    fail(fmt::format("unknown tray event \"{}\" (click, double_click, enter, move, leave)", name));
}

MouseButton mouse_button_from(std::string const& name)
{
    if (name == "left")
        return MouseButton::Left;
    if (name == "right")
        return MouseButton::Right;
    if (name == "middle")
        return MouseButton::Middle;
    fail(fmt::format("unknown mouse button \"{}\" (left, right, middle)", name));
}

json run_command(SimMachine& machine, json const& command)
{
    if (!command.is_object())
        fail("a command must be a JSON object");
    auto const name = text(command, "cmd");
    json reply = { { "ok", true } };

    if (name == "state") {
        check_keys(command, { "cmd" }, "state");
        reply["state"] = state_json(machine);
    } else if (name == "add_display") {
        for (auto const& [key, value] : command.items()) {
            if (key != "cmd" && std::find(display_keys.begin(), display_keys.end(), key) == display_keys.end())
                fail(fmt::format("add_display has an unknown key \"{}\"", key));
        }
        check(machine.add_display(display_from(command)));
    } else if (name == "move_display") {
        check_keys(command, { "cmd", "id", "x", "y" }, "move_display");
        check(machine.move_display(integer<uint32_t>(command, "id"), number(command, "x"), number(command, "y")));
    } else if (name == "remove_display") {
        check_keys(command, { "cmd", "id" }, "remove_display");
        check(machine.remove_display(integer<uint32_t>(command, "id")));
    } else if (name == "set_virtual_display_delay") {
        check_keys(command, { "cmd", "ms" }, "set_virtual_display_delay");
        machine.set_virtual_display_delay(std::chrono::milliseconds(integer<uint32_t>(command, "ms")));
    } else if (name == "plug_usb") {
        check_keys(command, { "cmd", "registry_id", "vendor_id", "product_id", "product" }, "plug_usb");
        auto device = usb_from(command);
        // When the device arrived, on the clock other processes read too, so that a benchmark can time
        // what follows from the arrival rather than from its own command.
        timespec arrived {};
        ::clock_gettime(CLOCK_MONOTONIC, &arrived);
        check(machine.plug_usb(std::move(device)));
        reply["arrived_ns"] = static_cast<int64_t>(arrived.tv_sec) * 1000000000 + arrived.tv_nsec;
    } else if (name == "unplug_usb") {
        check_keys(command, { "cmd", "registry_id" }, "unplug_usb");
        check(machine.unplug_usb(integer<uint64_t>(command, "registry_id")));
    } else if (name == "end_usb_watch") {
        check_keys(command, { "cmd" }, "end_usb_watch");
        machine.end_usb_watches();
    } else if (name == "set_permission") {
        check_keys(command, { "cmd", "permission", "answer" }, "set_permission");
        machine.set_permission(permission_from(text(command, "permission")), answer_from(text(command, "answer")));
    } else if (name == "click_middle") {
        check_keys(command, { "cmd" }, "click_middle");
        machine.click_middle();
    } else if (name == "click_button") {
        check_keys(command, { "cmd", "button" }, "click_button");
        machine.click_button(integer<int64_t>(command, "button"));
    } else if (name == "press_hot_key") {
        check_keys(command, { "cmd", "key", "state" }, "press_hot_key");
        auto const key_text = text(command, "key");
        auto const key = parse_hot_key(key_text);
        if (!key)
            fail(fmt::format("\"{}\" is not a key combination such as Control+E", key_text));
        auto const state = optional_text(command, "state");
        if (state && *state != "pressed" && *state != "released")
            fail(fmt::format("unknown key state \"{}\" (pressed, released)", *state));
        // Without a state the key goes down and up, as one stroke does.
        size_t reached = 0;
        if (!state || *state == "pressed")
            reached = machine.press_hot_key(*key, HotKeyState::Pressed);
        if (!state || *state == "released")
            reached = machine.press_hot_key(*key, HotKeyState::Released);
        reply["reached"] = reached;
    } else if (name == "click_tray") {
        check_keys(command, { "cmd", "x", "y", "kind", "button", "state" }, "click_tray");
        TrayEvent event;
        event.kind = tray_kind_from(optional_text(command, "kind").value_or("click"));
        event.x = number(command, "x");
        event.y = number(command, "y");
        event.button = mouse_button_from(optional_text(command, "button").value_or("left"));
        auto const state = optional_text(command, "state").value_or("up");
        if (state != "up" && state != "down")
            fail(fmt::format("unknown button state \"{}\" (up, down)", state));
        event.button_state = state == "up" ? ButtonState::Up : ButtonState::Down;
        check(machine.click_tray(event));
    } else if (name == "answer_dialog") {
        check_keys(command, { "cmd", "button" }, "answer_dialog");
        reply["closed"] = machine.answer_dialog(optional_text(command, "button"));
    } else if (name == "opened_urls") {
        check_keys(command, { "cmd" }, "opened_urls");
        reply["urls"] = machine.opened_urls();
    } else if (name == "set_failure") {
        check_keys(command, { "cmd", "what", "message", "on", "class" }, "set_failure");
        set_failure(machine, text(command, "what"), command);
    } else {
        fail(fmt::format("unknown command \"{}\"", name));
    }
    return reply;
}

std::string dump(json const& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Discarded for a text that is not JSON. The parser takes a NUL byte for the end of the text and
// would read only what comes before it; JSON has no NUL byte outside an escape.
json parse_text(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return json(json::value_t::discarded);
    return json::parse(text.begin(), text.end(), nullptr, false);
}

}

zo::Result<void> apply_world(SimMachine& machine, std::string_view json_text)
{
    auto const world = parse_text(json_text);
    if (world.is_discarded())
        return zo::make_error("sim: the world is not valid JSON");
    try {
        apply_world_object(machine, world);
    } catch (ScriptError const& error) {
        return zo::make_error(fmt::format("sim: world: {}", error.message));
    } catch (std::exception const& error) {
        return zo::make_error(fmt::format("sim: world: {}", error.what()));
    }
    return {};
}

zo::Result<void> load_world_file(SimMachine& machine, std::filesystem::path const& path)
{
    constexpr std::uintmax_t limit = 1 << 20;
    std::error_code error;
    auto const size = std::filesystem::file_size(path, error);
    if (error)
        return zo::make_error(fmt::format("sim: cannot read the world file {}: {}", path.string(), error.message()));
    if (size > limit)
        return zo::make_error(fmt::format("sim: the world file {} is larger than 1 MiB", path.string()));
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    if (!file)
        return zo::make_error(fmt::format("sim: cannot read the world file {}", path.string()));
    auto applied = apply_world(machine, text.str());
    if (!applied)
        return zo::make_error(fmt::format("{} (in {})", applied.error().message, path.string()));
    return {};
}

std::string run_command_line(SimMachine& machine, std::string_view line)
{
    auto const command = parse_text(line);
    if (command.is_discarded())
        return dump(json { { "ok", false }, { "error", "not a JSON value" } });
    try {
        return dump(run_command(machine, command));
    } catch (ScriptError const& error) {
        return dump(json { { "ok", false }, { "error", error.message } });
    } catch (std::exception const& error) {
        return dump(json { { "ok", false }, { "error", error.what() } });
    }
}

}
