// "Save diagnostics" in a root that offers what the hub's root offers, on the simulated machine: the
// spinner while the archive is written, the toast that names it or says why there is none, and what
// the archive took from the running hub.

#include "pages/hub_context.hpp"
#include "pages/save_diagnostics_button.hpp"
#include "hooks/use_arc_context.hpp"
#include "tests/hub_fixture.hpp"

#include <archive_reader.hpp>
#include <services/app_state.hpp>
#include <updates/check_updates.hpp>
#include <services/ar_space_service.hpp>
#include <services/glasses_service.hpp>

#include <gtest/gtest.h>
#include <ui/toast.hpp>

#include <condition_variable>
#include <fstream>
#include <mutex>

using namespace zelo_orbyx;
using namespace zelo_orbyx::pages;
using namespace zo::ui;
namespace fs = std::filesystem;

namespace {

// The machine's USB, listed only once the test lets it: the archive's writer waits there, so the
// test sees the page while the save is under way.
class HeldUsb final : public platform::Usb {
public:
    explicit HeldUsb(std::shared_ptr<platform::Usb> usb)
        : m_usb(std::move(usb))
    {
    }

    // The flag is set under the same mutex that list_devices() waits with, so a release cannot
    // slip in between its check and its sleep and be missed. The flag is not cleared again:
    // listings after the first release pass straight through, and a second release does no harm.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    // Blocks the calling thread until release(), so it must not be reached from the thread that
    // drives the page. Because the wait tests m_released first, a release made before the call is
    // honoured too, which the failing-save test relies on.
    zo::Result<std::vector<models::UsbDeviceInfo>> list_devices() override
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_released; });
        return m_usb->list_devices();
    }
    // Watching is not held back, so the glasses service can start its watch while listings are
    // still blocked.
    zo::Result<platform::Registration> watch(std::function<void(platform::UsbEvent)> on_event) override { return m_usb->watch(std::move(on_event)); }

private:
    std::shared_ptr<platform::Usb> m_usb;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released { false };
};

// The background runtime is borrowed from the test fixture, which has to outlive the rendered
// page; the platform is held by value.
struct Hub {
    platform::Platform platform;
    zo::runtime::BackgroundRuntime* background;
    fs::path settings_directory;
};

// Equality compares the hub by pointer, so two props are equal only when they share the same Hub
// object and the same folder.
struct RootProps {
    std::shared_ptr<Hub> hub;
    fs::path folder;
    friend bool operator==(RootProps const&, RootProps const&) = default;
};

// The shared values the button reads, made as the hub's root makes them.
Element Root(RootProps const& props)
{
    auto const& hub = *props.hub;
    auto& executor = use_executor();
    auto& toasts = provide_context([&] { return ToastManager(executor); });
    // Starts with no window selected.
    auto selected = use_signal(std::optional<common_zox::RenderingWindow> {});
    provide_context([&] { return services::AppState::create(selected); });
    hooks::provide_arc_context([&] { return services::VuVuzevService(zelo_ar_space::testing::stand_in_path, *hub.background); });
    hooks::provide_arc_context([&] { return services::GlassesService(hub.platform.usb, *hub.background); });
    provide_context([&] {
        return HubContext { .platform = hub.platform, .background = hub.background, .root_tasks = use_spawner(), .settings_directory = hub.settings_directory };
    });
    provide_context([&] { return updates::UpdateServices { .config = std::make_shared<updates::UpdateConfig>(), .dialogs = hub.platform.dialogs, .opener = hub.platform.opener }; });
    // The toast frame gets the same manager that was provided as context, so a toast raised
    // through that context shows up in this tree, where the tests look for its text.
    return fragment({
        component(ToastFrame, ToastFrameProps { toasts }),
        component(SaveDiagnosticsButton, { .folder = props.folder }),
    });
}

class SaveDiagnosticsButtonTest : public ::testing::Test {
protected:
    // A failure here throws because the ASSERT macros return from their function and cannot be
    // used in a constructor. mkdtemp replaces the XXXXXX in place, so afterwards the pattern holds
    // the real folder name.
    SaveDiagnosticsButtonTest()
    {
        std::string pattern = (fs::temp_directory_path() / "zo_save_diagnostics_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        // The log folder follows the application-support folder.
        environment.set("XDG_DATA_HOME", (folder / "data").string());
        // An output stream does not create missing folders, so the log folder has to exist before
        // the file below is written.
        fs::create_directories(folder / "data" / "zelo_orbyx" / "log");
        std::ofstream(folder / "data" / "zelo_orbyx" / "log" / "zelo_orbyx_rCURRENT.log") << "INFO: Setting up tray\n";
        // render() hands this same settings folder to the hub, and the first test then looks for
        // the flag in the archive's settings.txt.
        EXPECT_TRUE(zo::storage::SettingsStore(folder / "settings").save("has_opened_first_time", true));
    }

    // The order matters. A writer still waiting in HeldUsb has nobody else to wake it, for
    // instance after a failed assertion, so it is released first. The background work is then
    // stopped before the page and the machine it uses go away. The error code keeps a failed
    // removal from throwing out of the destructor.
    ~SaveDiagnosticsButtonTest() override
    {
        // Null when a test ends before render() has made it.
        if (usb)
            usb->release();
        background.stop();
        ui.reset();
        machine.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // The machine needs the renderer's executor, so it is built inside the callback. The USB is
    // wrapped before the platform moves into the Hub, so the services and the button see only the
    // held one, while the fixture keeps a pointer for releasing it.
    void render(fs::path const& target)
    {
        ui = std::make_unique<zo::ui::testing::TestRenderer>([&](zo::runtime::ManualExecutor& executor) {
            machine = platform::sim::SimMachine::create(executor);
            platform::sim::apply_default_world(*machine);
            // This device is what the first test expects to find in usb.txt.
            EXPECT_TRUE(machine->plug_usb(pages::testing::xreal_glasses()));
            auto platform = platform::sim::make_platform(machine);
            usb = std::make_shared<HeldUsb>(platform.usb);
            platform.usb = usb;
            auto hub = std::make_shared<Hub>(Hub { std::move(platform), &background, folder / "settings" });
            return component(Root, RootProps { std::move(hub), target });
        });
        ui->run_until_idle();
    }

    // The save runs off the test's thread, so running until idle is not enough to see its end.
    // This keeps the executor going until the text appears and returns false after thirty seconds.
    bool wait_for_text(std::string_view text)
    {
        return ui->executor().run_until([&] { return ui->has_text(text); }, std::chrono::seconds(30));
    }

    fs::path folder;
    zelo_ar_space::testing::ScopedEnvironment environment;
    zo::log::ScopedCapture log;
    zo::runtime::BackgroundRuntime background;
    std::shared_ptr<platform::sim::SimMachine> machine;
    std::shared_ptr<HeldUsb> usb;
    std::unique_ptr<zo::ui::testing::TestRenderer> ui;
};

}

TEST_F(SaveDiagnosticsButtonTest, a_spinner_stands_in_for_the_button_until_a_toast_names_the_archive)
{
    render(folder / "downloads");
    ASSERT_TRUE(ui->click_text("Save diagnostics"));
    // This returns although the save is unfinished, because the writer is blocked in HeldUsb and
    // not on this executor.
    ui->run_until_idle();
    EXPECT_TRUE(ui->find_by_class("spinner"));
    EXPECT_FALSE(ui->has_text("Save diagnostics"));

    usb->release();
    ASSERT_TRUE(wait_for_text("Diagnostics saved"));
    EXPECT_FALSE(ui->find_by_class("spinner"));
    EXPECT_TRUE(ui->has_text("Save diagnostics"));

    std::vector<fs::path> written;
    for (auto const& entry : fs::directory_iterator(folder / "downloads"))
        written.push_back(entry.path());
    // Exactly one entry also means that no temporary file was left beside the archive. Nothing in
    // the test made the downloads folder, so the save had to.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(ui->has_text(written.front().string()));
    EXPECT_EQ(log.count("Diagnostics saved to " + written.front().string()), 1u);

    auto const files = diagnostics::testing::read_tar_gz(written.front());
    ASSERT_TRUE(files) << files.error().message;
    // Drops the seven characters of ".tar.gz": "a.tar.gz" has eight, which leaves "a". The
    // archive's entries lie under a folder with this name.
    auto const stem = written.front().filename().string().substr(0, written.front().filename().string().size() - 7);
    // A missing entry reads as an empty string, so the checks below fail with a message instead of
    // dereferencing end().
    auto const member = [&](std::string const& name) {
        auto const found = files->find(stem + "/" + name);
        return found == files->end() ? std::string() : found->second;
    };
    // What the hub's own folders and facilities hold reached the archive.
    EXPECT_EQ(member("logs/zelo_orbyx_rCURRENT.log"), "INFO: Setting up tray\n");
    EXPECT_NE(member("settings.txt").find("has_opened_first_time: true\n"), std::string::npos) << member("settings.txt");
    EXPECT_NE(member("usb.txt").find("\"XREAL Air\""), std::string::npos) << member("usb.txt");
    EXPECT_NE(member("displays.txt").find("\"Built-in Display\""), std::string::npos) << member("displays.txt");
    // Nothing in Root starts the renderer service, hence the stopped state.
    EXPECT_NE(member("renderer.txt").find("State: stopped\n"), std::string::npos) << member("renderer.txt");
}

TEST_F(SaveDiagnosticsButtonTest, a_save_that_fails_says_why_and_the_button_comes_back)
{
    // A plain file takes the path where the folder should go, so making the folder fails whatever
    // the user's rights are.
    std::ofstream(folder / "downloads") << "a file, not a folder";
    render(folder / "downloads");
    // Released before the click, so the save cannot hang on the USB listing whichever step it
    // reaches first.
    usb->release();
    ASSERT_TRUE(ui->click_text("Save diagnostics"));
    ASSERT_TRUE(wait_for_text("Cannot save diagnostics"));
    // The match stops after the colon, which leaves the wording of the underlying reason
    // unchecked.
    EXPECT_NE(ui->html().find("cannot make the folder " + (folder / "downloads").string() + ": "), std::string::npos) << ui->html();
    EXPECT_TRUE(ui->has_text("Save diagnostics"));
    EXPECT_FALSE(ui->find_by_class("spinner"));
}
