#include <storage/app_dirs.hpp>
#include <storage/atomic_file.hpp>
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
    return SettingsStore(ZO_TRY(settings_directory()));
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
    if (!is_valid_key(key))
        return make_error("Invalid settings key \"" + std::string(key) + "\"");
    auto const text = ZO_TRY(encode_settings_text(bytes));
    return write_file(key, text);
}

Result<std::optional<std::string>> SettingsStore::read_file(std::string_view name) const
{
    auto const& folder = directory();
    if (!is_valid_key(name))
        return make_error("Invalid file name \"" + std::string(name) + "\"");
    auto const path = folder / name;

    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        if (error)
            return make_error("Failed to read " + path.string() + ": " + error.message());
        return std::optional<std::string> {};
    }
    if (!std::filesystem::is_regular_file(path, error))
        return make_error(path.string() + " is not a file");
    auto const size = std::filesystem::file_size(path, error);
    if (error)
        return make_error("Failed to read " + path.string() + ": " + error.message());
    if (size > max_file_size)
        return make_error(path.string() + " is too large (" + std::to_string(size) + " bytes)");

    std::ifstream file(path, std::ios::binary);
    if (!file)
        return make_error("Failed to open " + path.string() + ": " + errno_text(errno));
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return make_error("Failed to read " + path.string());
    return std::optional<std::string>(std::move(text));
}

Result<void> SettingsStore::write_file(std::string_view name, std::string_view text) const
{
    auto const& folder = directory();
    if (!is_valid_key(name))
        return make_error("Invalid file name \"" + std::string(name) + "\"");

    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return make_error("Failed to create " + folder.string() + ": " + error.message());

    return replace_file(folder / name, text);
}

}
