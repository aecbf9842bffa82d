#include <storage/app_dirs.hpp>
#include <storage/settings_codec.hpp>
#include <storage/settings_store.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace zo::storage {

namespace {

// A settings file is a few hundred characters at most; anything far larger is not ours and is not
// read into memory. Twice the inflated limit covers any stream that could pass that limit.
constexpr std::uintmax_t max_file_size = 2 * max_inflated_size + 64;

std::string errno_text(int error) { return std::strerror(error); }

// Closes the descriptor and removes the temporary file unless the save got as far as the rename.
class TemporaryFile {
public:
    TemporaryFile(int fd, std::filesystem::path path)
        : m_fd(fd)
        , m_path(std::move(path))
    {
    }
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_renamed)
            ::unlink(m_path.c_str());
    }
    TemporaryFile(TemporaryFile const&) = delete;
    TemporaryFile& operator=(TemporaryFile const&) = delete;

    int fd() const { return m_fd; }
    std::filesystem::path const& path() const { return m_path; }

    int close()
    {
        int const status = ::close(m_fd);
        m_fd = -1;
        return status;
    }
    void mark_renamed() { m_renamed = true; }

private:
    int m_fd;
    std::filesystem::path m_path;
    bool m_renamed { false };
};

Result<std::unique_ptr<TemporaryFile>> create_temporary(std::filesystem::path const& directory, std::string_view key)
{
    static std::atomic<unsigned> counter { 0 };
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto name = "." + std::string(key) + "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
        auto path = directory / name;
        int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return std::make_unique<TemporaryFile>(fd, std::move(path));
        if (errno != EEXIST)
            return make_error("Failed to create " + path.string() + ": " + errno_text(errno));
    }
    return make_error("Failed to create a temporary file in " + directory.string());
}

Result<void> write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        auto const written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return make_error(errno_text(errno));
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

// Makes the rename itself durable. A directory that cannot be opened or synced (some file systems
// refuse) does not undo a save that has already replaced the file.
void sync_directory(std::filesystem::path const& directory)
{
    int const fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}

bool is_valid_key(std::string_view key)
{
    return !key.empty() && key != "." && key != ".." && key.find('/') == std::string_view::npos && key.find('\0') == std::string_view::npos;
}

SettingsStore::SettingsStore(std::filesystem::path directory)
    : m_directory(std::move(directory))
{
}

Result<SettingsStore> SettingsStore::create()
{
    auto directory = settings_directory();
    if (!directory)
        return directory.error();
    return SettingsStore(std::move(*directory));
}

std::filesystem::path const& SettingsStore::directory() const
{
    if (m_directory.empty()) {
        std::fputs("Settings used before the settings directory was set\n", stderr);
        std::abort();
    }
    return m_directory;
}

std::optional<std::vector<uint8_t>> SettingsStore::load_bytes(std::string_view key) const
{
    auto const& folder = directory();
    if (!is_valid_key(key))
        return std::nullopt;
    auto const path = folder / key;

    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    auto const size = std::filesystem::file_size(path, error);
    if (error || size > max_file_size)
        return std::nullopt;

    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad() || text.size() > max_file_size)
        return std::nullopt;
    return decode_settings_text(text);
}

size_t SettingsStore::remove_leftover_temporaries() const
{
    auto const own = "." + std::to_string(::getpid()) + ".";
    auto const digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    size_t removed = 0;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(directory(), error)) {
        // ".<key>.<pid>.<n>.tmp": the key may hold dots, the rest may not.
        auto const file_name = entry.path().filename().string();
        std::string_view const name = file_name;
        if (!name.starts_with('.') || !name.ends_with(".tmp") || !entry.is_regular_file(error))
            continue;
        auto rest = name.substr(0, name.size() - 4);
        auto const counter_dot = rest.rfind('.');
        auto const pid_dot = counter_dot == std::string_view::npos || counter_dot == 0 ? std::string_view::npos : rest.rfind('.', counter_dot - 1);
        if (pid_dot == std::string_view::npos || pid_dot == 0 || !digits(rest.substr(counter_dot + 1))
            || !digits(rest.substr(pid_dot + 1, counter_dot - pid_dot - 1)) || !is_valid_key(rest.substr(1, pid_dot - 1))
            || rest.substr(pid_dot, own.size()) == own)
            continue;
        if (std::filesystem::remove(entry.path(), error))
            ++removed;
    }
    return removed;
}

Result<void> SettingsStore::save_bytes(std::string_view key, std::span<uint8_t const> bytes) const
{
    auto const& folder = directory();
    if (!is_valid_key(key))
        return make_error("Invalid settings key \"" + std::string(key) + "\"");

    auto text = encode_settings_text(bytes);
    if (!text)
        return text.error();

    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return make_error("Failed to create " + folder.string() + ": " + error.message());

    auto temporary = create_temporary(folder, key);
    if (!temporary)
        return temporary.error();
    auto& file = **temporary;

    if (auto written = write_all(file.fd(), *text); !written)
        return make_error("Failed to write " + file.path().string() + ": " + written.error().message);
    if (::fsync(file.fd()) != 0)
        return make_error("Failed to sync " + file.path().string() + ": " + errno_text(errno));
    if (file.close() != 0)
        return make_error("Failed to close " + file.path().string() + ": " + errno_text(errno));

    auto const target = folder / key;
    if (::rename(file.path().c_str(), target.c_str()) != 0)
        return make_error("Failed to replace " + target.string() + ": " + errno_text(errno));
    file.mark_renamed();
    sync_directory(folder);
    return {};
}

}
