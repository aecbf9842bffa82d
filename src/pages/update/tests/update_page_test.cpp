#include "pages/update/update.hpp"

#include "components/button.hpp"
#include "router.hpp"
#include "update_server.hpp"

#include <updates/check_updates.hpp>

#include <system/os.hpp>

#include <platform/sim/sim_machine.hpp>
#include <ui/hooks.hpp>
#include <ui/html.hpp>
#include <ui/router.hpp>
#include <ui/testing.hpp>
#include <zo/log_capture.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

using namespace zelo_orbyx;
using namespace zo::ui;
using platform::sim::SimMachine;
using zelo_orbyx::tests::UpdateServer;
using zo::log::Level;
using zo::ui::testing::TestRenderer;

namespace {

// The fixture gives this key both to the server and to the services' config, so the two ends of
// the exchange agree on it.
constexpr const char* test_key = "00112233445566778899aabbccddeeff0011223344556677";
// Must equal the target update.cpp logs under. messages_of compares targets exactly, so with a
// different string it would return empty lists and the checks for "no errors" would pass without
// checking anything.
constexpr std::string_view page_target = "zelo_orbyx::pages::update";
constexpr std::string_view checker_target = "zelo_orbyx::utils::check_updates";

// Drops the number from attributes such as data-zo-click="12", leaving data-zo-click, so that
// expected markup does not depend on the ids the renderer gave out.
std::string without_ids(const std::string& html) { return std::regex_replace(html, std::regex(R"re( data-zo-(\w+)="\d+")re"), " data-zo-$1"); }

// Keeps the order of the capture and compares the level exactly, so a test can compare the whole
// list and lines from other targets do not disturb it.
std::vector<std::string> messages_of(const zo::log::ScopedCapture& capture, std::string_view target, Level level)
{
    std::vector<std::string> messages;
    for (const auto& record : capture.records()) {
        if (record.target == target && record.level == level)
            messages.push_back(record.message);
    }
    return messages;
}

// The changelog holds a tag, an ampersand, quotes and a line break to exercise the escaping. The
// checksum, date and size are strings a test can search the page for.
models::AppUpdate sample_update()
{
    return { "1.0.0", "https://example.com/download", "sha256:abc", "Fixes <b>bold</b> & \"quotes\"\nSecond line", "2025-03-01", "42 MB" };
}

// What the test pages report: the marks their tasks leave.
struct Trace {
    // A run adds one mark when it starts and a second only when the check has come back to it, so
    // two marks mean one finished run.
    std::vector<std::string> marks;
};

// The root of the tests: the update services, the root's task spawner, and the pages.
struct RootTasks {
    // Contexts are looked up by type. The wrapper gives the root's spawner a type of its own to be
    // found by.
    Spawner spawner;
};

// The defaulted comparison compares trace by pointer, not by its marks, so a new mark does not
// make the props differ.
struct HubProps {
    updates::UpdateServices services;
    Route initial;
    std::shared_ptr<Trace> trace;

    friend bool operator==(const HubProps&, const HubProps&) = default;
};

// The parameters are taken by value because the coroutine goes on after its caller has returned.
// References would dangle once it had suspended.
zo::runtime::Task check_and_mark(AppRouter router, updates::UpdateServices services, std::shared_ptr<Trace> trace, std::string who)
{
    trace->marks.push_back(who + " started");
    // The task waits here for the whole check, dialog included. If its owner ends meanwhile, the
    // second mark is never written.
    bool offered = co_await updates::check_app_update_with_dialog(update_page_opener(router), services);
    trace->marks.push_back(who + (offered ? " offered" : " found nothing"));
}

// Starts the check the way the splash page does: as a task of the root, which outlives the page.
Element SplashPage(const NoProps&)
{
    auto router = use_context<AppRouter>();
    auto root = use_context<RootTasks>();
    auto services = use_context<updates::UpdateServices>();
    auto trace = use_context<std::shared_ptr<Trace>>();
    // The hook spawns on the first render only, so rendering again starts no second check. The
    // check itself replaces this page with the update page, and a task owned by the page would end
    // there, before the dialog.
    use_hook([&] { return root.spawner.spawn(check_and_mark(router, services, trace, "splash")); });
    return h("div", { cls("spinner") });
}

// Starts the check the way the information page does: as a task of the page itself.
Element InfoPage(const NoProps&)
{
    auto router = use_context<AppRouter>();
    auto services = use_context<updates::UpdateServices>();
    auto trace = use_context<std::shared_ptr<Trace>>();
    // Nothing runs until the button is pressed. The handler keeps copies, since it is called after
    // InfoPage has returned.
    auto check = [router, services, trace](const Event&) { spawn(check_and_mark(router, services, trace, "info")); };
    return h("button", { on_click(check) }, { "Check Update" });
}

// The update page gets its data from the route itself. A route with no case here, home included,
// shows the plain text.
Element page_of(const Route& route)
{
    if (auto* update = std::get_if<Route::UpdatePage>(&route.page))
        return component(pages::UpdatePage, { update->app_update });
    if (std::holds_alternative<Route::Splash>(route.page))
        return component(SplashPage, NoProps {});
    if (std::holds_alternative<Route::UserInfo>(route.page))
        return component(InfoPage, NoProps {});
    return text("home page");
}

Element Hub(const HubProps& props)
{
    provide_context([&] { return props.services; });
    provide_context([&] { return props.trace; });
    // Taken in Hub, so tasks spawned through it belong to the root and survive a change of route
    // below it.
    auto spawner = use_spawner();
    provide_context([&] { return RootTasks { spawner }; });
    return component(RouterView<Route>, { .initial = props.initial, .page = page_of });
}

// A test calls start or start_with_server before it touches m_ui or m_machine, which are null
// until then. The trace exists from the beginning and is kept across restarts.
class UpdateFlowTest : public ::testing::Test {
protected:
    // The machine needs the renderer's executor, so it is created inside the renderer's callback.
    // That callback captures by reference and moves both arguments out, so it is good for one
    // call, made before start returns. The default host ends in .invalid, a name reserved never to
    // resolve, for tests that run no check.
    void start(Route initial, std::string endpoint = "https://updates.invalid/api/versions")
    {
        m_ui = std::make_unique<TestRenderer>([&](zo::runtime::ManualExecutor& executor) {
            m_machine = SimMachine::create(executor);
            auto config = std::make_shared<updates::UpdateConfig>();
            config->versions_endpoint = std::move(endpoint);
            config->key = updates::UpdateServiceKey(test_key);
            config->user_agent = "ZeloOrbyxTest/1.0";
            // One machine fills both places, so a test finds the dialogs and the opened addresses
            // in the same object.
            m_services = { std::move(config), m_machine, m_machine };
            return component(Hub, { m_services, std::move(initial), m_trace });
        });
    }

    void start_with_server(Route initial, std::string body)
    {
        // The server must be up and have its answer before the UI starts, because the splash page
        // begins its check on the first render.
        m_server = std::make_unique<UpdateServer>(test_key);
        ASSERT_TRUE(m_server->running());
        m_server->answer(200, body);
        start(std::move(initial), m_server->endpoint());
    }

    void TearDown() override { stop(); }

    // The machine must go before the renderer's executor, which it posts to.
    void stop()
    {
        // m_services holds shares of the machine too, so resetting m_machine alone would leave it
        // alive past the renderer. The destructor's order would not do either: members go in
        // reverse order of declaration, m_ui first.
        m_services = {};
        m_machine.reset();
        m_ui.reset();
    }

    // Returns whether the condition came true within the 30 seconds, so callers assert on the
    // result instead of hanging.
    bool wait_for(const std::function<bool()>& done) { return m_ui->executor().run_until(done, std::chrono::seconds(30)); }
    bool shows_update_page() const { return m_ui->has_text("Your current version is 0.0.2, please update to version 0.0.3"); }

    // The single entry is keyed by the platform the tests run on, so the check finds it on
    // whichever system that is.
    static std::string answer_with(std::string version, std::string url = "https://example.com/download")
    {
        nlohmann::json entry { { "version", version }, { "url", url }, { "checksum", "c" }, { "changelog", "Better" }, { "releaseDate", "2025-01-01" },
            { "size", "1 MB" } };
        // The outer braces hold one pair whose first item is a string, which nlohmann::json reads
        // as an object with one key, not as an array.
        return nlohmann::json { { zo::os::platform_key(), entry } }.dump();
    }

    std::unique_ptr<UpdateServer> m_server;
    std::shared_ptr<SimMachine> m_machine;
    updates::UpdateServices m_services;
    std::shared_ptr<Trace> m_trace = std::make_shared<Trace>();
    std::unique_ptr<TestRenderer> m_ui;
};

}

TEST_F(UpdateFlowTest, page_renders_the_sentence_the_changelog_as_text_and_the_button)
{
    start(Route::update_page(sample_update()));
    auto content = m_ui->find_by_class("flex-col flex justify-center items-center gap-2");
    ASSERT_TRUE(content);
    EXPECT_EQ(without_ids(to_html(*content)),
        "<div class=\"flex-col flex justify-center items-center gap-2\">"
        "<p>Your current version is 0.0.2, please update to version 1.0.0</p>"
        "<p class=\"whitespace-pre-line\">Fixes &lt;b&gt;bold&lt;/b&gt; &amp; &quot;quotes&quot;\nSecond line</p>"
        "<p class=\"text-red-400 hover:text-red-300\"></p>"
        "<div class=\"flex gap-2\">"
        "<button class=\""
            + escape_html(components::button_base_classes)
            + " border border-input bg-background hover:bg-accent hover:text-accent-foreground h-9 rounded-md px-3 \" data-zo-click>Back</button>"
              "<button class=\""
            + escape_html(components::button_base_classes)
            + " border border-input bg-background hover:bg-accent hover:text-accent-foreground h-9 rounded-md px-3 \" data-zo-click>Update</button>"
              "</div></div>");
    // The frame has neither a back button (the route was the first) nor a user button, nor a footer item.
    EXPECT_EQ(m_ui->find_all_by_tag("button").size(), 2u);
    EXPECT_EQ(m_ui->html().find("sha256:abc"), std::string::npos);
    EXPECT_EQ(m_ui->html().find("2025-03-01"), std::string::npos);
    EXPECT_EQ(m_ui->html().find("42 MB"), std::string::npos);
}

TEST_F(UpdateFlowTest, page_with_empty_changelog_shows_an_empty_paragraph_and_still_opens)
{
    auto update = sample_update();
    update.changelog.clear();
    start(Route::update_page(update));
    auto paragraphs = m_ui->find_all_by_tag("p");
    ASSERT_GE(paragraphs.size(), 2u);
    auto content = m_ui->find_by_class("flex-col flex justify-center items-center gap-2");
    EXPECT_NE(to_html(*content).find("1.0.0</p><p class=\"whitespace-pre-line\"></p>"), std::string::npos);
    EXPECT_TRUE(m_ui->click_text("Update"));
    EXPECT_EQ(m_machine->opened_urls(), std::vector<std::string> { "https://example.com/download" });
}

TEST_F(UpdateFlowTest, pressing_update_twice_opens_twice_with_two_debug_lines)
{
    start(Route::update_page(sample_update()));
    // Starts after the first render, so the capture holds only what the presses log.
    zo::log::ScopedCapture capture;
    EXPECT_TRUE(m_ui->click_text("Update"));
    EXPECT_TRUE(m_ui->click_text("Update"));
    EXPECT_EQ(m_machine->opened_urls(), (std::vector<std::string> { "https://example.com/download", "https://example.com/download" }));
    EXPECT_EQ(messages_of(capture, page_target, Level::Debug),
        (std::vector<std::string> { "UpdateUrl https://example.com/download", "UpdateUrl https://example.com/download" }));
    EXPECT_TRUE(messages_of(capture, page_target, Level::Error).empty());
}

TEST_F(UpdateFlowTest, failing_opener_logs_one_error_per_press_and_leaves_the_page)
{
    start(Route::update_page(sample_update()));
    // Has to follow start, which creates the machine.
    m_machine->set_open_url_failure("no handler for https");
    auto before = m_ui->html();
    zo::log::ScopedCapture capture;
    EXPECT_TRUE(m_ui->click_text("Update"));
    EXPECT_TRUE(m_ui->click_text("Update"));
    auto errors = messages_of(capture, page_target, Level::Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].starts_with("Failed to open URL ")) << errors[0];
    EXPECT_NE(errors[0].find("no handler for https"), std::string::npos) << errors[0];
    // The failure goes to the log alone; the user sees the same page as before.
    EXPECT_EQ(m_ui->html(), before);
}

// The address comes from the network: only http(s) reaches the system's opener.
TEST_F(UpdateFlowTest, page_never_opens_an_address_other_than_http)
{
    // The page hands the address on as it is. The refusal comes back as an error of open_url,
    // hence the same log line as for a failing opener.
    auto update = sample_update();
    update.url = "file:///etc/passwd";
    start(Route::update_page(update));
    zo::log::ScopedCapture capture;
    EXPECT_TRUE(m_ui->click_text("Update"));
    EXPECT_TRUE(m_machine->opened_urls().empty());
    auto errors = messages_of(capture, page_target, Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Failed to open URL ")) << errors[0];
}

TEST_F(UpdateFlowTest, splash_run_shows_the_update_page_then_the_dialog_and_opens_the_download)
{
    start_with_server(Route::splash(), answer_with("0.0.3"));
    zo::log::ScopedCapture capture;
    ASSERT_TRUE(wait_for([&] { return shows_update_page(); }));
    // The update page is shown before the dialog, and the splash page cannot be gone back to: the
    // frame has no back button, the page only its own two.
    EXPECT_TRUE(m_machine->dialogs_shown().empty());
    EXPECT_EQ(m_ui->find_all_by_tag("button").size(), 2u);
    m_ui->advance(std::chrono::milliseconds(199));
    EXPECT_TRUE(m_machine->dialogs_shown().empty());
    m_ui->advance(std::chrono::milliseconds(1));
    ASSERT_EQ(m_machine->dialogs_shown().size(), 1u);
    EXPECT_EQ(m_machine->dialogs_shown()[0],
        (platform::MessageDialog { "Update Available", "Your current version is 0.0.2, please update to version 0.0.3", platform::DialogLevel::Info, { "Update" } }));
    EXPECT_EQ(m_trace->marks, std::vector<std::string> { "splash started" });

    EXPECT_TRUE(m_machine->answer_dialog(std::string("Update")));
    ASSERT_TRUE(wait_for([&] { return m_trace->marks.size() == 2; }));
    EXPECT_EQ(m_trace->marks[1], "splash offered");
    EXPECT_EQ(m_machine->opened_urls(), std::vector<std::string> { "https://example.com/download" });
    EXPECT_EQ(messages_of(capture, checker_target, Level::Debug),
        std::vector<std::string> { "Sending Update Page Route AppUpdate { version: \"0.0.3\", url: \"https://example.com/download\", checksum: \"c\", "
                                   "changelog: \"Better\", release_date: \"2025-01-01\", size: \"1 MB\" }" });
    EXPECT_TRUE(messages_of(capture, checker_target, Level::Error).empty());
}

TEST_F(UpdateFlowTest, info_page_run_shows_the_update_page_and_no_dialog)
{
    start_with_server(Route::user_info(), answer_with("0.0.3"));
    ASSERT_TRUE(m_ui->click_text("Check Update"));
    ASSERT_TRUE(wait_for([&] { return shows_update_page(); }));
    // Far longer than the 200 ms after which a living task would show the dialog.
    m_ui->advance(std::chrono::seconds(5));
    EXPECT_TRUE(m_machine->dialogs_shown().empty());
    // The page's task ended with the page: it never saw the result.
    EXPECT_EQ(m_trace->marks, std::vector<std::string> { "info started" });
}

// The update page was a dead end: the checker replaced the page the user was on.
TEST_F(UpdateFlowTest, back_beside_update_returns_to_the_page_the_check_was_made_from)
{
    start_with_server(Route::user_info(), answer_with("0.0.3"));
    ASSERT_TRUE(m_ui->click_text("Check Update"));
    ASSERT_TRUE(wait_for([&] { return shows_update_page(); }));
    // The frame's back button, then the page's Back and Update.
    EXPECT_EQ(m_ui->find_all_by_tag("button").size(), 3u);
    EXPECT_TRUE(m_ui->click_text("Back"));
    EXPECT_TRUE(m_ui->has_text("Check Update"));
    EXPECT_FALSE(shows_update_page());
    EXPECT_TRUE(m_machine->opened_urls().empty());
}

TEST_F(UpdateFlowTest, back_on_an_update_page_with_nothing_before_it_continues_to_the_information_page)
{
    start(Route::update_page(sample_update()));
    EXPECT_TRUE(m_ui->click_text("Back"));
    EXPECT_TRUE(m_ui->has_text("Check Update"));
    EXPECT_FALSE(m_ui->has_text("Update"));
}

TEST_F(UpdateFlowTest, run_without_a_newer_version_keeps_the_page_and_answers_false)
{
    // The same version the page's sentence names as the current one: equal does not count as
    // newer.
    start_with_server(Route::user_info(), answer_with("0.0.2"));
    ASSERT_TRUE(m_ui->click_text("Check Update"));
    ASSERT_TRUE(wait_for([&] { return m_trace->marks.size() == 2; }));
    EXPECT_EQ(m_trace->marks[1], "info found nothing");
    EXPECT_TRUE(m_ui->has_text("Check Update"));
    EXPECT_TRUE(m_machine->dialogs_shown().empty());
}

TEST_F(UpdateFlowTest, unreachable_endpoint_answers_false_without_a_log_line_after_the_platform)
{
    start(Route::user_info(), "http://127.0.0.1:9/api/versions");
    zo::log::ScopedCapture capture;
    ASSERT_TRUE(m_ui->click_text("Check Update"));
    ASSERT_TRUE(wait_for([&] { return m_trace->marks.size() == 2; }));
    EXPECT_EQ(m_trace->marks[1], "info found nothing");
    // The list is compared whole, so an unreachable server adds no line after these two, and the
    // caller gets the same false as for no update.
    EXPECT_EQ(messages_of(capture, checker_target, Level::Info), (std::vector<std::string> { "🔍 Checking for updates...", "Checking update for " + zo::os::platform_key() }));
    EXPECT_TRUE(messages_of(capture, checker_target, Level::Error).empty());
}

TEST_F(UpdateFlowTest, dialog_outcomes_are_logged_and_the_run_still_answers_true)
{
    // In each case the dialog appears but nothing gets opened, and exactly one error is logged. An
    // empty answer means the dialog was closed without its button. Only the start of the error is
    // compared, as the rest may vary.
    struct {
        const char* what;
        std::string url;
        std::optional<std::string> open_failure;
        platform::DialogAnswer answer;
        std::vector<std::string> opened;
        std::string error_start;
    } cases[] = {
        { "closed without the button", "https://example.com/download", std::nullopt, std::nullopt, {}, "Unhandled dialog option" },
        { "opener fails", "https://example.com/download", "no browser", std::string("Update"), {}, "Failed to open url " },
        { "address not http", "javascript:alert(1)", std::nullopt, std::string("Update"), {}, "Failed to open url " },
    };
    for (const auto& c : cases) {
        // The trace is shared by the rounds, and the wait below counts to two marks, so old ones
        // have to go.
        m_trace->marks.clear();
        start_with_server(Route::splash(), answer_with("0.0.3", c.url));
        // Set after the start, which made a new machine, and before the answer that triggers the
        // opening.
        if (c.open_failure)
            m_machine->set_open_url_failure(*c.open_failure);
        zo::log::ScopedCapture capture;
        ASSERT_TRUE(wait_for([&] { return shows_update_page(); })) << c.what;
        m_ui->advance(std::chrono::milliseconds(200));
        ASSERT_TRUE(m_machine->answer_dialog(c.answer)) << c.what;
        ASSERT_TRUE(wait_for([&] { return m_trace->marks.size() == 2; })) << c.what;
        EXPECT_EQ(m_trace->marks[1], "splash offered") << c.what;
        EXPECT_EQ(m_machine->opened_urls(), c.opened) << c.what;
        auto errors = messages_of(capture, checker_target, Level::Error);
        ASSERT_EQ(errors.size(), 1u) << c.what;
        EXPECT_TRUE(errors[0].starts_with(c.error_start)) << c.what << ": " << errors[0];
        if (c.open_failure) {
            EXPECT_NE(errors[0].find(*c.open_failure), std::string::npos) << errors[0];
        }
        // Each round takes down its own machine and renderer. TearDown then calls stop again on
        // empty members, which does nothing.
        stop();
    }
}
