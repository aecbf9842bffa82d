#include <diagnostics/diagnostics.hpp>

#include <models/app_update.hpp>

#include <common_zox/byte_form.hpp>
#include <storage/settings_codec.hpp>
#include <zo/log.hpp>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <utility>

extern char** environ;

namespace zelo_orbyx::diagnostics {

namespace fs = std::filesystem;

namespace {

// Stands in the texts wherever a key was cut; the README quotes it, so a reader can tell a cut
// from the original wording.
constexpr std::string_view removed_key = "[update service key removed]";
// A well-formed key is this many hexadecimal digits; a run of exactly this many is taken for a key
// even when it is not the one configured now (an earlier run's, in a rotated log).
constexpr size_t key_digits = 48;

// Used for two limits: a configured key shorter than this is not searched for, and a run of
// hexadecimal digits at the end of a cut-off line is taken for part of a key only from this length
// on.
constexpr size_t min_secret_length = 8;

// The cast matters for bytes above 127, such as UTF-8 text in a log: std::tolower and
// std::isxdigit are undefined for a negative char.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Cuts every known key, in any letter case, and every run of exactly key_digits hexadecimal digits
// out of a text. A key is replaced by one fixed marker, which says nothing of its length.
class Redactor {
public:
    explicit Redactor(std::vector<std::string> secrets)
    {
        // A malformed key of a few characters ("0") would cut every such character out of the logs;
        // the hub never uses one, so it is no secret to hide.
        for (auto& secret : secrets) {
            if (secret.size() >= min_secret_length)
                m_secrets.push_back(std::move(secret));
        }
    }

    // Works in two passes: first it collects the [start, end) range of each match, then it copies
    // the text between them. Nothing is replaced while searching, so the marker is never searched
    // itself and one match cannot hide another that overlaps it.
    std::string operator()(std::string_view text) const
    {
        // The searcher needs characters that compare equal to hash equally, so both functors go
        // through lower. With a plain hash, "A" and "a" would land in different skip-table slots
        // and matches in the other case would be jumped over.
        struct LowerHash {
            size_t operator()(char c) const { return static_cast<unsigned char>(lower(c)); }
        };
        struct LowerEqual {
            bool operator()(char a, char b) const { return lower(a) == lower(b); }
        };
        std::vector<std::pair<size_t, size_t>> cuts;
        for (auto const& secret : m_secrets) {
            std::boyer_moore_horspool_searcher const searcher(secret.begin(), secret.end(), LowerHash {}, LowerEqual {});
            for (auto at = text.begin();;) {
                auto const [start, end] = searcher(at, text.end());
                if (start == text.end())
                    break;
                cuts.emplace_back(start - text.begin(), end - text.begin());
                // Steps by one character rather than past the match, so that overlapping matches
                // are found too. For the key "abababab" in "ababababab" this gives the cuts (0, 8)
                // and (2, 10); resuming at 8 would leave the final "ab" in the text.
                at = start + 1;
            }
        }
        for (size_t start = 0; start < text.size();) {
            if (!is_hex_digit(text[start])) {
                ++start;
                continue;
            }
            size_t end = start;
            while (end < text.size() && is_hex_digit(text[end]))
                ++end;
            // Compares the length of the whole run: 48 digits are cut, while 47 or 49 stay unless
            // a configured key was found among them. The scan goes on from the end of the run, so
            // no part of a longer run is tested by itself.
            if (end - start == key_digits)
                cuts.emplace_back(start, end);
            start = end;
        }
        if (cuts.empty())
            return std::string(text);

        // The merge below looks only at the next cut, so it relies on the cuts being in order of
        // their start. The two passes above append them unordered.
        std::sort(cuts.begin(), cuts.end());
        std::string result;
        result.reserve(text.size());
        size_t copied = 0;
        for (size_t i = 0; i < cuts.size();) {
            // For example, (0, 8), (2, 10) and (10, 20) end as the single cut (0, 20) with one
            // marker. The maximum keeps the longer end when a later cut lies wholly inside an
            // earlier one.
            auto [start, end] = cuts[i];
            // Overlapping or touching cuts become one.
            for (++i; i < cuts.size() && cuts[i].first <= end; ++i)
                end = std::max(end, cuts[i].second);
            result.append(text.substr(copied, start - copied));
            result.append(removed_key);
            copied = end;
        }
        result.append(text.substr(copied));
        return result;
    }

    // A line the renderer's tail cut short (it then ends in "...") may end in the first part of a key,
    // which no whole-key search finds: whatever at its end could begin a key, a known one or any
    // run of hexadecimal digits, goes with the marker. Done before the whole-line redaction, which
    // then finds nothing there.
    std::string cut_partial_key(std::string_view line) const
    {
        constexpr std::string_view cut_marker = "...";
        if (!line.ends_with(cut_marker))
            return std::string(line);
        // From here on, start is where the cut will begin, and kept.size() means that nothing is
        // cut.
        auto const kept = line.substr(0, line.size() - cut_marker.size());
        size_t start = kept.size();
        while (start > 0 && is_hex_digit(kept[start - 1]))
            --start;
        // A short run of digits is more likely a number than the start of some earlier key; the
        // configured keys are cut however little of them is left.
        if (kept.size() - start < min_secret_length)
            start = kept.size();
        for (auto const& secret : m_secrets) {
            // Tries the longest beginning of the key first and stops above the length already cut,
            // so start only ever moves to the left. With the key "wxyz-0123" and the line "got
            // wxyz...", length 4 matches, start becomes 4 and the result is "got ", the marker and
            // "...". The whole key is not tried, because operator() finds that. The subtraction
            // cannot wrap: the constructor keeps no key shorter than min_secret_length.
            for (size_t length = std::min(secret.size() - 1, kept.size()); length > kept.size() - start; --length) {
                auto const tail = kept.substr(kept.size() - length);
                if (std::equal(tail.begin(), tail.end(), secret.begin(), [](char a, char b) { return lower(a) == lower(b); })) {
                    start = kept.size() - length;
                    break;
                }
            }
        }
        if (start == kept.size())
            return std::string(line);
        return std::string(kept.substr(0, start)) + std::string(removed_key) + std::string(cut_marker);
    }

private:
    std::vector<std::string> m_secrets;
};

// Treats a variable that is set but empty like one that is not set, so callers get either a
// non-empty value or nullopt.
std::optional<std::string> environment(char const* name)
{
    char const* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

// Returns the last max_bytes of a file at most, and sets cut, if given, to whether earlier bytes
// were dropped. On an error cut is left untouched. A path that does not exist passes the check
// below and is reported when opening fails.
zo::Result<std::string> read_file(fs::path const& path, size_t max_bytes = SIZE_MAX, bool* cut = nullptr)
{
    // A FIFO left in the settings folder would hold the writer until someone wrote to it.
    std::error_code error;
    if (fs::exists(path, error) && !fs::is_regular_file(path, error))
        return zo::make_error(fmt::format("{} is not a regular file", path.string()));
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return zo::make_error(fmt::format("{} cannot be read: {}", path.string(), std::strerror(errno)));
    file.seekg(0, std::ios::end);
    // tellg gives -1 on failure, which would turn into a huge size_t; it counts as an empty file
    // instead. With 10 bytes in the file and max_bytes 4, start becomes 6 and bytes 6 to 9 are
    // read.
    auto const size = static_cast<size_t>(std::max<std::streamoff>(file.tellg(), 0));
    size_t const start = size > max_bytes ? size - max_bytes : 0;
    file.seekg(static_cast<std::streamoff>(start));
    std::string text(size - start, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file that shrank after its size was taken gives fewer bytes than asked for; without this
    // the text would end in null characters. One that grew is read only up to the size measured
    // above.
    text.resize(static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    if (start > 0) {
        // From the first whole line on.
        auto const line_end = text.find('\n');
        // Reading most likely began in the middle of a line, and a key split at that point would
        // match no whole-key search. A tail without a line break is therefore dropped entirely.
        text.erase(0, line_end == std::string::npos ? text.size() : line_end + 1);
    }
    if (cut)
        *cut = start > 0;
    return text;
}

// The keys that may be about: the one in use, and those the file and the environment hold, which
// may differ from it.
std::vector<std::string> configured_keys(Snapshot const& snapshot)
{
    // The list may hold duplicates, which do no harm: equal cuts merge in Redactor. Short or
    // malformed values are filtered there as well.
    std::vector<std::string> keys;
    if (snapshot.update_config)
        keys.push_back(snapshot.update_config->key.reveal());
    if (auto value = environment(updates::update_key_variable))
        keys.push_back(std::move(*value));
    if (snapshot.settings_directory.empty())
        return keys;
    if (auto text = read_file(snapshot.settings_directory / updates::update_config_file_name)) {
        // With exceptions turned off, malformed JSON gives a discarded value, for which is_object
        // is false. A broken settings file then adds no key instead of ending the save.
        auto const json = nlohmann::json::parse(*text, nullptr, false);
        if (json.is_object()) {
            auto const found = json.find("update_service_key");
            if (found != json.end() && found->is_string())
                keys.push_back(found->get<std::string>());
        }
    }
    return keys;
}

// Formats in UTC whatever the local time zone is. gmtime_r fills the caller's own struct, unlike
// gmtime, whose shared buffer another thread could overwrite.
std::string utc_text(std::chrono::system_clock::time_point time, char const* format)
{
    auto const seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char text[64];
    // strftime returns 0 when the result does not fit into the buffer, which gives an empty string
    // here, so a much longer format needs a larger buffer.
    auto const size = std::strftime(text, sizeof text, format, &utc);
    return std::string(text, size);
}

// ---- The text files

std::string versions_text(Snapshot const& snapshot)
{
    std::string text = fmt::format("ZeloOrbyx {}\n\n", models::CURRENT_VERSION);
    for (auto const& library : library_versions(snapshot.window_libraries))
        text += fmt::format("{}: {}\n", library.name, library.version);

    text += "\nSystem\n";
    utsname system {};
    if (::uname(&system) == 0)
        text += fmt::format("kernel: {} {} {}\n", system.sysname, system.release, system.machine);
    if (auto os_release = read_file("/etc/os-release")) {
        std::istringstream lines(*os_release);
        for (std::string line; std::getline(lines, line);) {
            // The prefix is 12 characters long, hence the substr below. PRETTY_NAME="Some Linux 1"
            // is shown as Some Linux 1; the size check keeps a value that is a single quote mark
            // from counting as both the opening and the closing one.
            if (line.starts_with("PRETTY_NAME=")) {
                auto value = line.substr(12);
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                text += fmt::format("distribution: {}\n", value);
            }
        }
    }
    for (char const* name : { "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "DISPLAY", "WAYLAND_DISPLAY" })
        text += fmt::format("{}: {}\n", name, environment(name).value_or("(not set)"));
    if (!snapshot.virtual_displays_unavailable.empty())
        text += fmt::format("virtual desktops: {}\n", snapshot.virtual_displays_unavailable);
    if (!snapshot.input_watch_unavailable.empty())
        text += fmt::format("pointer hand-off: {}\n", snapshot.input_watch_unavailable);

    // The hub's own variables, but never the key's.
    std::vector<std::string> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view const variable(*entry);
        // The "=" belongs to the comparison: without it, any other variable whose name merely
        // begins with the key variable's name would be left out too.
        if (variable.starts_with("ZELO_ORBYX_") && !variable.starts_with(std::string(updates::update_key_variable) + "="))
            variables.emplace_back(variable);
    }
    // The order of environ is arbitrary; sorting makes two archives easy to compare.
    std::sort(variables.begin(), variables.end());
    text += "\nThe hub's environment variables\n";
    if (variables.empty())
        text += "(none set)\n";
    for (auto const& variable : variables)
        text += variable + "\n";
    return text;
}

// Lists the loaded configuration field by field and never touches its key. The closing line tells
// the reader that the omission is intended.
std::string update_settings_text(Snapshot const& snapshot)
{
    if (!snapshot.update_config)
        return "No update settings were loaded.\n";
    auto const& config = *snapshot.update_config;
    auto const shown = [](std::string const& value) { return value.empty() ? std::string("(not set)") : value; };
    std::string text;
    text += fmt::format("versions_endpoint: {}\n", shown(config.versions_endpoint));
    text += fmt::format("user_agent: {}\n", shown(config.user_agent));
    text += fmt::format("contact_url: {}\n", shown(config.contact_url));
    text += fmt::format("time-outs: connect {} ms, stalled {} ms, total {} ms\n", config.timeouts.connect.count(), config.timeouts.stalled.count(),
        config.timeouts.total.count());
    // Runs the update checker's own validation, so the text gives the reason why no check is made,
    // in the words of that validation's error.
    auto const usable = updates::validate_update_config(config);
    text += usable ? std::string("update checks: can be made\n") : fmt::format("update checks: none is made: {}\n", usable.error().message);
    text += "\nThe update service key is left out of this archive.\n";
    return text;
}

struct KnownSetting {
    // Both the name of the file in the settings folder and the label in the text. A setting that
    // is not in the table is listed among the other entries, without its value.
    std::string_view key;
    // Turns the decoded bytes into readable text, or gives nullopt when they are not a value of
    // the setting's type.
    std::function<std::optional<std::string>(std::span<uint8_t const>)> describe;
};

KnownSetting const known_settings[] = {
    { "selected_monitor",
        [](std::span<uint8_t const> bytes) -> std::optional<std::string> {
            // Two optionals are nested here: the outer one is empty when the bytes cannot be
            // decoded, the inner one when the stored value is "no monitor". Only the second is a
            // valid setting, shown as "none".
            auto const value = common_zox::from_bytes<std::optional<common_zox::RenderingWindow>>(bytes);
            if (!value)
                return std::nullopt;
            return *value ? common_zox::debug_string(**value) : std::string("none");
        } },
    { "has_opened_first_time",
        [](std::span<uint8_t const> bytes) -> std::optional<std::string> {
            auto const value = common_zox::from_bytes<bool>(bytes);
            if (!value)
                return std::nullopt;
            return *value ? "true" : "false";
        } },
};

// Each known setting gets exactly one line, whether its file is missing, unreadable, undecodable
// or fine, so one bad file does not hide the others. The remaining folder entries follow by name,
// without their contents.
std::string settings_text(Snapshot const& snapshot)
{
    auto const& folder = snapshot.settings_directory;
    if (folder.empty())
        return "The hub has no settings folder.\n";
    std::string text = fmt::format("Settings folder: {}\n\n", folder.string());
    for (auto const& setting : known_settings) {
        auto const path = folder / setting.key;
        std::error_code error;
        if (!fs::exists(path, error)) {
            text += fmt::format("{}: no file (the default is used)\n", setting.key);
            continue;
        }
        // The limit keeps a huge file under a setting's name from being loaded whole and, where it
        // cannot be decoded, from being printed whole.
        auto const file = read_file(path, 4096);
        if (!file) {
            text += fmt::format("{}: {}\n", setting.key, file.error().message);
            continue;
        }
        auto const bytes = zo::storage::decode_settings_text(*file);
        // Both failures, text that does not decode to bytes and bytes that do not fit the type,
        // end in the same nullopt. The raw content is then printed with {:?}, which quotes and
        // escapes it, so line breaks or control characters in it cannot disturb the layout.
        auto const described = bytes ? setting.describe(*bytes) : std::nullopt;
        if (described)
            text += fmt::format("{}: {}\n", setting.key, *described);
        else
            text += fmt::format("{}: not a value of this setting (the default is used); the file holds {:?}\n", setting.key, *file);
    }

    std::vector<std::string> others;
    std::error_code error;
    // The error_code forms keep the iteration from throwing. The error is tested before each step,
    // so a failing increment ends the loop and keeps what was listed so far.
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        auto const name = it->path().filename().string();
        bool const known = std::any_of(std::begin(known_settings), std::end(known_settings), [&](auto const& s) { return s.key == name; });
        if (known)
            continue;
        std::error_code ignored;
        // Tested before the general cases, so that the file holding the key is named with an
        // explanation and its contents are never printed here.
        if (name == updates::update_config_file_name)
            others.push_back(name + " (left out: it holds the update service key; see update_settings.txt)");
        else if (it->is_directory(ignored))
            others.push_back(name + "/");
        else if (it->is_regular_file(ignored))
            others.push_back(fmt::format("{} ({} bytes)", name, it->file_size(ignored)));
        else
            others.push_back(name);
    }
    std::sort(others.begin(), others.end());
    text += "\nOther entries of the settings folder\n";
    if (others.empty())
        text += "(none)\n";
    for (auto const& other : others)
        text += other + "\n";
    return text;
}

// Puts the displays the system reports next to the hub's own desktop list, so that differences
// between the two show. A failed system query is written as a line, and the hub's list still
// follows.
std::string displays_text(Snapshot const& snapshot)
{
    std::string text;
    if (!snapshot.displays) {
        text += fmt::format("The system's displays cannot be listed: {}\n", snapshot.displays.error().message);
    } else {
        text += fmt::format("The system's displays ({})\n", snapshot.displays->size());
        for (auto const& facts : *snapshot.displays) {
            text += fmt::format("Display {}: {} x {} points at ({}, {}), {} Hz, rotation {}, model {}", facts.id, facts.points_wide, facts.points_high,
                facts.origin_x, facts.origin_y, facts.refresh_rate, facts.rotation, facts.model_number);
            if (facts.screen)
                text += fmt::format(", screen {:?} at scale factor {}", facts.screen->localized_name, facts.screen->scale_factor);
            else
                text += ", no screen";
            if (!facts.uuid.empty())
                text += fmt::format(", UUID {}", facts.uuid);
            if (facts.is_main)
                text += ", main";
            text += "\n";
        }
    }
    text += fmt::format("\nThe hub's desktop list ({})\n", snapshot.monitors.size());
    for (auto const& window : snapshot.monitors)
        text += common_zox::debug_string(window) + "\n";
    text += "\nChosen desktop: ";
    text += snapshot.selected_monitor ? common_zox::debug_string(*snapshot.selected_monitor) : std::string("none");
    text += "\n";
    return text;
}

std::string usb_text(Snapshot const& snapshot)
{
    std::string text;
    // The conditional needs one type on both sides, so a missing USB facility is wrapped as an
    // error in the type list_devices returns. Both kinds of failure then share the branch below.
    auto const listed = snapshot.usb ? snapshot.usb->list_devices() : zo::Result<std::vector<models::UsbDeviceInfo>>(zo::make_error("no USB facility"));
    if (!listed) {
        text += fmt::format("The USB devices cannot be listed: {}\n", listed.error().message);
    } else {
        text += fmt::format("USB devices ({})\n", listed->size());
        for (auto const& device : *listed) {
            // Vendor and product are padded to four hexadecimal digits, so 10 reads 000a. The
            // product name comes from the device and is escaped by {:?} for that reason.
            text += fmt::format("{}: vendor {:04x}, product {:04x}, {}\n", device.id_text(), device.vendor_id, device.product_id,
                device.product_string ? fmt::format("{:?}", *device.product_string) : std::string("no product name"));
        }
    }
    text += fmt::format("\nGlasses the hub recognised ({})\n", snapshot.glasses.size());
    for (auto const& device : snapshot.glasses)
        text += models::debug_string(device) + "\n";
    return text;
}

std::string renderer_text(Snapshot const& snapshot, Redactor const& redact)
{
    std::string text = fmt::format("State: {}\nExecutable: {}\n\n", snapshot.renderer_state, snapshot.renderer_path);
    if (snapshot.renderer_output.empty())
        return text + "The renderer printed nothing in this run.\n";
    text += fmt::format("Its last {} output lines, oldest first\n", snapshot.renderer_output.size());
    // The partial-key cut has to happen line by line, before joining: it looks only at the end of
    // the string it is given. Whole keys are still in this text when it is returned and are
    // removed in gather.
    for (auto const& line : snapshot.renderer_output)
        text += redact.cut_partial_key(line) + "\n";
    return text;
}

// Takes the notes gathered on the way, such as unreadable or shortened logs, so it can be called
// only once the logs have been read.
std::string readme_text(Snapshot const& snapshot, std::vector<std::string> const& notes)
{
    std::string text = fmt::format("ZeloOrbyx {} diagnostics, taken {}\n\n", models::CURRENT_VERSION, utc_text(snapshot.taken, "%Y-%m-%d %H:%M:%S UTC"));
    text += "versions.txt          the hub, the libraries it runs with, the system and the hub's environment variables\n"
            "update_settings.txt   the update checker's settings, without the update service key\n"
            "settings.txt          the settings files, decoded\n"
            "displays.txt          the system's displays and the hub's desktop list\n"
            "usb.txt               the USB devices and the glasses among them\n"
            "renderer.txt          the renderer's state and its last output lines\n"
            "logs/                 the current log and the rotated one\n\n"
            "The update service key is not in this archive: wherever it appeared, it reads \"";
    text += removed_key;
    text += "\".\n";
    for (auto const& note : notes)
        text += "\n" + note;
    if (!notes.empty())
        text += "\n";
    return text;
}

// ---- The archive

struct Member {
    // A path relative to the archive's top folder; it may contain a slash, as in "logs/" followed
    // by a file name.
    std::string name;
    std::string text;
};

std::string errno_text(int error) { return std::strerror(error); }

// Wraps a libarchive writer and owns its handle, which is why copying is disabled. The expected
// order is opened, add for each member, then close; the destructor frees the handle on every path,
// but only close reports whether the end of the archive was written.
class ArchiveWriter {
public:
    // The descriptor is only borrowed: the temporary file still syncs and closes it afterwards. A
    // constructor cannot return a Result, so the outcome of the set-up is kept in m_opened for
    // opened() to report.
    ArchiveWriter(int fd, std::string folder, std::chrono::system_clock::time_point taken)
        : m_archive(archive_write_new())
        , m_folder(std::move(folder))
        , m_time(std::chrono::system_clock::to_time_t(taken))
    {
        if (!m_archive)
            throw std::bad_alloc();
        m_opened = archive_write_add_filter_gzip(m_archive) == ARCHIVE_OK && archive_write_set_format_pax_restricted(m_archive) == ARCHIVE_OK
            && archive_write_open_fd(m_archive, fd) == ARCHIVE_OK;
    }
    ~ArchiveWriter() { archive_write_free(m_archive); }
    ArchiveWriter(ArchiveWriter const&) = delete;
    ArchiveWriter& operator=(ArchiveWriter const&) = delete;

    zo::Result<void> opened() const
    {
        if (m_opened)
            return {};
        return failure("the archive cannot be started");
    }

    // Writes in pieces, so that a cancelled save stops within one piece's compression.
    zo::Result<void> add(Member const& member, std::atomic<bool> const& cancelled)
    {
        auto* entry = archive_entry_new();
        if (!entry)
            throw std::bad_alloc();
        archive_entry_set_pathname_utf8(entry, (m_folder + "/" + member.name).c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // A tar header comes before its data and states the size, so the size must be known and
        // set before the header is written. This is why a member's text is complete in memory
        // first.
        archive_entry_set_size(entry, static_cast<la_int64_t>(member.text.size()));
        archive_entry_set_mtime(entry, m_time, 0);
        // Anything but ARCHIVE_OK counts as failure, a warning included. The entry is freed before
        // the result is looked at, so that the error return does not leak it.
        bool const headed = archive_write_header(m_archive, entry) == ARCHIVE_OK;
        archive_entry_free(entry);
        if (!headed)
            return failure("cannot add " + member.name);
        constexpr size_t piece = 1 << 20;
        size_t written = 0;
        while (written < member.text.size()) {
            if (cancelled.load())
                return zo::make_error("the save was cancelled");
            // The call may take fewer bytes than offered, so the loop advances by what it returns.
            // A member of 2.5 MiB goes out in at least three calls, with the cancel flag checked
            // before each.
            auto const wrote = archive_write_data(m_archive, member.text.data() + written, std::min(piece, member.text.size() - written));
            // Zero counts as a failure too, since a writer that takes nothing would keep this loop
            // running forever.
            if (wrote <= 0)
                return failure("cannot write " + member.name);
            written += static_cast<size_t>(wrote);
        }
        return {};
    }

    // Writes what the compressor still holds.
    zo::Result<void> close()
    {
        if (archive_write_close(m_archive) != ARCHIVE_OK)
            return failure("cannot finish the archive");
        return {};
    }

private:
    // Must be called right after the failing libarchive call, because it reads the error kept in
    // the handle. Both the reason and the error number may be missing, and each is added only when
    // there is one.
    zo::Error failure(std::string const& what) const
    {
        std::string message = what;
        if (char const* reason = archive_error_string(m_archive))
            message += fmt::format(": {}", reason);
        if (int const error = archive_errno(m_archive); error > 0)
            message += fmt::format(" ({})", errno_text(error));
        return zo::Error { message };
    }

    struct archive* m_archive;
    std::string m_folder;
    std::time_t m_time;
    bool m_opened { false };
};

// The hidden file the archive is written to; removed unless it was given its own name.
class TemporaryFile {
public:
    // The file is made in the folder the archive will end up in, because neither link nor rename
    // works across file systems. The leading dot hides it from ordinary listings while it is being
    // written.
    static zo::Result<TemporaryFile> create(fs::path const& folder, std::string const& stem)
    {
        std::string pattern = (folder / ("." + stem + ".XXXXXX")).string();
        // mkostemp replaces the six X characters in place, so pattern holds the real path
        // afterwards. O_CLOEXEC keeps the descriptor out of programs the hub starts.
        int const fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0)
            return zo::make_error(fmt::format("cannot create a file in {}: {}", folder.string(), errno_text(errno)));
        return TemporaryFile(fd, pattern);
    }

    TemporaryFile(TemporaryFile&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
        , m_path(std::move(other.m_path))
    {
        // A moved-from string is valid but may still hold its old text. Without this the
        // moved-from object's destructor could unlink the file its new owner is using.
        other.m_path.clear();
    }
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }

    int fd() const { return m_fd; }

    // To be called once, after the archive is closed and before publish, so that write errors that
    // surface only on syncing or closing are reported before the file gets its final name.
    zo::Result<void> sync_and_close()
    {
        int const synced = ::fsync(m_fd);
        // Saved at once, since the close below may overwrite errno. The descriptor is closed even
        // if the sync failed, and m_fd becomes -1 first, so the destructor does not close it a
        // second time.
        int const error = errno;
        int const closed = ::close(std::exchange(m_fd, -1));
        if (synced != 0)
            return zo::make_error(fmt::format("cannot write the archive: {}", errno_text(error)));
        if (closed != 0)
            return zo::make_error(fmt::format("cannot write the archive: {}", errno_text(errno)));
        return {};
    }

    // Gives the file the first of `names` that no file in its folder has; it never replaces one.
    zo::Result<fs::path> publish(std::vector<fs::path> const& names)
    {
        for (auto const& name : names) {
            // link fails with EEXIST if the name is taken, so checking and naming are one atomic
            // step, which a plain rename does not offer. The file has two names for a moment until
            // the hidden one is unlinked.
            if (::link(m_path.c_str(), name.c_str()) == 0) {
                ::unlink(m_path.c_str());
                m_path.clear();
                return name;
            }
            if (errno == EEXIST)
                continue;
            // A file system without hard links (FAT on a stick): a rename after a look, which can
            // only lose a race with a file made in between.
            std::error_code error;
            if (fs::exists(name, error))
                continue;
            if (::rename(m_path.c_str(), name.c_str()) == 0) {
                // An empty path tells the destructor that there is nothing left to remove.
                m_path.clear();
                return name;
            }
            return zo::make_error(fmt::format("cannot name the archive {}: {}", name.string(), errno_text(errno)));
        }
        return zo::make_error("every name for the archive is taken");
    }

private:
    TemporaryFile(int fd, std::string path)
        : m_fd(fd)
        , m_path(std::move(path))
    {
    }

    // Minus one once the descriptor has been closed or moved away.
    int m_fd;
    // Empty once the file has been published or moved away; until then the destructor unlinks this
    // path.
    std::string m_path;
};

// Builds the members in memory, raw at first, and redacts them all in one pass at the end, so a
// new member needs no redaction of its own as long as it is added before that pass. Problems with
// the logs become notes in the README instead of failing the save. Cancelled, it returns an empty
// list.
std::vector<Member> gather(Snapshot const& snapshot, std::atomic<bool> const& cancelled)
{
    std::vector<Member> members;
    std::vector<std::string> notes;
    members.push_back({ "versions.txt", versions_text(snapshot) });
    members.push_back({ "update_settings.txt", update_settings_text(snapshot) });
    members.push_back({ "settings.txt", settings_text(snapshot) });
    members.push_back({ "displays.txt", displays_text(snapshot) });
    members.push_back({ "usb.txt", usb_text(snapshot) });
    Redactor const redact(configured_keys(snapshot));
    members.push_back({ "renderer.txt", renderer_text(snapshot, redact) });

    if (!snapshot.log_directory) {
        notes.push_back("The hub keeps no log: it has no home folder to keep it in.");
    } else {
        // Log lines may still sit in the sink's buffer; flushing first brings the latest ones into
        // the file that is read below.
        if (auto sink = zo::log::current_sink())
            sink->flush();
        std::vector<fs::path> logs;
        std::error_code error;
        for (auto it = fs::directory_iterator(*snapshot.log_directory, error); !error && it != fs::directory_iterator(); it.increment(error)) {
            std::error_code ignored;
            // extension() looks at the last dot only, so "a.1.log" is taken. The file-type check
            // passes over a folder with such a name.
            if (it->path().extension() == ".log" && it->is_regular_file(ignored))
                logs.push_back(it->path());
        }
        if (error)
            notes.push_back(fmt::format("The log folder {} cannot be read: {}", snapshot.log_directory->string(), error.message()));
        std::sort(logs.begin(), logs.end());
        for (auto const& log : logs) {
            if (cancelled.load())
                break;
            bool cut = false;
            auto text = read_file(log, max_log_bytes, &cut);
            if (!text) {
                notes.push_back(text.error().message);
                continue;
            }
            // Shifting by 20 bits turns bytes into MiB: 8388608 bytes would read as 8.
            if (cut)
                notes.push_back(fmt::format("logs/{} holds the last {} MiB of the log only.", log.filename().string(), max_log_bytes >> 20));
            members.push_back({ "logs/" + log.filename().string(), std::move(*text) });
        }
    }
    // Added last but placed first: its text needs the complete notes, while a reader should meet
    // it at the top. It also has to be in the list before the redaction below, since notes can
    // carry paths and error texts.
    members.insert(members.begin(), { "README.txt", readme_text(snapshot, notes) });

    for (auto& member : members) {
        if (cancelled.load())
            break;
        // A file of the log folder may carry a key in its name as well.
        member.name = redact(member.name);
        member.text = redact(member.text);
    }
    // Nothing unredacted may reach the archive, even by a later mistake.
    if (cancelled.load())
        members.clear();
    return members;
}

}

// Gives a name such as "zelo_orbyx-diagnostics-20300102T030405Z". It has no colons, which some
// file systems refuse, and names sort by time. It serves as both the file name and the folder
// inside the archive.
std::string archive_stem(std::chrono::system_clock::time_point taken)
{
    return "zelo_orbyx-diagnostics-" + utc_text(taken, "%Y%m%dT%H%M%SZ");
}

// Tries the configured download folder, then "Downloads" in the home folder, then the home folder
// itself, and returns the first that is or can be made a directory. GLib returns null when no
// download folder is configured, hence the checks.
zo::Result<fs::path> downloads_directory()
{
    std::vector<fs::path> candidates;
    if (char const* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); downloads && *downloads)
        candidates.emplace_back(downloads);
    if (char const* home = g_get_home_dir(); home && *home) {
        candidates.push_back(fs::path(home) / "Downloads");
        candidates.emplace_back(home);
    }
    for (auto const& candidate : candidates) {
        std::error_code error;
        fs::create_directories(candidate, error);
        // Decides by what is there now, not by the error of create_directories, so that a folder
        // that already exists is accepted whatever that call reported.
        if (fs::is_directory(candidate, error))
            return candidate;
    }
    if (candidates.empty())
        return zo::make_error("there is no home folder to save into");
    // Names the first candidate only, the one the user would expect, although all of them failed.
    return zo::make_error(fmt::format("{} cannot be made a folder", candidates.front().string()));
}

zo::Result<fs::path> save_diagnostics(Snapshot const& snapshot, fs::path const& folder, std::atomic<bool> const& cancelled)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return zo::make_error(fmt::format("cannot make the folder {}: {}", folder.string(), error.message()));

    auto const stem = archive_stem(snapshot.taken);
    auto file = ZO_TRY(TemporaryFile::create(folder, stem));

    auto const members = gather(snapshot, cancelled);
    {
        ArchiveWriter archive(file.fd(), stem, snapshot.taken);
        ZO_TRY(archive.opened());
        for (auto const& member : members) {
            if (cancelled.load())
                return zo::make_error("the save was cancelled");
            ZO_TRY(archive.add(member, cancelled));
        }
        ZO_TRY(archive.close());
    }
    if (cancelled.load())
        return zo::make_error("the save was cancelled");
    ZO_TRY(file.sync_and_close());

    std::vector<fs::path> names { folder / (stem + ".tar.gz") };
    for (int n = 2; n <= 100; ++n)
        names.push_back(folder / fmt::format("{}-{}.tar.gz", stem, n));
    return file.publish(names);
}

}
