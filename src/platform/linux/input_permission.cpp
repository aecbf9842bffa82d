#include <platform/linux/input_permission.hpp>
#include <platform/linux/udev.hpp>

#include <system/os_error.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zelo_orbyx::platform::linux_common {

namespace {

// What usermod takes as a user name without the shell seeing anything special in it.
bool plain_name(std::string_view name)
{
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    });
}

std::string shell_quoted(std::string_view text)
{
    std::string quoted = "'";
    for (char const c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}

InputAccess input_access(InputDeviceOpener const& open)
{
    auto nodes = pointer_device_nodes();
    if (!nodes)
        return { InputAccessState::Denied, nodes.error().message };
    std::string refusal;
    for (auto const& node : *nodes) {
        int const fd = open(node);
        if (fd >= 0) {
            ::close(fd);
            return { InputAccessState::Granted, {} };
        }
        // A device unplugged since the listing says nothing about the permission.
        if (-fd == ENOENT || -fd == ENODEV || -fd == ENXIO)
            continue;
        if (refusal.empty())
            refusal = fmt::format("cannot open {}: {}", node, zo::os::os_error_display(-fd));
    }
    if (refusal.empty())
        return { InputAccessState::NoPointerDevice, "no mouse, touchpad or pointing stick is plugged in" };
    return { InputAccessState::Denied, fmt::format("reading the mouse needs membership of the input group ({})", refusal) };
}

bool member_of_input_group()
{
    if (::geteuid() == 0)
        return true;
    group const* input = ::getgrnam("input");
    if (!input)
        return false;
    if (::getegid() == input->gr_gid)
        return true;
    int const count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    int const listed = ::getgroups(count, groups.data());
    return listed > 0 && std::ranges::find(groups.begin(), groups.begin() + listed, input->gr_gid) != groups.begin() + listed;
}

std::string input_group_command(std::string_view user_name)
{
    return fmt::format("sudo usermod -aG input {}", plain_name(user_name) ? std::string(user_name) : shell_quoted(user_name));
}

std::string input_group_instructions(std::string_view user_name)
{
    return fmt::format("To let the hub hear the middle button, add your account to the input group: run \"{}\" in a terminal, then log "
                       "out and in again. The new group takes effect at the next login.",
        input_group_command(user_name));
}

int open_hidraw_device(std::string const& devnode)
{
    int const fd = ::open(devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

std::string glasses_sensor_note(InputDeviceOpener const& open)
{
    std::vector<std::string> nodes;
    {
        std::lock_guard lock(udev_lock());
        UdevHandle context(udev_new());
        if (!context)
            return {};
        EnumerateHandle enumerate(udev_enumerate_new(context.get()));
        udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw");
        udev_enumerate_scan_devices(enumerate.get());
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
        {
            DeviceHandle device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
            udev_device* usb = device ? udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device") : nullptr;
            char const* vendor = usb ? udev_device_get_sysattr_value(usb, "idVendor") : nullptr;
            char const* node = device ? udev_device_get_devnode(device.get()) : nullptr;
            if (vendor && node && std::string_view(vendor).starts_with("3318"))
                nodes.emplace_back(node);
        }
    }
    std::string refused;
    for (auto const& node : nodes) {
        int const fd = open(node);
        if (fd >= 0) {
            ::close(fd);
            return {};
        }
        if (refused.empty() && (-fd == EACCES || -fd == EPERM))
            refused = node;
    }
    if (refused.empty())
        return {};
    return fmt::format("The glasses' motion sensor ({}) cannot be read, so the AR space shows the wall without head tracking. The zelo-orbyx "
                       "package's udev rule lets the logged-in user read it: install the package, or copy its 70-zelo-orbyx.rules to "
                       "/etc/udev/rules.d and run \"sudo udevadm control --reload && sudo udevadm trigger\", then plug the glasses in again.",
        refused);
}

std::string current_user_name()
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    char const* user = std::getenv("USER");
    return user ? user : "";
}

bool InputGroupPermissions::accessibility_trusted()
{
    auto const access = input_access(m_open);
    return access.state == InputAccessState::Granted || (access.state == InputAccessState::NoPointerDevice && member_of_input_group());
}

std::string InputGroupPermissions::accessibility_note()
{
    auto const access = input_access(m_open);
    switch (access.state) {
    case InputAccessState::Granted:
        return {};
    case InputAccessState::NoPointerDevice: {
        std::string note = "No mouse, touchpad or pointing stick is plugged in yet, so there is no middle click to hear.";
        if (!member_of_input_group())
            note += " " + input_group_instructions(current_user_name());
        return note;
    }
    case InputAccessState::Denied:
        break;
    }
    return input_group_instructions(current_user_name());
}

std::string InputGroupPermissions::screen_capture_note()
{
    return "Screen recording needs no permission of the hub's own here: capturing a screen goes through the desktop's own consent "
           "dialog, which asks you when the AR space starts capturing.";
}

}
