#pragma once

// The input permission of a Linux machine: the kernel lets the members of the `input` group (and
// root) read the input devices, which is what watching the middle button outside X11 needs
// (evdev_middle_button.hpp). It is this system's meaning of the accessibility permission. The hub
// never runs a privileged command to get it: it shows the user the one command that grants it.
//
// Threads: any thread.

#include <platform/linux/evdev_middle_button.hpp>
#include <platform/platform.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace zelo_orbyx::platform::linux_common {

enum class InputAccessState : uint8_t {
    Granted,
    Denied,
    // No mouse, touchpad or pointing stick is plugged in, so there is nothing to try yet.
    NoPointerDevice,
};

struct InputAccess {
    InputAccessState state { InputAccessState::Denied };
    // Why, in words for the log and the window; empty when granted.
    std::string reason;

    friend bool operator==(InputAccess const&, InputAccess const&) = default;
};

// Looks only: opens the pointer devices udev lists, one after another, until one opens (and is
// closed at once).
[[nodiscard]] InputAccess input_access(InputDeviceOpener const& open = open_input_device);

// Whether the process runs as root or with the input group among its groups: what the next device
// plugged in will ask for when none is plugged in yet.
bool member_of_input_group();

// The one command that grants the permission to that account, for a terminal:
// "sudo usermod -aG input alice", the name quoted for the shell when it needs it.
std::string input_group_command(std::string_view user_name);

// What the window shows when the user asks for the permission: the command, and that it takes effect
// at the next login.
std::string input_group_instructions(std::string_view user_name);

// Opens a hidraw node for reading and writing, as head tracking does; a descriptor, or -errno.
int open_hidraw_device(std::string const& devnode);

// Looks only: why the motion sensor of the XREAL glasses plugged in cannot be read, so that the AR
// space runs without head tracking, with what to install or run; empty when it can be read or no
// such glasses are plugged in.
std::string glasses_sensor_note(InputDeviceOpener const& open = open_hidraw_device);

// The name of the account the hub runs as, from the password database, else $USER.
std::string current_user_name();

// The permissions of a session whose middle button is read from the input devices: the
// accessibility permission is the input group. Screen capture needs no grant.
class InputGroupPermissions final : public Permissions {
public:
    explicit InputGroupPermissions(InputDeviceOpener open = open_input_device)
        : m_open(std::move(open))
    {
    }
    bool screen_capture_preflight() override { return true; }
    bool screen_capture_request() override { return true; }
    // Granted when a pointer device opens; with none plugged in, when the groups say it would.
    bool accessibility_trusted() override;
    // Runs nothing: the window shows input_group_instructions, and this only looks again.
    bool accessibility_request() override { return accessibility_trusted(); }
    // Denied: input_group_instructions for the account. No pointer device: that there is none yet,
    // with the instructions when the groups say it would be refused.
    std::string accessibility_note() override;
    // That the desktop asks the user itself, in its own dialog, before a screen is captured.
    std::string screen_capture_note() override;
    std::string glasses_sensor_note() override { return linux_common::glasses_sensor_note(); }

private:
    InputDeviceOpener m_open;
};

}
