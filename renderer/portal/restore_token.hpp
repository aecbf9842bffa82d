#pragma once

// The screen-cast portal's restore token, kept in screen_cast_token of the settings folder: the
// portal hands one out when the user allows the screen cast, and a later start that shows it back
// gets the same monitors without the dialog. The portal answers every start with the token for the
// next, a new one or the same, which replaces the kept one. Any thread; one writer at a time.

#include <zo/result.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zo::renderer::portal {

// The settings folder's screen_cast_token.
std::filesystem::path restore_token_path();

class RestoreTokenFile {
public:
    explicit RestoreTokenFile(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }

    // Nothing when there is no file; an error names a file that does not read or holds no token.
    [[nodiscard]] zo::Result<std::optional<std::string>> read() const;
    // The file is replaced whole, never half written, and only its owner may read it: the token
    // lets any program of the user's record the screen without asking.
    [[nodiscard]] zo::Result<void> store(std::string_view token) const;
    // The token the portal no longer takes; no file is no error.
    [[nodiscard]] zo::Result<void> drop() const;

    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}
