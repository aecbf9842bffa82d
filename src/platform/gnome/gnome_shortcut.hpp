#pragma once

// GNOME's custom keyboard shortcuts as the hub's DesktopShortcut. GNOME gives programs no global hot
// key under Wayland, but its settings daemon runs the command of every custom keybinding listed in
// org.gnome.settings-daemon.plugins.media-keys' `custom-keybindings`, each a relocatable
// ...media-keys.custom-keybinding (name, command, binding) at its own path. The hub's entry has a path
// of its own, so it is told from the user's entries without guessing from names, and the user can
// still edit or remove it in GNOME's Settings.
//
// Only the custom keybindings are checked for the combination. GNOME's built-in keys (the window
// manager's, the shell's, the media keys) that could hold Control+E are not read: each lives in a
// schema and key of its own, and none holds it by default.
//
// UI thread only: GSettings objects belong to the thread that made them.

#include <platform/platform.hpp>

#include <zo/result.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GSettingsSchema GSettingsSchema;
typedef struct _GSettingsBackend GSettingsBackend;
typedef struct _GSettings GSettings;

namespace zelo_orbyx::platform::gnome {

inline constexpr char const* media_keys_schema = "org.gnome.settings-daemon.plugins.media-keys";
inline constexpr char const* custom_keybinding_schema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
inline constexpr char const* hub_keybinding_path = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/zelo-orbyx-enter-ar/";

// Whether XDG_CURRENT_DESKTOP's colon-separated list names GNOME ("GNOME", "ubuntu:GNOME").
bool names_gnome(std::string_view current_desktop);

// GNOME's accelerator text for the combination: "<Control>e".
std::string gnome_accelerator(HotKey);
// Whether two accelerators name the same combination: modifiers in any order and case, <Primary>
// and <Ctrl> read as <Control>, the key in any case. An empty one names none.
bool same_accelerator(std::string_view, std::string_view);

// The command line the settings daemon splits back into `words` (it parses it as a shell would,
// without running a shell): words quoted only when they need it.
std::string shell_command(std::vector<std::string> const& words);

class GnomeShortcut final : public DesktopShortcut {
public:
    // Fails, as not available here, when the media-keys schemas are not installed. `backend` is the
    // settings store to use (the session's, dconf, when none is given); the shortcut takes a reference.
    [[nodiscard]] static zo::Result<std::shared_ptr<GnomeShortcut>> create(GSettingsBackend* backend = nullptr);
    ~GnomeShortcut() override;
    GnomeShortcut(GnomeShortcut const&) = delete;
    GnomeShortcut& operator=(GnomeShortcut const&) = delete;

    [[nodiscard]] zo::Result<DesktopShortcutStatus> status(DesktopShortcutRequest const&) override;
    // Reports the entry only once the settings store holds it: dconf takes a write at once and may
    // refuse it afterwards (a key locked by the administrator, a read-only database).
    [[nodiscard]] zo::Result<DesktopShortcutStatus> add(DesktopShortcutRequest const&) override;
    [[nodiscard]] zo::Result<void> remove() override;

private:
    GnomeShortcut(GSettingsSchema* list, GSettingsSchema* entry, GSettingsBackend* backend);
    GSettings* settings(GSettingsSchema*, char const* path) const;

    GSettingsSchema* m_list;
    GSettingsSchema* m_entry;
    GSettingsBackend* m_backend;
};

// The desktop shortcut of this session: GNOME's when XDG_CURRENT_DESKTOP names GNOME and its schemas
// are installed, else none (the reason goes to the log).
std::shared_ptr<DesktopShortcut> session_desktop_shortcut();

}
