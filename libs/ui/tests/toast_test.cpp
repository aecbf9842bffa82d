#include <ui/hooks.hpp>
#include <ui/html.hpp>
#include <ui/testing.hpp>
#include <ui/toast.hpp>

#include <gtest/gtest.h>

#include <regex>

using namespace zo::ui;
using zo::ui::testing::TestRenderer;
using namespace std::chrono_literals;

namespace {

ToastInfo error_toast(std::string text)
{
    return { .heading = "Error", .text = std::move(text), .icon = ToastIcon::Error, .position = ToastPosition::BottomLeft, .closable = true, .hide_after = 2s };
}

}

TEST(Toasts, an_error_toast_hides_after_two_seconds_of_virtual_time)
{
    std::optional<ToastManager> toasts;
    TestRenderer ui([&](zo::runtime::ManualExecutor& executor) {
        toasts.emplace(executor);
        return component(ToastFrame, { *toasts });
    });

    toasts->popup(error_toast("Failed to verify permission"));
    ui.run_until_idle();
    auto const alert = ui.find_by_role("alert");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text_content(), "ErrorFailed to verify permission");
    EXPECT_TRUE(ui.find_by_class("fixed bottom-4 left-4"));

    ui.advance(1999ms);
    EXPECT_TRUE(ui.has_text("Failed to verify permission"));
    ui.advance(1ms);
    EXPECT_FALSE(ui.has_text("Failed to verify permission"));
    EXPECT_TRUE(toasts->toasts().empty());
}

TEST(Toasts, at_most_six_are_shown_and_the_oldest_goes_first)
{
    std::optional<ToastManager> toasts;
    TestRenderer ui([&](zo::runtime::ManualExecutor& executor) {
        toasts.emplace(executor);
        return component(ToastFrame, { *toasts });
    });
    for (int i = 1; i <= 8; ++i)
        toasts->popup({ .heading = "Note", .text = "toast " + std::to_string(i), .icon = ToastIcon::Success });
    ui.run_until_idle();

    auto const shown = ui.find_all_by_class("toast");
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown.front()->text_content(), "Notetoast 3");
    EXPECT_EQ(shown.back()->text_content(), "Notetoast 8");
}

TEST(Toasts, a_closable_toast_closes_on_click_and_one_without_a_delay_stays)
{
    std::optional<ToastManager> toasts;
    TestRenderer ui([&](zo::runtime::ManualExecutor& executor) {
        toasts.emplace(executor);
        return component(ToastFrame, { *toasts });
    });
    toasts->popup({ .heading = "No Update Available", .text = "You are already using latest version", .icon = ToastIcon::Success });
    toasts->popup({ .heading = "Sticky", .text = "cannot close", .closable = false });
    ui.run_until_idle();
    ui.advance(1h);
    EXPECT_EQ(ui.find_all_by_class("toast").size(), 2u);
    EXPECT_EQ(ui.find_all_by_tag("button").size(), 1u);

    EXPECT_TRUE(ui.click(ui.find_by_tag("button")));
    EXPECT_FALSE(ui.has_text("No Update Available"));
    EXPECT_TRUE(ui.has_text("Sticky"));
}

// A long path pushed the close button out of the toast, and the page showed through it. The text
// column shrinks and breaks inside words, the toast is opaque, and a detail has a line of its own.
TEST(Toasts, a_toast_wraps_its_texts_is_opaque_and_shows_its_detail_under_the_text)
{
    std::optional<ToastManager> toasts;
    TestRenderer ui([&](zo::runtime::ManualExecutor& executor) {
        toasts.emplace(executor);
        return component(ToastFrame, { *toasts });
    });
    toasts->popup({ .heading = "Error", .text = "Failed to add desktop", .detail = "x11: the screen cannot grow to 3840 x 1080", .icon = ToastIcon::Error });
    toasts->popup({ .heading = "Saved", .text = "/home/a/b.zip", .icon = ToastIcon::None, .closable = false });
    ui.run_until_idle();
    auto const shown = ui.find_all_by_class("toast");
    ASSERT_EQ(shown.size(), 2u);
    auto const svg = [](std::string const& name, std::string const& classes) {
        return "<svg class=\"" + classes + "\" data-lucide=\"" + name
            + "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" "
              "stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\"></svg>";
    };
    std::string const toast_classes = "toast flex w-80 max-w-[calc(100vw-2rem)] items-start gap-3 rounded-lg border border-violet-700 bg-violet-950 p-4 text-white shadow-lg";
    auto const html = std::regex_replace(to_html(*shown[0]), std::regex(R"re( data-zo-(\w+)="\d+")re"), " data-zo-$1");
    EXPECT_EQ(html,
        "<div class=\"" + toast_classes + "\" role=\"alert\">"
            + svg("circle-x", "h-5 w-5 shrink-0 text-red-400") +
        "<div class=\"min-w-0 flex-1\">"
        "<p class=\"font-semibold break-words\">Error</p>"
        "<p class=\"text-sm text-violet-100 break-words\">Failed to add desktop</p>"
        "<p class=\"mt-1 text-xs text-violet-300 break-words\">x11: the screen cannot grow to 3840 x 1080</p>"
        "</div>"
        "<button type=\"button\" class=\"shrink-0 text-violet-300 hover:text-white\" aria-label=\"Close\" data-zo-click>"
            + svg("x", "h-4 w-4") + "</button>"
        "</div>");
    EXPECT_EQ(to_html(*shown[1]),
        "<div class=\"" + toast_classes + "\" role=\"status\"><div class=\"min-w-0 flex-1\">"
        "<p class=\"font-semibold break-words\">Saved</p><p class=\"text-sm text-violet-100 break-words\">/home/a/b.zip</p></div></div>");
}
