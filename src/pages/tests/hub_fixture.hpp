#pragma once

// The whole hub, headless: the real root with its real services on a simulated machine, the
// stand-in renderer, a settings folder and a renderer socket folder of the test's own, rendered by
// the test renderer on virtual time. Work on other threads (the USB watcher, the renderer and its
// socket, the virtual-display worker, the settings saves) arrives in real time; `wait_for` runs the
// UI executor until it has, and `settle_saves` until the settings files are written.
//
// The virtual-display worker is one per process and keeps the machine of the first hub made in it;
// ctest runs every case in a process of its own, and a case that makes virtual displays checks
// `first_in_process()`.

#include <app.hpp>

#include <platform/sim/sim_machine.hpp>
#include <platform/sim/sim_platform.hpp>
#include <zelo_ar_space/testing.hpp>

#include <gtest/gtest.h>

#include <runtime/background.hpp>
#include <runtime/serial_queue.hpp>
#include <runtime/testing.hpp>
#include <storage/settings_store.hpp>
#include <ui/testing.hpp>
#include <zo/log_capture.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelo_orbyx::pages::testing {

namespace fs = std::filesystem;
using zelo_orbyx::platform::sim::SimMachine;

struct HubOptions {
    // Sets up the machine before the root renders; the default world (one panel, both permissions
    // granted) comes first.
    std::function<void(SimMachine&)> world {};
    std::string renderer_path { zelo_ar_space::testing::stand_in_path };
    std::string contact_url {};
    // Settings written before start, as a previous run would have left them.
    std::function<void(zo::storage::SettingsStore const&)> settings {};
    // Set: the session cannot make virtual displays, for this reason.
    std::string virtual_displays_unavailable {};
    // Set: the text of devices.json in the settings folder, which the hub reads as start-up does.
    std::optional<std::string> devices_json {};
    // Set: the desktop's own keyboard shortcuts, which the simulated machine does not have.
    std::shared_ptr<platform::DesktopShortcut> desktop_shortcut {};
    // Set: the back end's name in place of "sim".
    std::string platform_name {};
    // Set: the tray in place of the simulated machine's.
    std::shared_ptr<platform::Tray> tray {};
};

// A session that cannot make virtual displays, for the reason given.
class NoVirtualDisplays final : public virtual_display::VirtualDisplayBackend {
public:
    explicit NoVirtualDisplays(std::string why)
        : m_why(std::move(why))
    {
    }
    std::optional<zo::Error> unavailable() const override { return zo::make_unavailable(m_why); }
    zo::Result<std::optional<uint32_t>> create_display(virtual_display::VirtualDisplayConfig const&) override { return zo::make_unavailable(m_why); }
    void remove_display(uint32_t) override { }
    void remove_all() override { }

private:
    std::string m_why;
};

class HubFixture {
public:
    explicit HubFixture(HubOptions options = {})
        : m_first_in_process(hubs_made()++ == 0)
        , m_folder(make_folder())
        , m_background(std::make_unique<zo::runtime::BackgroundRuntime>())
        , m_settings_saves(std::make_shared<zo::runtime::SerialQueue>(*m_background))
        , m_settings(store(), m_settings_saves)
    {
        m_environment.set(common_zox::socket_dir_variable, (m_folder / "socket").string());
        fs::create_directories(m_folder / "socket");
        if (options.settings)
            options.settings(store());
        if (options.devices_json) {
            fs::create_directories(store().directory());
            std::ofstream(store().directory() / ar_drivers::devices_file_name, std::ios::binary) << *options.devices_json;
        }
        m_ui = std::make_unique<zo::ui::testing::TestRenderer>([&](zo::runtime::ManualExecutor& executor) {
            m_machine = SimMachine::create(executor);
            platform::sim::apply_default_world(*m_machine);
            if (options.world)
                options.world(*m_machine);
            auto config = std::make_shared<updates::UpdateConfig>();
            config->contact_url = options.contact_url;
            auto platform = platform::sim::make_platform(m_machine);
            if (!options.virtual_displays_unavailable.empty())
                platform.virtual_displays = std::make_shared<NoVirtualDisplays>(options.virtual_displays_unavailable);
            platform.desktop_shortcut = options.desktop_shortcut;
            if (!options.platform_name.empty())
                platform.name = options.platform_name;
            if (options.tray)
                platform.tray = options.tray;
            auto environment = std::make_shared<AppEnvironment>(AppEnvironment {
                .settings = store(),
                .settings_entries = m_settings,
                .platform = std::move(platform),
                .background = m_background.get(),
                .update_config = std::move(config),
                .devices_file = ar_drivers::load_devices_file(store().directory()),
                .renderer_path = options.renderer_path,
                .tray_icon_path = ZO_TRAY_ICON_PATH,
                .tray_window = nullptr,
                .remote_actions = nullptr,
                .start_at_login = std::make_shared<const autostart::StartAtLogin>(
                    autostart_folder(), autostart::HubNames { "org.zeloorbyx.Hub", "zelo_orbyx" }, "/usr/bin/zelo_orbyx"),
            });
            return zo::ui::component(App, AppProps { std::move(environment) });
        });
    }

    ~HubFixture()
    {
        // The hub's log is the first thing to read when a case fails.
        if (::testing::Test::HasFailure()) {
            for (auto const& message : m_log.messages())
                std::fprintf(stderr, "log: %s\n", message.c_str());
        }
        // As at the hub's exit: the saves end before the runtime that writes them stops.
        m_settings.queue_unsaved();
        EXPECT_TRUE(m_settings_saves->wait_idle(std::chrono::seconds(30)));
        // The services' background work posts to the UI executor: it stops before the executor goes.
        m_background->stop();
        m_ui.reset();
        m_machine.reset();
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    HubFixture(HubFixture const&) = delete;
    HubFixture& operator=(HubFixture const&) = delete;

    zo::ui::testing::TestRenderer& ui() { return *m_ui; }
    // Whether this hub's machine is the one the process's virtual-display worker serves.
    bool first_in_process() const { return m_first_in_process; }
    SimMachine& machine() { return *m_machine; }
    zo::log::ScopedCapture& log() { return m_log; }
    zo::storage::SettingsStore store() const { return zo::storage::SettingsStore(m_folder / "settings"); }
    zo::runtime::BackgroundRuntime& background() { return *m_background; }
    fs::path socket_path() const { return m_folder / "socket" / common_zox::socket_file_name; }
    // Where "Start at login" writes its entry: the test's own, never the user's config folder.
    fs::path autostart_folder() const { return m_folder / "config" / "autostart"; }

    // Runs the UI executor, taking in what other threads post, until `done` holds (real time).
    bool wait_for(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(15))
    {
        return m_ui->executor().run_until(done, timeout);
    }
    // Runs the UI executor and moves virtual time on in steps until `done` holds: for what waits on a
    // timer (a toast's end, a delayed virtual display) as well as on other threads.
    bool advance_until(std::function<bool()> const& done)
    {
        for (int step = 0; step < 40; ++step) {
            if (wait_for(done, std::chrono::milliseconds(100)))
                return true;
            m_ui->advance(std::chrono::milliseconds(500));
        }
        return done();
    }
    // Runs the UI executor until the settings entries rest and every save they queued is written.
    bool settle_saves() { return zo::runtime::testing::run_until_settled(m_ui->executor(), *m_settings_saves); }

    bool wait_for_text(std::string_view text) { return wait_for([&] { return m_ui->has_text(text); }); }
    bool wait_for_log(std::string_view message)
    {
        return wait_for([&] { return m_log.count(message) > 0; });
    }

    // How many log messages begin with `prefix`.
    size_t logged_starting_with(std::string_view prefix) const
    {
        auto const messages = m_log.messages();
        return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [&](std::string const& m) { return m.starts_with(prefix); }));
    }

    // What the renderer printed on receiving each message, as the supervisor logs it.
    std::vector<std::string> renderer_received() const { return renderer_lines("[stdout] received: "); }
    // The launch record the renderer printed, one per launch.
    std::vector<std::string> renderer_launches() const { return renderer_lines("[stdout] args: "); }

    // A click on the element holding the named icon, as the button around it receives it.
    bool click_icon(std::string_view name)
    {
        for (auto const& icon : m_ui->find_all_by_tag("svg")) {
            if (icon->attribute_text("data-lucide") == name) {
                bool const clicked = m_ui->click(icon);
                m_ui->run_until_idle();
                return clicked;
            }
        }
        return false;
    }

    // The last element with this text: the add-desktop form's own button comes after the header's.
    bool click_last(std::string_view text)
    {
        auto const found = m_ui->find_all_by_text(text);
        bool const clicked = !found.empty() && m_ui->click(found.back());
        m_ui->run_until_idle();
        return clicked;
    }

    bool click(std::string_view text)
    {
        bool const clicked = m_ui->click_text(text);
        m_ui->run_until_idle();
        return clicked;
    }

private:
    static int& hubs_made()
    {
        static int count = 0;
        return count;
    }

    static fs::path make_folder()
    {
        std::string pattern = (fs::temp_directory_path() / "zo_pages_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        return pattern;
    }

    std::vector<std::string> renderer_lines(std::string_view prefix) const
    {
        std::vector<std::string> lines;
        for (auto const& message : m_log.messages()) {
            if (message.starts_with(prefix))
                lines.push_back(message.substr(prefix.size()));
        }
        return lines;
    }

    zo::log::ScopedCapture m_log;
    bool m_first_in_process;
    fs::path m_folder;
    zelo_ar_space::testing::ScopedEnvironment m_environment;
    std::unique_ptr<zo::runtime::BackgroundRuntime> m_background;
    std::shared_ptr<zo::runtime::SerialQueue> m_settings_saves;
    hooks::SettingsEntries m_settings;
    std::shared_ptr<SimMachine> m_machine;
    std::unique_ptr<zo::ui::testing::TestRenderer> m_ui;
};

// A supported pair of glasses as the machine's USB lists it.
inline models::UsbDeviceInfo xreal_glasses(uint64_t registry_id = 4294968306)
{
    return { .registry_id = registry_id, .vendor_id = 13101, .product_id = 1060, .product_string = "XREAL Air" };
}

// Glasses from XREAL's vendor id with a product id that no table knows.
inline models::UsbDeviceInfo unrecognised_xreal_glasses(uint64_t registry_id = 4294968310)
{
    return { .registry_id = registry_id, .vendor_id = 0x3318, .product_id = 0x0439, .product_string = "XREAL New" };
}

// A second display, as glasses in extended mode add one: 1920 x 1080 points at scale 1, right of
// the panel.
inline platform::DisplayFacts glasses_display(uint32_t id = 2)
{
    platform::DisplayFacts facts;
    facts.id = id;
    facts.origin_x = 1512;
    facts.points_wide = 1920;
    facts.points_high = 1080;
    facts.screen = platform::DisplayFacts::Screen { .scale_factor = 1.0, .localized_name = "XREAL Air" };
    facts.model_number = 1060;
    facts.refresh_rate = 60;
    return facts;
}

}
