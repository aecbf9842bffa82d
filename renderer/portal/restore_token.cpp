#include <portal/restore_token.hpp>

#include <scene/settings.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zo::renderer::portal {

namespace {

// The portal's tokens are UUIDs; anything much longer, or with other than printable characters, is
// not one of them.
constexpr std::size_t longest_token = 256;

bool looks_like_token(std::string_view text)
{
    return !text.empty() && text.size() <= longest_token && std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 127; });
}

}

std::filesystem::path restore_token_path() { return settings_path().parent_path() / "screen_cast_token"; }

zo::Result<std::optional<std::string>> RestoreTokenFile::read() const
{
    std::error_code error;
    if (!std::filesystem::exists(m_path, error) && !error)
        return std::optional<std::string> {};
    std::ifstream file(m_path);
    if (!file)
        return zo::make_error(fmt::format("cannot read {}: {}", m_path.string(), std::strerror(errno)));
    std::stringstream text;
    text << file.rdbuf();
    std::string token = text.str();
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    if (!looks_like_token(token))
        return zo::make_error(fmt::format("{} holds no restore token", m_path.string()));
    return std::optional<std::string>(std::move(token));
}

zo::Result<void> RestoreTokenFile::store(std::string_view token) const
{
    if (!looks_like_token(token))
        return zo::make_error(fmt::format("the portal's restore token is not one to keep in {}", m_path.string()));
    std::error_code error;
    std::filesystem::create_directories(m_path.parent_path(), error);
    auto const temporary = m_path.string() + fmt::format(".{}.tmp", ::getpid());
    // Made 0600 from the start, whatever the umask, so that the token is never readable by others.
    int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return zo::make_error(fmt::format("cannot write {}: {}", temporary, std::strerror(errno)));
    std::string const text = std::string(token) + "\n";
    bool const written = ::fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    int const write_error = errno;
    ::close(fd);
    if (!written) {
        std::filesystem::remove(temporary, error);
        return zo::make_error(fmt::format("cannot write {}: {}", temporary, std::strerror(write_error)));
    }
    std::filesystem::rename(temporary, m_path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return zo::make_error(fmt::format("cannot replace {}: {}", m_path.string(), error.message()));
    }
    return {};
}

zo::Result<void> RestoreTokenFile::drop() const
{
    std::error_code error;
    std::filesystem::remove(m_path, error);
    if (error)
        return zo::make_error(fmt::format("cannot remove {}: {}", m_path.string(), error.message()));
    return {};
}

}
