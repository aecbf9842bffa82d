#include <autostart/start_at_login.hpp>

#include <storage/atomic_file.hpp>

#include <system/os.hpp>

#include <fmt/format.h>
#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace zelo_orbyx::autostart {

namespace fs = std::filesystem;

namespace {

constexpr char const* group = "Desktop Entry";

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

std::string errno_text(int error) { return std::strerror(error); }

std::optional<fs::path> absolute_variable(char const* name)
{
    char const* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

// The missing folders from `existing` down to `folder`, each made 0700 as the XDG base directory
// rules ask. `existing` itself is never made: a home that is not there is a mistake to report, not a
// tree to build.
zo::Result<void> make_folder(fs::path const& folder, fs::path const& existing)
{
    std::error_code error;
    if (fs::is_directory(folder, error))
        return {};
    auto const parent = folder.parent_path();
    if (folder == existing || parent.empty() || parent == folder)
        return zo::make_error(fmt::format("the folder {} does not exist", folder.string()));
    if (auto made = make_folder(parent, existing); !made)
        return made;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return zo::make_error(fmt::format("cannot make the folder {}: {}", folder.string(), errno_text(errno)));
    if (!fs::is_directory(folder, error))
        return zo::make_error(fmt::format("{} is not a folder", folder.string()));
    return {};
}

void sync_folder(fs::path const& folder)
{
    int const fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool boolean_key(GKeyFile* file, char const* key, bool absent)
{
    GError* error = nullptr;
    gboolean const value = g_key_file_get_boolean(file, group, key, &error);
    if (error) {
        g_error_free(error);
        return absent;
    }
    return value;
}

}

zo::Result<fs::path> user_autostart_folder()
{
    if (auto config_home = absolute_variable("XDG_CONFIG_HOME"))
        return *config_home / "autostart";
    if (auto home = absolute_variable("HOME"))
        return *home / ".config" / "autostart";
    return zo::make_error("no home folder (HOME is not set to an absolute path)");
}

fs::path folder_that_must_exist(fs::path const& autostart_folder)
{
    // XDG_CONFIG_HOME/autostart or HOME/.config/autostart: the configuration folder may be made,
    // what holds it may not.
    return autostart_folder.parent_path().parent_path();
}

fs::path launcher_for(fs::path const& executable, std::string_view program_name)
{
    // Installed, the hub is <prefix>/lib/zelo_orbyx/ZeloOrbyx.app/Contents/MacOS/<program>, and
    // <prefix>/bin/<program> links to it. The launcher keeps its path across upgrades of the
    // package; the bundle's path is the install's own business.
    auto prefix = executable;
    for (int step = 0; step < 6; ++step)
        prefix = prefix.parent_path();
    auto const launcher = prefix / "bin" / std::string(program_name);
    std::error_code error;
    if (executable.has_parent_path() && fs::equivalent(launcher, executable, error) && !error)
        return launcher;
    return executable;
}

zo::Result<std::string> exec_argument(fs::path const& program)
{
    auto const& path = program.native();
    if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr))
        return zo::make_error(fmt::format("the path {} is not UTF-8, so no desktop entry can name it", path));
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f)
            return zo::make_error(fmt::format("the path {} holds a control character, so no desktop entry can name it", path));
        // The rules write "%" as "%%", but GLib looks for the program before it undoes that, so a
        // GLib-based session (GNOME's) would skip the entry without a word.
        if (c == '%')
            return zo::make_error(fmt::format("the path {} holds a \"%\", which desktop sessions do not read alike", path));
    }
    std::string argument;
    bool const quote = path.empty() || path.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
    if (quote)
        argument += '"';
    for (char c : path) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            argument += '\\';
        argument += c;
    }
    if (quote)
        argument += '"';
    return argument;
}

StartAtLogin::StartAtLogin(fs::path folder, HubNames names, fs::path launcher)
    : m_folder(std::move(folder))
    , m_names(std::move(names))
    , m_launcher(std::move(launcher))
    , m_existing(folder_that_must_exist(m_folder))
{
}

zo::Result<StartAtLogin> StartAtLogin::for_running_hub(HubNames names)
{
    auto folder = ZO_TRY(user_autostart_folder());
    auto const executable = ZO_TRY(zo::os::current_executable_path());
    auto launcher = launcher_for(executable, names.program_name);
    return StartAtLogin(std::move(folder), std::move(names), std::move(launcher));
}

bool StartAtLogin::enabled() const
{
    KeyFile file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), entry_path().c_str(), G_KEY_FILE_NONE, nullptr))
        return false;
    if (!g_key_file_has_group(file.get(), group))
        return false;
    return !boolean_key(file.get(), "Hidden", false) && boolean_key(file.get(), "X-GNOME-Autostart-enabled", true);
}

zo::Result<std::string> StartAtLogin::entry_text() const
{
    auto const exec = ZO_TRY(exec_argument(m_launcher));
    KeyFile file(g_key_file_new());
    auto set = [&](char const* key, std::string const& value) { g_key_file_set_string(file.get(), group, key, value.c_str()); };
    // As the menu entry has them, so that the session's list of programs started at login shows
    // the hub as the menu does.
    set("Type", "Application");
    set("Name", "ZeloOrbyx");
    set("GenericName", "AR Glasses Hub");
    set("Comment", "Pick the desktop your AR glasses show, add virtual desktops and start the AR space");
    set("Exec", exec);
    // An entry left behind by a hub that is gone since starts nothing, instead of failing at login.
    set("TryExec", m_launcher.string());
    set("Icon", m_names.application_id);
    set("Terminal", "false");
    set("StartupWMClass", m_names.program_name);
    set("StartupNotify", "false");
    g_key_file_set_comment(file.get(), nullptr, nullptr, " Written by ZeloOrbyx for \"Start at login\", which removes it again when switched off", nullptr);
    gsize length = 0;
    gchar* data = g_key_file_to_data(file.get(), &length, nullptr);
    std::string text(data, length);
    g_free(data);
    return text;
}

zo::Result<void> StartAtLogin::switch_on() const
{
    auto const entry = entry_path();
    auto fail = [&](std::string const& reason) { return zo::make_error(fmt::format("cannot write {}: {}", entry.string(), reason)); };
    auto text = entry_text();
    if (!text)
        return fail(text.error().message);
    if (auto made = make_folder(m_folder, m_existing); !made)
        return fail(made.error().message);
    // The temporary name does not end in ".desktop": a session reading the folder meanwhile never
    // takes it for an entry.
    if (auto replaced = zo::storage::replace_file(entry, *text); !replaced)
        return fail(replaced.error().message);
    return {};
}

zo::Result<bool> StartAtLogin::switch_off() const
{
    auto const entry = entry_path();
    if (::unlink(entry.c_str()) == 0) {
        sync_folder(m_folder);
        return true;
    }
    // A folder that is not there (or a file in its place) holds no entry either.
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    return zo::make_error(fmt::format("cannot remove {}: {}", entry.string(), errno_text(errno)));
}

}
