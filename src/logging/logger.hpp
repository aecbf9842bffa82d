#pragma once

// Connects the logging facade (<zo/log.hpp>) to the log file and standard output, through spdlog.
// init_logger and start_logger: UI thread, at start-up. logs_format: any thread.

#include <logging/daily_file_sink.hpp>

#include <zo/log.hpp>
#include <zo/result.hpp>

#include <spdlog/common.h>
#include <spdlog/sinks/sink.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelo_orbyx::logging {

// Replaces the default log filter for one run; syntax of zo::log::Filter::parse.
inline constexpr char const* log_filter_variable = "ZELO_ORBYX_LOG";

// Writes one line without its line end: the level's text, ": ", the message. The time is not used.
void logs_format(spdlog::memory_buf_t& out, std::chrono::system_clock::time_point now, zo::log::Record const& record);

// The variable's value as a filter; the default filter when it is unset or unparsable.
zo::log::Filter log_filter_from(char const* variable_value);

// The one warning line for a ZELO_ORBYX_LOG value that parses but names no level at all and no target of
// the hub (a typo for a level, such as "verbose", reads as a target enabled at every level and
// leaves every other target at errors only); nothing otherwise.
std::optional<std::string> log_filter_warning(std::string_view text);

// The executable's file name without extension.
std::string log_base_name();

// The folder the log files go to, in the settings folder; none without a home to put it in.
std::optional<std::filesystem::path> log_directory();

struct LoggerOptions {
    std::filesystem::path directory;
    std::string base_name;
    zo::log::Filter filter { zo::log::Filter::default_filter() };
    Clock clock;
    // Receives debug records and above; standard output when empty.
    std::shared_ptr<spdlog::sinks::sink> console;
};

// Starts the file and console sinks and installs them into the facade.
[[nodiscard]] zo::Result<void> start_logger(LoggerOptions);

// The start-up step: the log goes to <application support>/zelo_orbyx/log. Without a home folder
// there is no log and no message; when the log cannot start, the error goes to standard output
// and the program goes on.
void init_logger();

}
