#include <system/os.hpp>
#include <logging/logger.hpp>

#include <storage/app_dirs.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zelo_orbyx::logging {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::utils::logger";

spdlog::level::level_enum to_spdlog(zo::log::Level level)
{
    switch (level) {
    case zo::log::Level::Error:
        return spdlog::level::err;
    case zo::log::Level::Warn:
        return spdlog::level::warn;
    case zo::log::Level::Info:
        return spdlog::level::info;
    case zo::log::Level::Debug:
        return spdlog::level::debug;
    case zo::log::Level::Trace:
        return spdlog::level::trace;
    case zo::log::Level::Off:
        break;
    }
    return spdlog::level::off;
}

zo::log::Level from_spdlog(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err:
        return zo::log::Level::Error;
    case spdlog::level::warn:
        return zo::log::Level::Warn;
    case spdlog::level::info:
        return zo::log::Level::Info;
    case spdlog::level::debug:
        return zo::log::Level::Debug;
    case spdlog::level::trace:
        return zo::log::Level::Trace;
    default:
        return zo::log::Level::Off;
    }
}

class LineFormatter final : public spdlog::formatter {
public:
    void format(spdlog::details::log_msg const& message, spdlog::memory_buf_t& out) override
    {
        zo::log::Record const record {
            from_spdlog(message.level),
            std::string_view(message.logger_name.data(), message.logger_name.size()),
            std::string_view(message.payload.data(), message.payload.size()),
        };
        logs_format(out, message.time, record);
        out.push_back('\n');
    }
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// The facade's filter has already chosen the record; each spdlog sink applies its own level.
class SpdlogBridge final : public zo::log::Sink {
public:
    explicit SpdlogBridge(std::shared_ptr<spdlog::logger> logger)
        : m_logger(std::move(logger))
    {
    }
    ~SpdlogBridge() override { m_logger->flush(); }

    void write(zo::log::Record const& record) override
    {
        m_logger->log(spdlog::source_loc {}, to_spdlog(record.level), spdlog::string_view_t(record.message.data(), record.message.size()));
    }
    void flush() override { m_logger->flush(); }

private:
    std::shared_ptr<spdlog::logger> m_logger;
};

}

void logs_format(spdlog::memory_buf_t& out, std::chrono::system_clock::time_point, zo::log::Record const& record)
{
    auto const level = zo::log::level_text(record.level);
    out.append(level.data(), level.data() + level.size());
    out.append(std::string_view(": "));
    out.append(record.message.data(), record.message.data() + record.message.size());
}

zo::log::Filter log_filter_from(char const* variable_value)
{
    if (variable_value == nullptr)
        return zo::log::Filter::default_filter();
    return zo::log::Filter::parse(variable_value).value_or(zo::log::Filter::default_filter());
}

std::optional<std::string> log_filter_warning(std::string_view text)
{
    if (!zo::log::Filter::parse(text))
        return std::nullopt;
    // The roots of every target the hub and its libraries log under.
    static constexpr std::string_view roots[] = { "zelo_orbyx", "input_handler", "zo", zo::log::usb_library_target };
    auto const names_hub_target = [](std::string_view target) {
        return std::any_of(std::begin(roots), std::end(roots), [&](std::string_view root) {
            return target == root || (target.starts_with(root) && target.substr(root.size()).starts_with("::"));
        });
    };
    std::vector<std::string_view> targets;
    for (std::string_view rest = text; !rest.empty();) {
        auto const comma = rest.find(',');
        auto item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view {} : rest.substr(comma + 1);
        while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front())))
            item.remove_prefix(1);
        while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back())))
            item.remove_suffix(1);
        if (item.empty())
            continue;
        // Any level, alone or for a target, means the value was written with levels in mind.
        if (item.find('=') != std::string_view::npos || zo::log::parse_level(item))
            return std::nullopt;
        if (names_hub_target(item))
            return std::nullopt;
        targets.push_back(item);
    }
    return fmt::format("{}=\"{}\" names no level and no target of the hub: it is read as the target{} \"{}\" at every level, and "
                       "everything else is logged at error level only",
        log_filter_variable, text, targets.size() == 1 ? "" : "s", fmt::join(targets, "\", \""));
}

std::string log_base_name()
{
    auto const executable = zo::os::current_executable_path();
    if (!executable || executable->filename().empty())
        return "zelo_orbyx";
    return executable->stem().string();
}

zo::Result<void> start_logger(LoggerOptions options)
{
    auto const file = ZO_TRY(DailyFileSink::create(options.directory, options.base_name, std::move(options.clock)));
    try {
        auto console = options.console ? options.console : std::make_shared<spdlog::sinks::stdout_sink_mt>();
        file->set_formatter(std::make_unique<LineFormatter>());
        file->set_level(spdlog::level::trace);
        console->set_formatter(std::make_unique<LineFormatter>());
        console->set_level(spdlog::level::debug);
        auto logger = std::make_shared<spdlog::logger>("zelo_orbyx", spdlog::sinks_init_list { file, console });
        logger->set_level(spdlog::level::trace);
        zo::log::install(std::make_shared<SpdlogBridge>(std::move(logger)), std::move(options.filter));
    } catch (spdlog::spdlog_ex const& error) {
        return zo::make_error(error.what());
    }
    return {};
}

std::optional<std::filesystem::path> log_directory()
{
    auto const support = zo::storage::application_support_directory();
    if (!support)
        return std::nullopt;
    return *support / zo::storage::app_folder_name / "log";
}

void init_logger()
{
    auto const found = log_directory();
    if (!found)
        return;
    auto const& directory = *found;
    // Printed before the logger runs, in the form of its lines.
    fmt::print("INFO: Logs will be saved to: {}\n", directory.string());
    std::fflush(stdout);

    LoggerOptions options;
    options.directory = directory;
    options.base_name = log_base_name();
    char const* const text = std::getenv(log_filter_variable);
    if (text) {
        if (auto warning = log_filter_warning(text))
            std::fprintf(stderr, "WARN: %s\n", warning->c_str());
    }
    options.filter = log_filter_from(text);
    if (auto started = start_logger(std::move(options)); !started)
        zo::log::error(log_target, "Failed to start logger: {}", started.error().message);
}

}
