#pragma once

// The diagnostics archive: one tar.gz that a user can hand to support, named
// "zelo_orbyx-diagnostics-<UTC time>.tar.gz", holding one folder of plain text files: the logs, the
// settings decoded as text, the display list, the USB devices, the renderer's state and last output,
// the versions of the hub and its libraries, and the update settings. The update service key never
// goes in: it is left out of the update settings, and wherever else it shows up (a log line, a
// settings file, the renderer's output) it is cut out of the text.
//
// Snapshot is filled on the UI thread, where the display facility and the services live. The rest
// reads files and compresses, so save_diagnostics runs on a thread of its own (any thread but the
// UI thread).

#include <models/ar_device.hpp>
#include <platform/platform.hpp>
#include <updates/update_config.hpp>

#include <common_zox/rendering_window.hpp>
#include <zo/result.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelo_orbyx::diagnostics {

struct LibraryVersion {
    std::string name;
    std::string version;

    friend bool operator==(LibraryVersion const&, LibraryVersion const&) = default;
};

// What the archive holds of the running hub, taken at the moment of the click.
struct Snapshot {
    // Names the archive and its folder.
    std::chrono::system_clock::time_point taken;
    std::filesystem::path settings_directory;
    // None when the hub has no log.
    std::optional<std::filesystem::path> log_directory;
    std::shared_ptr<const updates::UpdateConfig> update_config;

    // The system's displays, read on the UI thread, or why they could not be.
    zo::Result<std::vector<platform::DisplayFacts>> displays { std::vector<platform::DisplayFacts> {} };
    // The hub's desktop list with the user's choices, and the chosen desktop.
    std::vector<common_zox::RenderingWindow> monitors;
    std::optional<common_zox::RenderingWindow> selected_monitor;

    // Listed while the archive is written: the USB facility may be called from any thread.
    std::shared_ptr<platform::Usb> usb;
    // The glasses the hub recognised among them.
    std::vector<models::ArDevice> glasses;

    // "connected", "starting" or "stopped", as --status says it.
    std::string renderer_state;
    std::string renderer_path;
    std::vector<std::string> renderer_output;

    // What the session cannot do, in words for the user; empty when it can.
    std::string virtual_displays_unavailable;
    std::string input_watch_unavailable;

    // WebKitGTK's and GTK's versions as the hub runs with them. Only start-up links the window's
    // libraries, so it asks them and the pages pass the answer on.
    std::vector<LibraryVersion> window_libraries;
};

// The libraries the hub runs with, as each reports itself at run time (first those of the window,
// which start-up asks and hands down), then those compiled into it (marked "built with"). Any
// thread.
std::vector<LibraryVersion> library_versions(std::vector<LibraryVersion> const& window_libraries);

// "zelo_orbyx-diagnostics-20261215T212204Z": the archive's name without ".tar.gz", and its folder.
std::string archive_stem(std::chrono::system_clock::time_point taken);

// A log larger than this goes in as its last part, from a line start on.
inline constexpr size_t max_log_bytes = size_t { 32 } << 20;

// The folder the archive goes to: the user's download folder as GLib knows it (XDG_DOWNLOAD_DIR),
// else ~/Downloads, else the home folder; the first that is a folder or can be made one, which it
// then is.
[[nodiscard]] zo::Result<std::filesystem::path> downloads_directory();

// Gathers the rest and writes the archive into `folder` (made when missing) under a name no file
// there has yet: the stem, or the stem with "-2", "-3", ... The archive is written under a hidden
// temporary name and takes its own only when whole, so a failure, or `cancelled` set meanwhile,
// leaves nothing behind. Returns the archive's path. Any thread but the UI thread.
[[nodiscard]] zo::Result<std::filesystem::path> save_diagnostics(Snapshot const&, std::filesystem::path const& folder, std::atomic<bool> const& cancelled);

}
