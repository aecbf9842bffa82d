#pragma once

// The log file with daily rotation: "<base>_rCURRENT.log" is written; before a line is written on a
// later local date than the one the current file was created on, the current file becomes
// "<base>_r<creation time>.log" (".restart-NNNN" before ".log" when that name is taken) and a new
// current file starts. One rotated file is kept: every rotation deletes the older ones. A current
// file left by an earlier run is rotated when the sink is created, so each run starts a fresh file.
//
// Any thread: spdlog's base sink serialises every call under its mutex, so lines never interleave.

#include <zo/result.hpp>

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zelo_orbyx::logging {

using Clock = std::function<std::chrono::system_clock::time_point()>;

class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Creates the directory with its parents, rotates a leftover current file and opens a new one.
    [[nodiscard]] static zo::Result<std::shared_ptr<DailyFileSink>> create(std::filesystem::path directory, std::string base_name, Clock clock);
    ~DailyFileSink() override;

    std::filesystem::path current_path() const;

    // "<base>_r%Y-%m-%d_%H-%M-%S.log" in local time.
    static std::string rotated_name(std::string_view base_name, std::chrono::system_clock::time_point created);
    // Whether a file name is one of this base name's rotated files, with or without a collision suffix.
    static bool is_rotated_name(std::string_view base_name, std::string_view file_name);

protected:
    void sink_it_(spdlog::details::log_msg const&) override;
    void flush_() override;

private:
    struct Private { };

public:
    DailyFileSink(Private, std::filesystem::path directory, std::string base_name, Clock clock);

private:
    zo::Result<void> start();
    // Returns the text of a failed rename; the sink goes on writing to the current file then.
    std::optional<std::string> rotate(std::chrono::system_clock::time_point now);
    // Renames the current file to a free rotated name for its creation time; returns that name.
    zo::Result<std::filesystem::path> move_current_aside(std::chrono::system_clock::time_point created);
    zo::Result<void> open_current();
    void delete_rotated_except(std::filesystem::path const& keep);

    std::filesystem::path m_directory;
    std::string m_base_name;
    Clock m_clock;
    std::FILE* m_file { nullptr };
    std::chrono::system_clock::time_point m_created;
};

}
