#include <logging/daily_file_sink.hpp>
#include <system/os.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

namespace zelo_orbyx::logging {

namespace {

std::tm local_time(std::chrono::system_clock::time_point point)
{
    std::time_t const seconds = std::chrono::system_clock::to_time_t(point);
    std::tm local {};
    localtime_r(&seconds, &local);
    return local;
}

bool same_local_date(std::chrono::system_clock::time_point a, std::chrono::system_clock::time_point b)
{
    auto const first = local_time(a);
    auto const second = local_time(b);
    return first.tm_year == second.tm_year && first.tm_yday == second.tm_yday;
}

bool all_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "YYYY-MM-DD_HH-MM-SS".
bool is_timestamp(std::string_view text)
{
    static constexpr std::string_view shape = "0000-00-00_00-00-00";
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        bool const digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == '0' ? !digit : text[i] != shape[i])
            return false;
    }
    return true;
}

std::string current_name(std::string_view base_name) { return fmt::format("{}_rCURRENT.log", base_name); }

}

DailyFileSink::DailyFileSink(Private, std::filesystem::path directory, std::string base_name, Clock clock)
    : m_directory(std::move(directory))
    , m_base_name(std::move(base_name))
    , m_clock(std::move(clock))
{
}

DailyFileSink::~DailyFileSink()
{
    if (m_file)
        std::fclose(m_file);
}

zo::Result<std::shared_ptr<DailyFileSink>> DailyFileSink::create(std::filesystem::path directory, std::string base_name, Clock clock)
{
    if (!clock)
        clock = [] { return std::chrono::system_clock::now(); };
    auto sink = std::make_shared<DailyFileSink>(Private {}, std::move(directory), std::move(base_name), std::move(clock));
    ZO_TRY(sink->start());
    return sink;
}

std::filesystem::path DailyFileSink::current_path() const { return m_directory / current_name(m_base_name); }

std::string DailyFileSink::rotated_name(std::string_view base_name, std::chrono::system_clock::time_point created)
{
    auto const local = local_time(created);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    return fmt::format("{}_r{}.log", base_name, stamp);
}

bool DailyFileSink::is_rotated_name(std::string_view base_name, std::string_view name)
{
    auto const prefix = fmt::format("{}_r", base_name);
    if (!name.starts_with(prefix) || !name.ends_with(".log"))
        return false;
    name.remove_prefix(prefix.size());
    name.remove_suffix(4);
    if (!is_timestamp(name.substr(0, 19)))
        return false;
    auto const rest = name.substr(19);
    static constexpr std::string_view restart = ".restart-";
    return rest.empty() || (rest.starts_with(restart) && all_digits(rest.substr(restart.size())));
}

zo::Result<void> DailyFileSink::start()
{
    std::error_code error;
    std::filesystem::create_directories(m_directory, error);
    if (error)
        return zo::make_error(fmt::format("cannot create {}: {}", m_directory.string(), error.message()));

    auto const current = current_path();
    if (std::filesystem::is_regular_file(current, error)) {
        auto const created = zo::os::file_creation_time(current).value_or(m_clock());
        // When the rename fails this run appends to the old file, which keeps its lines.
        if (auto rotated = move_current_aside(created))
            delete_rotated_except(*rotated);
    }
    return open_current();
}

zo::Result<std::filesystem::path> DailyFileSink::move_current_aside(std::chrono::system_clock::time_point created)
{
    auto const base = rotated_name(m_base_name, created);
    auto target = m_directory / base;
    std::error_code error;
    for (int restart = 1;; ++restart) {
        bool const taken = std::filesystem::exists(target, error);
        if (error)
            return zo::make_error(fmt::format("cannot examine {}: {}", target.string(), error.message()));
        if (!taken)
            break;
        auto name = base;
        name.insert(name.size() - 4, fmt::format(".restart-{:04}", restart));
        target = m_directory / name;
    }
    std::filesystem::rename(current_path(), target, error);
    if (error)
        return zo::make_error(fmt::format("cannot rename {}: {}", current_path().string(), error.message()));
    return target;
}

zo::Result<void> DailyFileSink::open_current()
{
    auto const path = current_path();
    std::error_code error;
    bool const existed = std::filesystem::exists(path, error);
    // "e": the renderer and other children must not inherit the log's descriptor.
    m_file = std::fopen(path.c_str(), "ae");
    if (!m_file)
        return zo::make_error(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    m_created = existed ? zo::os::file_creation_time(path).value_or(m_clock()) : m_clock();
    return {};
}

void DailyFileSink::delete_rotated_except(std::filesystem::path const& keep)
{
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(m_directory, error); !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        auto const name = it->path().filename().string();
        if (it->path() != keep && is_rotated_name(m_base_name, name)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

std::optional<std::string> DailyFileSink::rotate(std::chrono::system_clock::time_point now)
{
    std::fclose(m_file);
    m_file = nullptr;
    auto rotated = move_current_aside(m_created);
    if (rotated)
        delete_rotated_except(*rotated);
    if (auto opened = open_current(); !opened)
        throw spdlog::spdlog_ex(fmt::format("Failed to start a new log file: {}", opened.error().message));
    // Whether or not the rename worked, the next attempt belongs to the next day, not the next line.
    m_created = now;
    if (!rotated)
        return fmt::format("Failed to rotate the log file: {}", rotated.error().message);
    return std::nullopt;
}

void DailyFileSink::sink_it_(spdlog::details::log_msg const& message)
{
    if (!m_file) {
        if (auto opened = open_current(); !opened)
            throw spdlog::spdlog_ex(fmt::format("Failed to open the log file: {}", opened.error().message));
    }
    std::optional<std::string> rotation_failure;
    auto const now = m_clock();
    if (!same_local_date(m_created, now))
        rotation_failure = rotate(now);

    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size() || std::fflush(m_file) != 0)
        throw spdlog::spdlog_ex(fmt::format("Failed to write to {}: {}", current_path().string(), std::strerror(errno)));
    // Reported only after the line is safe; spdlog's error handler shows it on standard error.
    if (rotation_failure)
        throw spdlog::spdlog_ex(*rotation_failure);
}

void DailyFileSink::flush_()
{
    if (m_file)
        std::fflush(m_file);
}

}
