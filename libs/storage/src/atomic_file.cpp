#include <storage/atomic_file.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace zo::storage {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Closes the descriptor and removes the temporary file unless it got as far as the rename.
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

Result<std::unique_ptr<TemporaryFile>> create_temporary(std::filesystem::path const& target)
{
    static std::atomic<unsigned> counter { 0 };
    auto const directory = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto name = "." + target.filename().string() + "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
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
// refuse) does not undo a replacement that has already happened.
void sync_directory(std::filesystem::path const& directory)
{
    int const fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}

Result<void> replace_file(std::filesystem::path const& target, std::string_view text)
{
    auto const temporary = ZO_TRY(create_temporary(target));
    auto& file = *temporary;

    if (auto written = write_all(file.fd(), text); !written)
        return make_error("Failed to write " + file.path().string() + ": " + written.error().message);
    if (::fsync(file.fd()) != 0)
        return make_error("Failed to sync " + file.path().string() + ": " + errno_text(errno));
    if (file.close() != 0)
        return make_error("Failed to close " + file.path().string() + ": " + errno_text(errno));
    if (::rename(file.path().c_str(), target.c_str()) != 0)
        return make_error("Failed to replace " + target.string() + ": " + errno_text(errno));
    file.mark_renamed();
    sync_directory(target.parent_path());
    return {};
}

}
