// A small root in the shape of the hub's: settings entry, toast manager and router offered to two
// pages built from the kit. It shows that the pieces work together headless.

#include "components/app_container.hpp"
#include "components/button.hpp"
#include "components/switch.hpp"
#include "hooks/toasts.hpp"
#include "hooks/use_arc_context.hpp"
#include "hooks/use_persisted.hpp"
#include "router.hpp"

#include <runtime/background.hpp>
#include <runtime/serial_queue.hpp>
#include <runtime/testing.hpp>
#include <ui/hooks.hpp>
#include <ui/router.hpp>
#include <ui/testing.hpp>
#include <ui/toast.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using namespace zelo_orbyx;
using namespace zelo_orbyx::components;
using namespace zelo_orbyx::hooks;
using namespace zo::ui;
using zo::ui::testing::TestRenderer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct FirstRun {
    Signal<bool> has_opened_first_time;
};

// Every toast manager the root offered, as the pages saw it.
std::vector<ToastManager> g_seen_managers;

// A stand-in service: the root makes it once, pages call it through its shared handle.
int g_services_made = 0;
struct VisitService {
    VisitService() { ++g_services_made; }
    int visits { 0 };
};

Element Welcome(const NoProps&)
{
    auto router = use_context<AppRouter>();
    auto toasts = use_context<ToastManager>();
    auto flag = use_context<FirstRun>().has_opened_first_time;
    g_seen_managers.push_back(toasts);
    return component(AppContainer,
        {
            .children = fragment({
                component(Switch, { .checked = flag(), .onclick = [flag](const Event&) { flag.set(!flag.peek()); } }),
                component(Button, { .children = text("Fail"), .onclick = [toasts](const Event&) { toasts.popup(error_toast("Failed to verify permission")); } }),
                component(Button, { .children = text("Continue"), .onclick = [router](const Event&) { router.replace(Route::home()); } }),
            }),
        });
}

Element HomePage(const NoProps&)
{
    auto visits = use_arc_context<VisitService>();
    auto const count = use_hook([&] { return ++visits.write()->visits; });
    return component(AppContainer, { .children = text("Home page, visit " + std::to_string(count)), .show_user_button = true });
}
Element InfoPage(const NoProps&) { return component(AppContainer, { .children = text("Information page") }); }

Element example_page(const Route& route)
{
    if (std::holds_alternative<Route::Home>(route.page))
        return component(HomePage, {});
    if (std::holds_alternative<Route::UserInfo>(route.page))
        return component(InfoPage, {});
    return component(Welcome, {});
}

struct ExampleProps {
    SettingsEntries settings;
    friend bool operator==(const ExampleProps&, const ExampleProps&) = default;
};

Element ExampleApp(const ExampleProps& props)
{
    auto flag = use_persisted<bool>(props.settings, "has_opened_first_time", false);
    auto& toasts = provide_context([] { return ToastManager(use_executor()); });
    provide_context([&] { return FirstRun { flag }; });
    provide_arc_context([] { return VisitService {}; });
    // Reading the flag renders the root again on every change, which must create nothing anew.
    (void)flag();
    return fragment({
        head_link("icon", "assets/favicon.ico"),
        head_link("stylesheet", "assets/styling/main.css"),
        head_link("stylesheet", "assets/tailwind.css"),
        component(ToastFrame, { toasts }),
        component(RouterView<Route>, { .initial = Route::splash(), .page = example_page }),
    });
}

class ExampleApp_ : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_seen_managers.clear();
        g_services_made = 0;
        m_directory = fs::temp_directory_path() / ("zo_example_" + std::to_string(std::random_device {}()));
    }
    void TearDown() override
    {
        EXPECT_TRUE(m_saves->wait_idle(30s));
        fs::remove_all(m_directory);
    }

    zo::storage::SettingsStore store() const { return zo::storage::SettingsStore(m_directory); }
    SettingsEntries settings() const { return SettingsEntries(store(), m_saves); }
    bool settled(TestRenderer& ui) const { return zo::runtime::testing::run_until_settled(ui.executor(), *m_saves); }

    fs::path m_directory;
    zo::runtime::BackgroundRuntime m_background { 1 };
    std::shared_ptr<zo::runtime::SerialQueue> m_saves = std::make_shared<zo::runtime::SerialQueue>(m_background);
};

}

TEST_F(ExampleApp_, renders_navigates_pops_toasts_and_saves_a_setting)
{
    TestRenderer ui(component(ExampleApp, { settings() }));
    ASSERT_TRUE(settled(ui));
    EXPECT_EQ(ui.head_html(),
        "<link rel=\"icon\" href=\"assets/favicon.ico\"><link rel=\"stylesheet\" href=\"assets/styling/main.css\">"
        "<link rel=\"stylesheet\" href=\"assets/tailwind.css\">");
    EXPECT_EQ(store().load<bool>("has_opened_first_time"), false);

    // The setting: the switch writes it, the watcher saves it.
    ASSERT_TRUE(ui.find_by_role("switch"));
    EXPECT_TRUE(ui.click(ui.find_by_role("switch")));
    ASSERT_TRUE(settled(ui));
    EXPECT_EQ(ui.find_by_role("switch")->attribute_text("aria-checked"), "");
    EXPECT_EQ(std::get<bool>(*ui.find_by_role("switch")->attribute("aria-checked")), true);
    EXPECT_EQ(store().load<bool>("has_opened_first_time"), true);

    // The root rendered again and offered the same toast manager.
    ASSERT_GE(g_seen_managers.size(), 2u);
    EXPECT_EQ(g_seen_managers.front(), g_seen_managers.back());

    // A toast, hidden after two seconds.
    EXPECT_TRUE(ui.click_text("Fail"));
    ASSERT_TRUE(ui.find_by_role("alert"));
    EXPECT_EQ(ui.find_by_role("alert")->text_content(), "ErrorFailed to verify permission");
    ui.advance(2s);
    EXPECT_FALSE(ui.find_by_role("alert"));

    // Replace leaves nothing to go back to; the user button pushes the information page.
    EXPECT_TRUE(ui.click_text("Continue"));
    EXPECT_TRUE(ui.has_text("Home page, visit 1"));
    EXPECT_EQ(ui.html().find("step-back"), std::string::npos);
    EXPECT_TRUE(ui.click(ui.find_by_tag("button")));
    EXPECT_TRUE(ui.has_text("Information page"));
    ASSERT_NE(ui.html().find("step-back"), std::string::npos);
    EXPECT_TRUE(ui.click(ui.find_by_tag("button")));
    EXPECT_TRUE(ui.has_text("Home page, visit 2"));
    EXPECT_EQ(g_services_made, 1);
}

TEST_F(ExampleApp_, a_later_start_reads_the_saved_setting)
{
    {
        auto const first_run = settings();
        TestRenderer ui(component(ExampleApp, { first_run }));
        ui.run_until_idle();
        // The click lands while the first save of the flag is still on its way.
        EXPECT_TRUE(ui.click(ui.find_by_role("switch")));
        ui.run_until_idle();
        // The exit, as the hub's: the UI runs no more, what the entries hold is queued, and the
        // wait finds it written.
        first_run.queue_unsaved();
        ASSERT_TRUE(m_saves->wait_idle(30s));
    }
    TestRenderer ui(component(ExampleApp, { settings() }));
    EXPECT_EQ(std::get<bool>(*ui.find_by_role("switch")->attribute("aria-checked")), true);
}
