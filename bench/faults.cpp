// The hub's parts under faults, each against what must hold; bench/faults.sh runs it.
//
//   settings   SIGKILL at random points of a loop of saves, 1000 times: the file always decodes to a
//              value that was saved, and the next start leaves no temporary file behind.
//   full       (in a mount namespace of its own) the settings folder full, then read-only: each
//              failed save is one clear error and the value saved before still loads.
//   log        8 threads x 10,000 lines across a forced rotation: every line whole, none lost, one
//              rotated file kept.
//   update     a versions endpoint that accepts and never answers, one that answers a byte at a
//              time, and one with a self-signed certificate: each check ends by itself, with the
//              time it took against the stated bound.
//
// One line per figure; the exit status is non-zero when something did not hold.

#include <logging/daily_file_sink.hpp>
#include <storage/settings_store.hpp>
#include <update_server.hpp>
#include <updates/check_updates.hpp>
#include <updates/update_config.hpp>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using zelo_orbyx::tests::Transport;
using zelo_orbyx::tests::UpdateServer;

fs::path scratch_folder(char const* prefix)
{
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        fmt::print(stderr, "cannot make a scratch folder: {}\n", std::strerror(errno));
        std::exit(2);
    }
    return pattern;
}

std::vector<uint8_t> counter_bytes(uint32_t value) { return { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) }; }

bool settings_under_sigkill()
{
    constexpr int kills = 1000;
    auto const folder = scratch_folder("zo_faults_settings_");
    zo::storage::SettingsStore const store(folder);
    if (!store.save_bytes("ar_space_settings", counter_bytes(0)).ok())
        return false;

    std::mt19937 random(7);
    int torn = 0;
    int with_temporaries = 0;
    uint32_t highest = 0;
    for (int kill = 0; kill < kills; ++kill) {
        pid_t const child = ::fork();
        if (child == 0) {
            // Saves for ever, each value one higher than the last one on disk.
            auto const last = store.load_bytes("ar_space_settings");
            uint32_t value = last && last->size() == 4 ? (*last)[0] | (*last)[1] << 8 | (*last)[2] << 16 | uint32_t((*last)[3]) << 24 : 0;
            for (;;)
                (void)store.save_bytes("ar_space_settings", counter_bytes(++value));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        auto const loaded = store.load_bytes("ar_space_settings");
        if (!loaded || loaded->size() != 4) {
            ++torn;
            continue;
        }
        uint32_t const value = (*loaded)[0] | (*loaded)[1] << 8 | (*loaded)[2] << 16 | uint32_t((*loaded)[3]) << 24;
        // Saves only count up: an older value than one seen before would be a lost save.
        if (value < highest)
            ++torn;
        highest = value;
        size_t files = 0;
        for ([[maybe_unused]] auto const& entry : fs::directory_iterator(folder))
            ++files;
        with_temporaries += files > 1;
        // The next start.
        store.remove_leftover_temporaries();
    }
    size_t left = 0;
    for ([[maybe_unused]] auto const& entry : fs::directory_iterator(folder))
        ++left;
    fs::remove_all(folder);
    fmt::print("settings: {} SIGKILLs during saves ({} values saved)   unreadable or older values {}   kills that left a temporary file {}   "
               "files after the next start {} (goal: 0 unreadable, 1 file)\n",
        kills, highest, torn, with_temporaries, left);
    return torn == 0 && left == 1;
}

bool settings_on_a_full_then_read_only_folder()
{
    auto const folder = scratch_folder("zo_faults_full_");
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
        fmt::print("full: skipped, a small file system could not be mounted ({}); run in a mount namespace as root\n", std::strerror(errno));
        fs::remove_all(folder);
        return true;
    }
    zo::storage::SettingsStore const store(folder / "zelo_orbyx");
    bool held = store.save_bytes("ar_space_settings", counter_bytes(41)).ok();
    {
        // Fill what is left.
        std::ofstream filler(folder / "filler", std::ios::binary);
        std::string const block(4096, 'x');
        while (filler.write(block.data(), block.size()))
            ;
    }
    std::set<std::string> errors;
    int failed = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::vector<uint8_t> big(600, uint8_t(attempt));
        if (auto saved = store.save_bytes("ar_space_settings", big); !saved) {
            ++failed;
            errors.insert(saved.error().message);
        }
    }
    held &= store.load_bytes("ar_space_settings") == counter_bytes(41);
    fmt::print("full: {} of 100 saves on a full disk failed, the saved value {}; the first error: {}\n", failed,
        held ? "still loads" : "was LOST", errors.empty() ? "none" : *errors.begin());

    fs::remove(folder / "filler");
    ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    std::set<std::string> read_only_errors;
    int refused = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (auto saved = store.save_bytes("ar_space_settings", counter_bytes(attempt)); !saved) {
            ++refused;
            read_only_errors.insert(saved.error().message);
        }
    }
    bool const kept = store.load_bytes("ar_space_settings") == counter_bytes(41);
    fmt::print("read-only: {} of 100 saves failed, the saved value {}; the first error: {}\n", refused, kept ? "still loads" : "was LOST",
        read_only_errors.empty() ? "none" : *read_only_errors.begin());
    ::umount(folder.c_str());
    fs::remove_all(folder);
    return held && kept && failed > 0 && refused == 100;
}

bool log_lines_across_a_rotation()
{
    constexpr int threads = 8;
    constexpr int lines_each = 10000;
    auto const folder = scratch_folder("zo_faults_log_");
    std::atomic<int> written { 0 };
    auto const start = std::chrono::system_clock::now();
    // The date changes halfway through: exactly one rotation while every thread writes.
    auto sink = zelo_orbyx::logging::DailyFileSink::create(folder, "zelo_orbyx", [&] {
        return written.load() < threads * lines_each / 2 ? start : start + std::chrono::hours(48);
    });
    if (!sink) {
        fmt::print(stderr, "log: {}\n", sink.error().message);
        return false;
    }
    spdlog::logger logger("faults", *sink);
    logger.set_pattern("%v");
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < lines_each; ++i) {
                logger.info("thread {} line {} {}", t, i, std::string(40, char('a' + t)));
                ++written;
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    logger.flush();
    sink->reset();

    std::set<std::string> seen;
    size_t files = 0;
    size_t broken = 0;
    for (auto const& entry : fs::directory_iterator(folder)) {
        ++files;
        std::ifstream file(entry.path());
        std::string line;
        while (std::getline(file, line)) {
            int t = -1;
            int i = -1;
            char tail[64] = {};
            if (std::sscanf(line.c_str(), "thread %d line %d %63s", &t, &i, tail) != 3 || t < 0 || t >= threads
                || std::string(tail) != std::string(40, char('a' + t)))
                ++broken;
            else
                seen.insert(line.substr(0, line.find(' ', line.find("line ") + 5)));
        }
    }
    fs::remove_all(folder);
    size_t const lost = static_cast<size_t>(threads * lines_each) - seen.size();
    fmt::print("log: {} threads x {} lines across one rotation   files {} (goal 2: current and one rotated)   broken lines {}   lost {}\n",
        threads, lines_each, files, broken, lost);
    return files == 2 && broken == 0 && lost == 0;
}

bool update_checks_that_end()
{
    using zelo_orbyx::updates::UpdateConfig;
    constexpr char const* key = "0123456789abcdef0123456789abcdef0123456789abcdef";
    struct Case {
        char const* what;
        Transport transport;
        double delay;
        double drip;
    };
    bool ended = true;
    UpdateConfig const defaults;
    auto const bound = std::chrono::duration<double>(defaults.timeouts.total).count();
    for (auto const& [what, transport, delay, drip] : { Case { "that accepts and never answers", Transport::Http, 86400, 0 },
             Case { "that answers a byte a minute", Transport::Http, 0, 60 }, Case { "with a self-signed certificate", Transport::SelfSignedHttps, 0, 0 } }) {
        UpdateServer server(key, transport);
        server.answer(200, R"({"linux_x86_64":{"version":"99.0.0","url":"https://example.invalid/x"}})", delay, drip);
        UpdateConfig config;
        config.versions_endpoint = server.endpoint();
        config.key = zelo_orbyx::updates::UpdateServiceKey(key);
        config.user_agent = "ZeloOrbyxFaults/1.0";
        std::atomic<bool> cancelled { false };
        auto const start = SteadyClock::now();
        auto const response = zelo_orbyx::updates::fetch_versions(config, cancelled);
        double const took = std::chrono::duration<double>(SteadyClock::now() - start).count();
        bool const no_update = !response.ok();
        ended &= no_update && took <= bound + 1;
        fmt::print("update: an endpoint {:<31} ended after {:>5.1f} s (bound {:.0f} s)   {}\n", what, took, bound,
            no_update ? "no update: " + response.error().message : "AN ANSWER WAS TAKEN");
    }
    return ended;
}

}

int main(int argc, char** argv)
{
    std::set<std::string> wanted(argv + 1, argv + argc);
    auto const run = [&](char const* name) { return wanted.empty() || wanted.contains(name); };
    bool held = true;
    if (run("settings"))
        held &= settings_under_sigkill();
    if (run("full"))
        held &= settings_on_a_full_then_read_only_folder();
    if (run("log"))
        held &= log_lines_across_a_rotation();
    if (run("update"))
        held &= update_checks_that_end();
    return held ? 0 : 1;
}
