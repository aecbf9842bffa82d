#pragma once

// "Start at login": a desktop entry named after the application id in the user's autostart folder,
// which the session starts at login. Switching on writes the entry (atomically: a temporary file
// renamed over it); switching off removes it. An entry the user switched off in place (Hidden=true,
// or GNOME's X-GNOME-Autostart-enabled=false) counts as off.
//
// Any thread; the object is immutable, and each call reads or replaces the file anew. Two switches
// of the same entry at once end with the entry of whichever finished last.

#include <zo/result.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace zelo_orbyx::autostart {

// $XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME is an absolute path, else ~/.config/autostart.
[[nodiscard]] zo::Result<std::filesystem::path> user_autostart_folder();

// What must already be there for the hub to make `autostart_folder`: the folder holding the
// configuration folder (the home, for ~/.config/autostart).
std::filesystem::path folder_that_must_exist(std::filesystem::path const& autostart_folder);

// The launcher a login should start for the hub running as `executable` (a path with its links
// resolved): the installed launcher <prefix>/bin/<program_name> when `executable` is the bundle
// installed under <prefix> and that launcher leads to it, else `executable` itself.
std::filesystem::path launcher_for(std::filesystem::path const& executable, std::string_view program_name);

// `program` as one argument of a desktop entry's Exec key, before the key file's own escapes:
// quoted when it holds a reserved character. Fails for a path that is not UTF-8 or holds a control
// character, which no desktop entry can hold, and for one that holds a "%", which sessions read
// differently.
[[nodiscard]] zo::Result<std::string> exec_argument(std::filesystem::path const& program);

// How the desktop knows the hub.
struct HubNames {
    // The entry's name and its icon.
    std::string application_id;
    // The window's class, and the launcher's name.
    std::string program_name;
};

class StartAtLogin {
public:
    // The entry `<application_id>.desktop` in `folder`, starting `launcher`.
    StartAtLogin(std::filesystem::path folder, HubNames names, std::filesystem::path launcher);

    // The user's autostart folder and the launcher of the hub that runs now.
    [[nodiscard]] static zo::Result<StartAtLogin> for_running_hub(HubNames names);

    std::filesystem::path entry_path() const { return m_folder / (m_names.application_id + ".desktop"); }
    std::filesystem::path const& launcher() const { return m_launcher; }

    // Whether the session will start the hub at login: the entry is there, reads as a desktop entry,
    // and is not switched off in place.
    bool enabled() const;

    // Writes the entry (making the folder and the configuration folder above it, mode 0700, when they
    // are missing; never what holds them), replacing any entry there.
    [[nodiscard]] zo::Result<void> switch_on() const;
    // Removes the entry; true when there was one.
    [[nodiscard]] zo::Result<bool> switch_off() const;

    // The entry's text as switch_on writes it.
    [[nodiscard]] zo::Result<std::string> entry_text() const;

private:
    std::filesystem::path m_folder;
    HubNames m_names;
    std::filesystem::path m_launcher;
    std::filesystem::path m_existing;
};

}
