#pragma once

// GNOME's custom keyboard shortcuts in GSettings, read and written by the tests of the GNOME shortcut
// and of the page that offers it. use_memory_settings() in main keeps every case away from the
// user's own settings.

#include <platform/gnome/gnome_shortcut.hpp>

#include <gtest/gtest.h>

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace zelo_orbyx::platform::gnome::testing {

// A custom shortcut of the user's own, where GNOME's Settings puts the first one.
inline constexpr char const* user_path = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";

// Before anything touches GSettings: its memory back end and the schemas installed with GNOME.
inline void use_memory_settings(char const* schema_dir)
{
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GSETTINGS_SCHEMA_DIR", schema_dir, 1);
}

struct SettingsUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, SettingsUnref>;

inline Settings list_settings() { return Settings(g_settings_new(media_keys_schema)); }
inline Settings entry_settings(char const* path) { return Settings(g_settings_new_with_path(custom_keybinding_schema, path)); }

inline std::vector<std::string> listed()
{
    gchar** paths = g_settings_get_strv(list_settings().get(), "custom-keybindings");
    std::vector<std::string> read;
    for (gchar** path = paths; *path; ++path)
        read.emplace_back(*path);
    g_strfreev(paths);
    return read;
}

inline void set_list(std::vector<char const*> paths)
{
    paths.push_back(nullptr);
    ASSERT_TRUE(g_settings_set_strv(list_settings().get(), "custom-keybindings", paths.data()));
}

inline std::string entry_value(char const* path, char const* key)
{
    gchar* value = g_settings_get_string(entry_settings(path).get(), key);
    std::string copy = value;
    g_free(value);
    return copy;
}

// Whether the entry holds a value of its own, not the schema's default.
inline bool entry_set(char const* path, char const* key)
{
    GVariant* value = g_settings_get_user_value(entry_settings(path).get(), key);
    if (value)
        g_variant_unref(value);
    return value != nullptr;
}

inline void user_entry(char const* path, char const* name, char const* binding, char const* command = "gnome-terminal")
{
    auto entry = entry_settings(path);
    ASSERT_TRUE(g_settings_set_string(entry.get(), "name", name));
    ASSERT_TRUE(g_settings_set_string(entry.get(), "command", command));
    ASSERT_TRUE(g_settings_set_string(entry.get(), "binding", binding));
}

// A settings store that takes every write and keeps none, as dconf does with a write it refuses
// after the fact (a key the administrator locked, a read-only database): reads give the defaults.
struct RefusingBackend {
    GSettingsBackend parent;
};
struct RefusingBackendClass {
    GSettingsBackendClass parent_class;
};
G_DEFINE_TYPE(RefusingBackend, refusing_backend, G_TYPE_SETTINGS_BACKEND)

static void refusing_backend_init(RefusingBackend*) { }
static void refusing_backend_class_init(RefusingBackendClass* type)
{
    auto* backend = G_SETTINGS_BACKEND_CLASS(type);
    backend->read = [](GSettingsBackend*, gchar const*, GVariantType const*, gboolean) -> GVariant* { return nullptr; };
    backend->write = [](GSettingsBackend*, gchar const*, GVariant* value, gpointer) -> gboolean {
        g_variant_unref(g_variant_ref_sink(value));
        return TRUE;
    };
    backend->write_tree = [](GSettingsBackend*, GTree*, gpointer) -> gboolean { return TRUE; };
    backend->reset = [](GSettingsBackend*, gchar const*, gpointer) { };
    backend->get_writable = [](GSettingsBackend*, gchar const*) -> gboolean { return TRUE; };
}

// A new refusing store; the caller holds its one reference.
inline GSettingsBackend* refusing_settings() { return static_cast<GSettingsBackend*>(g_object_new(refusing_backend_get_type(), nullptr)); }

// The memory back end lives as long as the process: each case starts from the defaults.
inline void reset_keybindings()
{
    g_settings_reset(list_settings().get(), "custom-keybindings");
    for (char const* path : { hub_keybinding_path, user_path }) {
        for (char const* key : { "name", "command", "binding" })
            g_settings_reset(entry_settings(path).get(), key);
    }
}

}
