#include <platform/gnome/gnome_shortcut.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

namespace zelo_orbyx::platform::gnome {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::linux";
constexpr char const* list_key = "custom-keybindings";
constexpr char const* entry_keys[] = { "name", "command", "binding" };

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, ObjectUnref>;

struct StrvFree {
    void operator()(gchar** strv) const { g_strfreev(strv); }
};

std::string take_string(gchar* text)
{
    std::string copy = text ? text : "";
    g_free(text);
    return copy;
}

std::vector<std::string> read_list(GSettings* list)
{
    std::unique_ptr<gchar*, StrvFree> paths(g_settings_get_strv(list, list_key));
    std::vector<std::string> read;
    for (gchar** path = paths.get(); path && *path; ++path)
        read.emplace_back(*path);
    return read;
}

zo::Result<void> write_list(GSettings* list, std::vector<std::string> const& paths)
{
    std::vector<gchar const*> strv;
    for (auto const& path : paths)
        strv.push_back(path.c_str());
    strv.push_back(nullptr);
    if (!g_settings_set_strv(list, list_key, strv.data()))
        return zo::make_error(fmt::format("linux: GNOME's {} is not writable", list_key));
    return {};
}

// GSettings aborts the program on a path it cannot take, and the list holds whatever other programs
// wrote into it.
bool usable_path(std::string_view path)
{
    return path.size() >= 2 && path.front() == '/' && path.back() == '/' && path.find("//") == std::string_view::npos;
}

struct Accelerator {
    std::set<std::string> modifiers;
    std::string key;
};

std::string lower(std::string_view text)
{
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

// GTK's accelerator syntax as GNOME's settings hold it; GTK itself is not needed for the comparison.
Accelerator parse_accelerator(std::string_view text)
{
    Accelerator parsed;
    while (!text.empty() && text.front() == '<') {
        auto const end = text.find('>');
        if (end == std::string_view::npos)
            break;
        auto modifier = lower(text.substr(1, end - 1));
        if (modifier == "primary" || modifier == "ctrl" || modifier == "ctl")
            modifier = "control";
        else if (modifier == "mod1")
            modifier = "alt";
        else if (modifier == "mod4")
            modifier = "super";
        parsed.modifiers.insert(std::move(modifier));
        text.remove_prefix(end + 1);
    }
    parsed.key = lower(text);
    return parsed;
}

bool plain_word(std::string_view word)
{
    return !word.empty() && std::ranges::all_of(word, [](unsigned char c) {
        return std::isalnum(c) || std::string_view("_-./=:,+@%").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

}

bool names_gnome(std::string_view current_desktop)
{
    while (!current_desktop.empty()) {
        auto const end = current_desktop.find(':');
        if (current_desktop.substr(0, end) == "GNOME")
            return true;
        if (end == std::string_view::npos)
            break;
        current_desktop.remove_prefix(end + 1);
    }
    return false;
}

std::string gnome_accelerator(HotKey key)
{
    std::string text;
    if (key.modifiers & static_cast<uint8_t>(Modifier::Control))
        text += "<Control>";
    if (key.modifiers & static_cast<uint8_t>(Modifier::Shift))
        text += "<Shift>";
    if (key.modifiers & static_cast<uint8_t>(Modifier::Alt))
        text += "<Alt>";
    if (key.modifiers & static_cast<uint8_t>(Modifier::Super))
        text += "<Super>";
    text += static_cast<char>(std::tolower(static_cast<unsigned char>(key.key_code)));
    return text;
}

bool same_accelerator(std::string_view a, std::string_view b)
{
    auto const first = parse_accelerator(a);
    auto const second = parse_accelerator(b);
    return !first.key.empty() && first.key == second.key && first.modifiers == second.modifiers;
}

std::string shell_command(std::vector<std::string> const& words)
{
    std::string line;
    for (auto const& word : words) {
        if (!line.empty())
            line += ' ';
        if (plain_word(word)) {
            line += word;
        } else {
            gchar* quoted = g_shell_quote(word.c_str());
            line += take_string(quoted);
        }
    }
    return line;
}

zo::Result<std::shared_ptr<GnomeShortcut>> GnomeShortcut::create(GSettingsBackend* backend)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* list = source ? g_settings_schema_source_lookup(source, media_keys_schema, TRUE) : nullptr;
    GSettingsSchema* entry = source ? g_settings_schema_source_lookup(source, custom_keybinding_schema, TRUE) : nullptr;
    bool const complete = list && entry && g_settings_schema_has_key(list, list_key)
        && std::ranges::all_of(entry_keys, [&](char const* key) { return g_settings_schema_has_key(entry, key); });
    if (!complete) {
        if (list)
            g_settings_schema_unref(list);
        if (entry)
            g_settings_schema_unref(entry);
        return zo::make_error(fmt::format("linux: GNOME's keyboard shortcut settings ({}) are not installed", media_keys_schema));
    }
    return std::shared_ptr<GnomeShortcut>(new GnomeShortcut(list, entry, backend ? static_cast<GSettingsBackend*>(g_object_ref(backend)) : nullptr));
}

GnomeShortcut::GnomeShortcut(GSettingsSchema* list, GSettingsSchema* entry, GSettingsBackend* backend)
    : m_list(list)
    , m_entry(entry)
    , m_backend(backend)
{
}

GnomeShortcut::~GnomeShortcut()
{
    g_settings_schema_unref(m_list);
    g_settings_schema_unref(m_entry);
    if (m_backend)
        g_object_unref(m_backend);
}

GSettings* GnomeShortcut::settings(GSettingsSchema* schema, char const* path) const { return g_settings_new_full(schema, m_backend, path); }

zo::Result<DesktopShortcutStatus> GnomeShortcut::status(DesktopShortcutRequest const& request)
{
    Settings list(settings(m_list, nullptr));
    auto const paths = read_list(list.get());
    if (std::ranges::find(paths, hub_keybinding_path) != paths.end()) {
        Settings ours(settings(m_entry, hub_keybinding_path));
        return DesktopShortcutStatus { DesktopShortcutState::Added, take_string(g_settings_get_string(ours.get(), "binding")) };
    }
    auto const wanted = gnome_accelerator(request.key);
    for (auto const& path : paths) {
        if (!usable_path(path))
            continue;
        Settings theirs(settings(m_entry, path.c_str()));
        if (same_accelerator(take_string(g_settings_get_string(theirs.get(), "binding")), wanted))
            return DesktopShortcutStatus { DesktopShortcutState::TakenByUser, take_string(g_settings_get_string(theirs.get(), "name")) };
    }
    return DesktopShortcutStatus {};
}

zo::Result<DesktopShortcutStatus> GnomeShortcut::add(DesktopShortcutRequest const& request)
{
    auto const now = status(request);
    if (!now || now->state != DesktopShortcutState::Absent)
        return now;
    if (request.command.empty())
        return zo::make_error("linux: a GNOME keyboard shortcut needs a command");
    // The entry is complete before the list names it: the daemon follows the list as it changes.
    Settings ours(settings(m_entry, hub_keybinding_path));
    Settings list(settings(m_list, nullptr));
    for (char const* key : entry_keys) {
        if (!g_settings_is_writable(ours.get(), key))
            return zo::make_error(fmt::format("linux: GNOME's keyboard shortcut setting \"{}\" is locked", key));
    }
    if (!g_settings_is_writable(list.get(), list_key))
        return zo::make_error(fmt::format("linux: GNOME's setting \"{}\" is locked", list_key));
    auto const wanted = gnome_accelerator(request.key);
    bool const written = g_settings_set_string(ours.get(), "name", request.name.c_str())
        && g_settings_set_string(ours.get(), "command", shell_command(request.command).c_str())
        && g_settings_set_string(ours.get(), "binding", wanted.c_str());
    if (!written)
        return zo::make_error(fmt::format("linux: GNOME's keyboard shortcut at {} is not writable", hub_keybinding_path));
    auto paths = read_list(list.get());
    paths.emplace_back(hub_keybinding_path);
    ZO_TRY(write_list(list.get(), paths));
    // Waits for the store's verdict: a write it refused is undone by the time this returns.
    g_settings_sync();
    auto const kept = ZO_TRY(status(request));
    if (kept.state != DesktopShortcutState::Added || kept.detail != wanted)
        return zo::make_error("linux: GNOME's settings did not keep the keyboard shortcut: the settings store refused the change");
    zo::log::info(log_target, "Added the GNOME keyboard shortcut {} at {}", wanted, hub_keybinding_path);
    return kept;
}

zo::Result<void> GnomeShortcut::remove()
{
    Settings list(settings(m_list, nullptr));
    auto paths = read_list(list.get());
    bool const listed = std::erase(paths, std::string(hub_keybinding_path)) > 0;
    if (listed) {
        ZO_TRY(write_list(list.get(), paths));
    }
    // Reset even when the list no longer named the entry: what a half-done add left stays nowhere.
    Settings ours(settings(m_entry, hub_keybinding_path));
    for (char const* key : entry_keys)
        g_settings_reset(ours.get(), key);
    g_settings_sync();
    if (listed)
        zo::log::info(log_target, "Removed the GNOME keyboard shortcut at {}", hub_keybinding_path);
    return {};
}

std::shared_ptr<DesktopShortcut> session_desktop_shortcut()
{
    char const* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktop || !names_gnome(desktop))
        return nullptr;
    auto made = GnomeShortcut::create();
    if (!made) {
        zo::log::info(log_target, "No GNOME keyboard shortcut to offer: {}", made.error().message);
        return nullptr;
    }
    return std::move(*made);
}

}
