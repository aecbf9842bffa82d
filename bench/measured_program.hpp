#pragma once

// A program under measure for the renderer's benchmarks: started with its output in files of a
// folder of its own (no Wayland session around it, Mesa's software rendering, a settings folder of
// its own), killed when it goes, and read from /proc while it runs. For the benchmark's own thread.

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace zo::bench {

class MeasuredProgram {
public:
    MeasuredProgram(std::vector<std::string> argv_text, std::vector<std::string> const& variables, std::filesystem::path const& folder)
        : m_folder(folder)
    {
        std::filesystem::create_directories(folder);
        std::vector<std::string> entries;
        for (char** entry = environ; *entry; ++entry) {
            std::string_view const text = *entry;
            if (!text.starts_with("WAYLAND_DISPLAY=") && !text.starts_with("XDG_SESSION_TYPE=") && !text.starts_with("ZELO_ORBYX_PLATFORM="))
                entries.emplace_back(text);
        }
        entries.insert(entries.end(), variables.begin(), variables.end());
        entries.push_back("LIBGL_ALWAYS_SOFTWARE=1");
        entries.push_back("XDG_DATA_HOME=" + (folder / "data").string());
        std::vector<char*> envp;
        for (auto& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (auto& argument : argv_text)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        auto const out = (folder / "stdout").string();
        auto const err = (folder / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~MeasuredProgram()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

    MeasuredProgram(MeasuredProgram const&) = delete;
    MeasuredProgram& operator=(MeasuredProgram const&) = delete;

    pid_t pid() const { return m_pid; }

    bool running() const
    {
        int status = 0;
        return m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == 0;
    }

    // What it wrote on standard output so far.
    std::string standard_output() const { return read(m_folder / "stdout"); }
    // Standard output and standard error, for a failure's message.
    std::string output() const { return read(m_folder / "stdout") + read(m_folder / "stderr"); }

    // Nanoseconds on a CPU, all threads.
    uint64_t cpu_ns() const
    {
        uint64_t total = 0;
        for (auto const& [id, thread] : threads())
            total += thread.ns;
        return total;
    }

    struct Thread {
        std::string name;
        uint64_t ns { 0 };
        uint64_t runs { 0 };
    };
    // Each thread's name, nanoseconds on a CPU and times it ran, by thread id.
    std::map<std::string, Thread> threads() const
    {
        std::map<std::string, Thread> found;
        std::error_code error;
        for (auto const& task : std::filesystem::directory_iterator("/proc/" + std::to_string(m_pid) + "/task", error)) {
            std::ifstream in(task.path() / "schedstat");
            std::ifstream comm(task.path() / "comm");
            Thread thread;
            uint64_t waiting = 0;
            if (in >> thread.ns >> waiting >> thread.runs) {
                std::getline(comm, thread.name);
                found[task.path().filename().string()] = thread;
            }
        }
        return found;
    }

    // Where the time went since `before` over `elapsed` seconds: the four busiest groups of threads
    // by name (Mesa's rasteriser threads are llvmpipe-N, PipeWire's pw-*), as a share of a core each.
    std::string busiest_threads(std::map<std::string, Thread> const& before, double elapsed) const
    {
        std::map<std::string, std::pair<double, int>> by_name;
        for (auto const& [id, thread] : threads()) {
            auto const earlier = before.find(id);
            uint64_t const ns = thread.ns - (earlier == before.end() ? 0 : earlier->second.ns);
            auto& entry = by_name[thread.name.substr(0, thread.name.find('-'))];
            entry.first += static_cast<double>(ns) / 1e9 / elapsed * 100;
            ++entry.second;
        }
        std::vector<std::pair<double, std::string>> busiest;
        for (auto const& [name, entry] : by_name)
            busiest.emplace_back(entry.first, fmt::format("{} ({} threads)", name, entry.second));
        std::sort(busiest.rbegin(), busiest.rend());
        std::string line;
        for (size_t i = 0; i < std::min<size_t>(busiest.size(), 4); ++i)
            line += fmt::format("{}{} {:.1f} %", line.empty() ? "" : ", ", busiest[i].second, busiest[i].first);
        return line;
    }

    // The proportional set size in kB, or 0 when it cannot be read.
    uint64_t pss_kb() const
    {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(in, line)) {
            uint64_t kb = 0;
            if (std::sscanf(line.c_str(), "Pss: %lu kB", &kb) == 1)
                return kb;
        }
        return 0;
    }

    // The biggest parts of the proportional set size, for a miss to be followed.
    std::string pss_parts() const
    {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/smaps");
        std::string line;
        std::string mapping;
        std::map<std::string, uint64_t> parts;
        while (std::getline(in, line)) {
            uint64_t kb = 0;
            if (std::sscanf(line.c_str(), "Pss: %lu kB", &kb) == 1) {
                parts[mapping] += kb;
            } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
                auto const slash = line.find_first_of("/[");
                mapping = slash == std::string::npos ? "anonymous" : line.substr(slash);
                if (mapping.starts_with("/SYSV"))
                    mapping = "shared memory";
                else if (mapping.starts_with("/"))
                    mapping = std::filesystem::path(mapping).filename().string();
            }
        }
        std::vector<std::pair<uint64_t, std::string>> sorted;
        for (auto const& [name, kb] : parts)
            sorted.emplace_back(kb, name);
        std::sort(sorted.rbegin(), sorted.rend());
        std::string text;
        for (size_t i = 0; i < std::min<size_t>(sorted.size(), 5); ++i)
            text += fmt::format("{}{} {:.1f} MB", text.empty() ? "" : ", ", sorted[i].second, static_cast<double>(sorted[i].first) / 1024);
        return text;
    }

private:
    static std::string read(std::filesystem::path const& path)
    {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::filesystem::path m_folder;
    pid_t m_pid { -1 };
};

}
