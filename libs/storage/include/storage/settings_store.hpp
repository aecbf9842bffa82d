#pragma once

// The settings files: one small file per key in the settings directory, named exactly as the key,
// holding the text form of settings_codec.hpp.
//
// A SettingsStore is a cheap value: start-up makes one with the settings directory and hands copies
// to whoever binds a setting. Any thread; two saves of one key may race, and the last rename wins
// with a whole file either way.

#include <common_zox/byte_form.hpp>

#include <zo/result.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zo::storage {

class SettingsStore {
public:
    // A store without a directory. Loading or saving through it is a programming error that stops
    // the program.
    SettingsStore() = default;
    explicit SettingsStore(std::filesystem::path directory);

    // The store for <application support>/zelo_orbyx; fails when there is no home folder.
    [[nodiscard]] static Result<SettingsStore> create();

    bool has_directory() const { return !m_directory.empty(); }
    std::filesystem::path const& directory() const;

    // Nothing when the file is missing, unreadable, or not a well-formed text for a value.
    std::optional<std::vector<uint8_t>> load_bytes(std::string_view key) const;

    // Creates the directory with its parents and replaces the key's file atomically: a crash in the
    // middle of a save leaves either the old file or the new one, never a torn one.
    [[nodiscard]] Result<void> save_bytes(std::string_view key, std::span<uint8_t const> bytes) const;

    // A plain file of the hub's own in the directory (not a key's encoded value): its text; nothing
    // when it does not exist, an error when it cannot be read or is far larger than any such file.
    [[nodiscard]] Result<std::optional<std::string>> read_file(std::string_view name) const;

    // Replaces the plain file `name` with `text`, atomically as save_bytes does.
    [[nodiscard]] Result<void> write_file(std::string_view name, std::string_view text) const;

    // Removes the temporary files of saves that a killed process left behind (".<key>.<pid>.<n>.tmp"),
    // except this process's own. Only for the one process that owns the directory (the running hub);
    // the number removed.
    size_t remove_leftover_temporaries() const;

    // The same for a value in the compact byte form: nothing also when the bytes are not exactly
    // one value of T.
    template<typename T>
    std::optional<T> load(std::string_view key) const
    {
        auto bytes = load_bytes(key);
        if (!bytes)
            return std::nullopt;
        return common_zox::from_bytes<T>(*bytes);
    }

    template<typename T>
    [[nodiscard]] Result<void> save(std::string_view key, T const& value) const
    {
        return save_bytes(key, common_zox::to_bytes(value));
    }

private:
    std::filesystem::path m_directory;
};

// Keys, and the names of plain files, are file names: not empty, not "." or "..", no '/' and no NUL.
bool is_valid_key(std::string_view key);

}
