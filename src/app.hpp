#pragma once

// The root of the hub's user interface. On its first render it binds the two settings entries,
// offers the toast manager, AppState, the five services (VuVuzevService, GlassesService,
// DisplayService, AuthService, ShortcutService, made in that order) and what the pages reach of the
// running hub, and installs the tray; then, on every render, it lays out the page frame: the page
// icon and the two style sheets, the toast area, and the page area with the router at "/".
//
// UI thread only.

#include "hooks/use_persisted.hpp"

#include <autostart/start_at_login.hpp>
#include <diagnostics/diagnostics.hpp>
#include <platform/platform.hpp>
#include <updates/update_config.hpp>

#include <ar_drivers/devices_file.hpp>

#include <runtime/background.hpp>
#include <storage/settings_store.hpp>
#include <ui/element.hpp>
#include <zo/result.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelo_orbyx {

namespace tray {
class TrayWindow;
}

// What a later start's command line may ask of the running root. The root fills it on its first
// render; start-up calls it on the UI thread. Empty until then.
struct RemoteActions {
    // Sends the pointer into the AR space the way Control+E does.
    std::function<zo::Result<void>()> enter_ar;
    // The hub's state as one JSON object: the glasses plugged in, the chosen desktop, the renderer's
    // state and the virtual desktops.
    std::function<std::string()> status;
};

// What start-up hands the root; made once and kept for the whole run.
struct AppEnvironment {
    zo::storage::SettingsStore settings;
    // The entries the root binds: `settings` with the queue that writes its files on the background
    // runtime. Start-up makes them so that at exit, before it stops that runtime, it can queue what
    // they hold unsaved and wait for the queue. Without them the root makes entries with a queue of
    // its own, whose saves nothing waits for at exit.
    std::optional<hooks::SettingsEntries> settings_entries;
    platform::Platform platform;
    // Sockets, the renderer supervisor, the USB watcher and the settings saves run here.
    zo::runtime::BackgroundRuntime* background { nullptr };
    std::shared_ptr<const updates::UpdateConfig> update_config;
    // The glasses table with what devices.json added, and why the file was ignored when it was.
    ar_drivers::DevicesFile devices_file {};
    // The renderer executable: in the hub, the bundle's ZELO_AR_SPACE asset.
    std::string renderer_path;
    // The tray icon's image file.
    std::string tray_icon_path;
    // The window that a click on the tray icon moves; without one a click moves nothing.
    std::shared_ptr<tray::TrayWindow> tray_window;
    // Filled by the root for the requests of later starts; none when nothing asks.
    std::shared_ptr<RemoteActions> remote_actions;
    // The hub's entry in the user's autostart folder, for the information page's "Start at login";
    // none when there is no folder for it.
    std::shared_ptr<const autostart::StartAtLogin> start_at_login;
    // WebKitGTK's and GTK's versions for the diagnostics archive: start-up asks them, since nothing
    // below it links the window's libraries.
    std::vector<diagnostics::LibraryVersion> window_libraries {};
    // Runs start-up work that nobody waits for (the tray icon) once the window's page has first been
    // painted, on the UI thread; without it the work runs at once.
    std::function<void(std::function<void()>)> after_first_paint {};
};

struct AppProps {
    std::shared_ptr<const AppEnvironment> environment;

    friend bool operator==(const AppProps&, const AppProps&) = default;
};

zo::ui::Element App(const AppProps&);

}
