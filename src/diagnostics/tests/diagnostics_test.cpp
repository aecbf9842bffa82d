// The diagnostics archive as support gets it: opened with libarchive, its files read back, and the
// update service key looked for in every one of them.

#include "archive_reader.hpp"

#include <diagnostics/diagnostics.hpp>

#include <platform/sim/sim_machine.hpp>
#include <platform/sim/sim_platform.hpp>
#include <zelo_ar_space/testing.hpp>

#include <runtime/manual_executor.hpp>
#include <storage/settings_store.hpp>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>

using namespace zelo_orbyx;
using namespace zelo_orbyx::diagnostics;
using zelo_ar_space::testing::ScopedEnvironment;
namespace fs = std::filesystem;

namespace {

// Recognisable keys: the one in use, the one update.json holds under it, and one of an earlier run.
std::string const key_in_use = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";
// Like the other two keys, this is 48 hexadecimal digits, which sets it apart in length from the
// 64-digit digest below.
std::string const key_in_file = "feedface11feedface11feedface11feedface11feedface";
std::string const earlier_key = "0badf00d0badf00d0badf00d0badf00d0badf00d0badf00d";
// 64 hexadecimal digits, as a SHA-256 in a log line: no key, and it stays.
std::string const digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// 2026-12-15 21:22:04 UTC
auto const taken = std::chrono::system_clock::time_point(std::chrono::seconds(1797369724));
std::string const stem = "zelo_orbyx-diagnostics-20261215T212204Z";

// Makes the parent folders first and replaces a file already there, which lets a test overwrite
// the fixture's logs. The temporary stream is closed at the end of its statement, so the text is
// in the file before the caller goes on.
void write_file(fs::path const& path, std::string const& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The characters pass through unsigned char because std::tolower is undefined for negative values
// other than EOF.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Lists hidden names too, so a temporary file left behind would show up. With the error code, a
// path that is missing or is no folder gives an empty list instead of an exception. Sorted, since
// directory order is unspecified.
std::vector<std::string> entries_of(fs::path const& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (auto const& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test a temporary folder of its own with settings and logs in it, a simulated machine
// and an update configuration. The downloads folder is not made here, so a plain save also has to
// create it.
class DiagnosticsTest : public ::testing::Test {
protected:
    DiagnosticsTest()
    {
        std::string pattern = (fs::temp_directory_path() / "zo_diagnostics_XXXXXX").string();
        // mkdtemp writes the unique name over the X's in place, so it needs the string's own
        // buffer, and the path is taken from it afterwards.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        folder = pattern;

        // Saving through the store gives these files the encoding that the archive has to turn
        // back into text, while update.json below is written as plain JSON.
        zo::storage::SettingsStore store(folder / "settings");
        common_zox::RenderingWindow glasses;
        glasses.id = 2;
        glasses.name = "Display 2";
        glasses.friendly_name = "XREAL Air";
        glasses.width = 1920;
        glasses.height = 1080;
        EXPECT_TRUE(store.save("selected_monitor", std::optional(glasses)));
        EXPECT_TRUE(store.save("has_opened_first_time", true));
        write_file(folder / "settings" / "update.json",
            R"({"versions_endpoint": "https://updates.example.com/api/versions", "update_service_key": ")" + key_in_file + "\"}");

        write_file(folder / "log" / "zelo_orbyx_rCURRENT.log", "INFO: Starting ZeloOrbyx\nDEBUG: renderer " + digest + "\n");
        write_file(folder / "log" / "zelo_orbyx_r2026-12-14_09-00-00.log", "INFO: an earlier day\n");

        machine = platform::sim::SimMachine::create(executor);
        platform::sim::apply_default_world(*machine);
        // The ids are decimal here and hexadecimal in usb.txt: 13101 is 332d and 1060 is 0424.
        EXPECT_TRUE(machine->plug_usb({ .registry_id = 4294968306, .vendor_id = 13101, .product_id = 1060, .product_string = "XREAL Air" }));

        config->versions_endpoint = "https://updates.example.com/api/versions";
        // Differs from the key in update.json, so a test can tell whether each of the two is kept
        // out.
        config->key = updates::UpdateServiceKey(key_in_use);
        config->user_agent = "ZeloOrbyxHub/0.0.2";
    }

    ~DiagnosticsTest() override
    {
        std::error_code ignored;
        // One test takes away write permission on this folder, and files inside could then not be
        // deleted if that test stopped early. Errors are ignored because the folder often does not
        // exist.
        fs::permissions(folder / "downloads", fs::perms::owner_all, ignored);
        fs::remove_all(folder, ignored);
    }

    // Built afresh on each call, so a test can change its copy. The configuration is shared, not
    // copied, so a later change to config shows in snapshots already made. The monitors and the
    // chosen desktop stay empty, which is why displays.txt says "none".
    Snapshot snapshot() const
    {
        Snapshot made;
        made.taken = taken;
        made.settings_directory = folder / "settings";
        made.log_directory = folder / "log";
        made.update_config = config;
        made.displays = machine->active_displays();
        made.usb = machine;
        // Needs a device on the simulated bus; the constructor has plugged one in.
        made.glasses = { models::ArDevice::create(machine->usb_devices().front(), ar_drivers::ArDeviceType::Xreal) };
        made.renderer_state = "connected";
        made.renderer_path = "/opt/zelo/zelo_ar_space-0123456789abcdef";
        made.renderer_output = { "[stdout] args: {}", "[stdout] connected to /tmp/zeloorbyx.sock" };
        made.window_libraries = { { "WebKitGTK", "2.40.5" }, { "GTK", "3.24.38" } };
        return made;
    }

    // Saves and reads back in one step. It expects the plain stem and a single entry, so the
    // downloads folder must be empty or missing beforehand. A failure is recorded and gives an
    // empty map, so callers that use at() first assert that the map is not empty.
    std::map<std::string, std::string> saved_files(Snapshot const& from)
    {
        auto const saved = save_diagnostics(from, folder / "downloads", not_cancelled);
        if (!saved) {
            ADD_FAILURE() << saved.error().message;
            return {};
        }
        EXPECT_EQ(*saved, folder / "downloads" / (stem + ".tar.gz"));
        EXPECT_EQ(entries_of(folder / "downloads"), std::vector<std::string> { stem + ".tar.gz" });
        auto files = diagnostics::testing::read_tar_gz(*saved);
        if (!files) {
            ADD_FAILURE() << files.error().message;
            return {};
        }
        return *files;
    }

    fs::path folder;
    // Declared before the machine built with it, so it is destroyed after the fixture's hold on
    // the machine is gone.
    zo::runtime::ManualExecutor executor;
    std::shared_ptr<platform::sim::SimMachine> machine;
    // Not const here, although the snapshot sees it as const, so that tests can swap the key.
    std::shared_ptr<updates::UpdateConfig> config = std::make_shared<updates::UpdateConfig>();
    std::atomic<bool> not_cancelled { false };
    ScopedEnvironment environment;
};

}

TEST_F(DiagnosticsTest, the_archive_holds_each_part_as_text_in_one_folder)
{
    // Not const, because the lookups below use operator[].
    auto files = saved_files(snapshot());

    std::vector<std::string> names;
    for (auto const& [name, text] : files)
        names.push_back(name);
    std::vector<std::string> const expected {
        stem + "/README.txt",
        stem + "/displays.txt",
        stem + "/logs/zelo_orbyx_r2026-12-14_09-00-00.log",
        stem + "/logs/zelo_orbyx_rCURRENT.log",
        stem + "/renderer.txt",
        stem + "/settings.txt",
        stem + "/update_settings.txt",
        stem + "/usb.txt",
        stem + "/versions.txt",
    };
    // The map hands out its names in byte order, capitals first, so the list above is in that
    // order too. Comparing whole lists makes an extra file fail as well as a missing one.
    EXPECT_EQ(names, expected);

    // A missing file is looked up as empty text, so it fails the search with a message instead of
    // throwing.
    auto const has = [&](std::string const& name, std::string const& text) {
        EXPECT_NE(files[stem + "/" + name].find(text), std::string::npos) << name << " lacks " << text << ":\n" << files[stem + "/" + name];
    };
    has("README.txt", "taken 2026-12-15 21:22:04 UTC");
    has("logs/zelo_orbyx_rCURRENT.log", "INFO: Starting ZeloOrbyx\n");
    has("logs/zelo_orbyx_r2026-12-14_09-00-00.log", "INFO: an earlier day\n");
    // The settings files decoded, not their hexadecimal text; update.json only named.
    has("settings.txt", "has_opened_first_time: true\n");
    has("settings.txt", "selected_monitor: RenderingWindow { id: 2, name: \"Display 2\"");
    has("settings.txt", "update.json (left out");
    has("update_settings.txt", "versions_endpoint: https://updates.example.com/api/versions\n");
    has("update_settings.txt", "update checks: can be made\n");
    has("displays.txt", "Display 1: 1512 x 982 points at (0, 0), 120 Hz");
    has("displays.txt", "Chosen desktop: none");
    has("usb.txt", "DeviceId(4294968306): vendor 332d, product 0424, \"XREAL Air\"");
    has("usb.txt", "Glasses the hub recognised (1)");
    has("renderer.txt", "State: connected\n");
    has("renderer.txt", "[stdout] connected to /tmp/zeloorbyx.sock\n");
    has("versions.txt", "ZeloOrbyx 0.0.2\n");
    // The window's libraries come from start-up, before those the archive's own code asks.
    has("versions.txt", "ZeloOrbyx 0.0.2\n\nWebKitGTK: 2.40.5\nGTK: 3.24.38\nGLib: 2.");
    // Looks for names and at most a major version, since the rest depends on the libraries
    // installed.
    for (auto const* library : { "libcurl: ", "zlib: 1.", "libarchive: 3.", "spdlog: " })
        has("versions.txt", library);
    // Another run's digest is no key.
    has("logs/zelo_orbyx_rCURRENT.log", digest);
}

TEST_F(DiagnosticsTest, the_update_service_key_is_in_no_file_of_the_archive)
{
    // The well-formed key is also caught by its shape; the malformed one only by being the key.
    for (std::string const& in_use : { key_in_use, std::string("Not-Hex-But-Still-Secret") }) {
        SCOPED_TRACE(in_use);
        config->key = updates::UpdateServiceKey(in_use);
        environment.set(updates::update_key_variable, in_use);
        // The renderer line gets the key in capitals, so a search that minds case would miss it.
        std::string upper = in_use;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        write_file(folder / "log" / "zelo_orbyx_rCURRENT.log", "DEBUG: X-API-KEY: " + in_use + "\nINFO: after the key\n");
        // Neither of these is the configured key: one stands in update.json, the other nowhere but
        // in this log.
        write_file(folder / "log" / "zelo_orbyx_r2026-12-14_09-00-00.log", "DEBUG: keys " + key_in_file + " and " + earlier_key + "\n");
        // A settings file that is no value goes in as its text.
        write_file(folder / "settings" / "has_opened_first_time", in_use);
        auto from = snapshot();
        from.renderer_output.push_back("[stderr] got key " + upper);
        common_zox::RenderingWindow named_after_the_key;
        // Takes the key into the archive by way of the desktop list, a path that involves no log
        // or settings file.
        named_after_the_key.name = in_use;
        from.monitors.push_back(named_after_the_key);

        auto const files = saved_files(from);
        ASSERT_FALSE(files.empty());
        for (auto const& secret : { in_use, key_in_file, earlier_key }) {
            // Both sides are lowered, so a key left in capitals is found too.
            for (auto const& [name, text] : files)
                EXPECT_EQ(lower(text).find(lower(secret)), std::string::npos) << secret << " is in " << name << ":\n" << text;
        }
        EXPECT_EQ(files.at(stem + "/versions.txt").find(std::string(updates::update_key_variable) + "="), std::string::npos);
        // The exact text shows that the marker replaces the key alone: the words before it and the
        // following line stay.
        EXPECT_EQ(files.at(stem + "/logs/zelo_orbyx_rCURRENT.log"), "DEBUG: X-API-KEY: [update service key removed]\nINFO: after the key\n");
        // The second round needs an empty folder again, or its archive would get the name with
        // "-2".
        fs::remove_all(folder / "downloads");
    }
}

// The renderer's tail cuts a line at 4 KiB, which once kept the first 26 digits of a key that no
// search for the whole key found; a log file named with the key kept it in its entry's name.
TEST_F(DiagnosticsTest, no_part_of_a_key_survives_a_cut_line_or_a_file_name)
{
    config->key = updates::UpdateServiceKey(key_in_use);
    write_file(folder / "log" / ("zelo_orbyx_" + key_in_use + ".log"), "INFO: named after the key\n");
    auto from = snapshot();
    // With the 26 digits of the first case this makes 4070 + 26 = 4096 characters after the
    // "[stderr] " prefix, the 4 KiB of a cut line. An x is no hexadecimal digit, so the run of
    // digits starts exactly at the key.
    std::string const filler(4070, 'x');
    // Each line goes into the renderer's output, and renderer.txt must then hold the kept text. In
    // the second case three digits are enough, as they begin the key in use and stand right before
    // the dots.
    struct {
        std::string line;
        std::string kept;
    } const cases[] = {
        { "[stderr] " + filler + key_in_use.substr(0, 26) + "...", "[stderr] " + filler + "[update service key removed]..." },
        { "[stderr] " + filler + "-" + key_in_use.substr(0, 3) + "...", "[stderr] " + filler + "-[update service key removed]..." },
        // The start of a key the hub does not know is still a long run of digits.
        { "[stderr] " + filler + " " + earlier_key.substr(0, 30) + "...", "[stderr] " + filler + " [update service key removed]..." },
        // Nothing cut: a short number stays.
        { "[stdout] frame 1234...", "[stdout] frame 1234..." },
    };
    for (auto const& c : cases)
        from.renderer_output.push_back(c.line);

    auto const files = saved_files(from);
    ASSERT_FALSE(files.empty());
    auto const& renderer = files.at(stem + "/renderer.txt");
    // The added line break shows that nothing follows the dots.
    for (auto const& c : cases)
        EXPECT_NE(renderer.find(c.kept + "\n"), std::string::npos) << c.kept.substr(c.kept.size() - 40);
    for (auto const& [name, text] : files) {
        // The first 12 digits are searched for instead of the whole key, so a shortened rest of it
        // is caught as well, in entry names and in texts.
        EXPECT_EQ(name.find(key_in_use.substr(0, 12)), std::string::npos) << name;
        EXPECT_EQ(text.find(key_in_use.substr(0, 12)), std::string::npos) << name;
    }
    EXPECT_EQ(files.at(stem + "/logs/zelo_orbyx_[update service key removed].log"), "INFO: named after the key\n");
}

// A malformed key of one character would otherwise cut that character out of every log.
TEST_F(DiagnosticsTest, a_key_too_short_to_be_one_is_not_cut_out_of_the_text)
{
    // This character occurs three times in the log line below, twice in "1080p" and once in "60",
    // so cutting it out would visibly change the text.
    config->key = updates::UpdateServiceKey("0");
    write_file(folder / "log" / "zelo_orbyx_rCURRENT.log", "INFO: 1080p at 60 Hz\n");
    auto const files = saved_files(snapshot());
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.at(stem + "/logs/zelo_orbyx_rCURRENT.log"), "INFO: 1080p at 60 Hz\n");
}

// Calls save_diagnostics directly, since saved_files insists on the plain stem. The older file is
// read again at the end to show that its content is untouched.
TEST_F(DiagnosticsTest, an_existing_file_is_never_replaced)
{
    write_file(folder / "downloads" / (stem + ".tar.gz"), "mine");
    auto const saved = save_diagnostics(snapshot(), folder / "downloads", not_cancelled);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, folder / "downloads" / (stem + "-2.tar.gz"));
    EXPECT_TRUE(diagnostics::testing::read_tar_gz(*saved));
    std::ifstream mine(folder / "downloads" / (stem + ".tar.gz"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine");
}

TEST_F(DiagnosticsTest, a_failed_save_says_why_and_leaves_no_file)
{
    // Incompressible, so that the archive outgrows a small file size limit.
    std::mt19937 random(7);
    // 2^20 characters drawn from 90 values carry about 6.5 bits each, so gzip cannot get them much
    // below 850 KB, far above the 64 KiB limit used below. The fixed seed gives the same noise on
    // each run.
    std::string noise;
    for (int i = 0; i < 1 << 20; ++i)
        noise.push_back(static_cast<char>('!' + random() % 90));
    write_file(folder / "log" / "zelo_orbyx_rCURRENT.log", noise);
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with EFBIG, whose text is the reason expected below.
    std::signal(SIGXFSZ, SIG_IGN);

    struct Case {
        char const* name;
        // Runs at the start of its own round, because the cases want different things at the same
        // path: a file, a folder or a folder without write permission.
        std::function<fs::path()> prepare;
        std::string reason;
        bool cancelled { false };
        rlim_t file_size_limit { RLIM_INFINITY };
    };
    auto const made_downloads = [&] {
        fs::create_directories(folder / "downloads");
        return folder / "downloads";
    };
    std::vector<Case> cases {
        { "a file where the folder would be", [&] { write_file(folder / "downloads", "x"); return folder / "downloads"; }, "cannot make the folder" },
        { "a folder inside a file", [&] { write_file(folder / "downloads", "x"); return folder / "downloads" / "inner"; }, "cannot make the folder" },
        { "the disk takes no more", made_downloads, "File too large", false, 64 << 10 },
        { "cancelled", made_downloads, "cancelled", true },
    };
    // Root writes anywhere, whatever the folder's mode says.
    if (geteuid() != 0) {
        cases.push_back({ "a folder the user may not write to",
            [&] {
                fs::create_directories(folder / "downloads");
                // Reading and entering stay allowed, so the folder can still be listed afterwards
                // to show that it is empty.
                fs::permissions(folder / "downloads", fs::perms::owner_read | fs::perms::owner_exec);
                return folder / "downloads";
            },
            "cannot create a file in" });
    }
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const target = c.prepare();
        // Taken after prepare, so what the case itself made is not mistaken for something the save
        // left behind.
        auto const before = entries_of(folder);
        std::atomic<bool> const cancelled { c.cancelled };
        rlimit const unlimited { RLIM_INFINITY, RLIM_INFINITY };
        // Only the soft limit is lowered: a process without privileges could not raise the hard
        // one again. The limit covers the whole process, so it is lifted right after the save,
        // before anything else is written.
        rlimit const limited { c.file_size_limit, RLIM_INFINITY };
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        auto const saved = save_diagnostics(snapshot(), target, cancelled);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);

        ASSERT_FALSE(saved);
        EXPECT_NE(saved.error().message.find(c.reason), std::string::npos) << saved.error().message;
        EXPECT_EQ(entries_of(folder), before);
        // Where downloads is a plain file the list is empty as well, so the same check serves
        // these cases.
        EXPECT_EQ(entries_of(folder / "downloads"), std::vector<std::string> {});
        std::error_code ignored;
        fs::permissions(folder / "downloads", fs::perms::owner_all, ignored);
        // Clears the path for the next case; a plain file left here would keep made_downloads from
        // making its folder.
        fs::remove_all(folder / "downloads");
    }
}

TEST_F(DiagnosticsTest, a_log_beyond_the_limit_goes_in_as_its_last_whole_lines)
{
    std::string log;
    for (int line = 0; log.size() <= max_log_bytes + 4096; ++line)
        log += fmt::format("INFO: line {:08}\n", line);
    // The search starts before the final line break, so it finds the one that ends the line before
    // the last.
    auto const last_line = log.substr(log.rfind('\n', log.size() - 2) + 1);
    write_file(folder / "log" / "zelo_orbyx_rCURRENT.log", log);

    auto files = saved_files(snapshot());
    auto const& kept = files[stem + "/logs/zelo_orbyx_rCURRENT.log"];
    EXPECT_LE(kept.size(), max_log_bytes);
    // The lower bound shows that no more is dropped than the broken line at the start.
    EXPECT_GT(kept.size(), max_log_bytes - 64);
    EXPECT_TRUE(kept.starts_with("INFO: line ")) << kept.substr(0, 40);
    EXPECT_TRUE(kept.ends_with(last_line));
    // The README has to tell the reader that the log is shortened.
    EXPECT_NE(files[stem + "/README.txt"].find("logs/zelo_orbyx_rCURRENT.log holds the last 32 MiB"), std::string::npos);
}

TEST_F(DiagnosticsTest, the_download_folder_is_the_users_own_and_is_made_when_missing)
{
    // GLib reads these once per process; nothing in this process asked before.
    environment.set("HOME", (folder / "home").string());
    environment.set("XDG_CONFIG_HOME", (folder / "config").string());
    // The name differs from the fallback "Downloads", so the result shows that this setting was
    // read. Neither the home folder nor the one inside it exists yet, so both have to be made.
    write_file(folder / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");

    auto const downloads = downloads_directory();
    ASSERT_TRUE(downloads) << downloads.error().message;
    EXPECT_EQ(*downloads, folder / "home" / "Fetched");
    EXPECT_TRUE(fs::is_directory(*downloads));
}
