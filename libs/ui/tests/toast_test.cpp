#include <ui/hooks.hpp>
#include <ui/testing.hpp>
#include <ui/toast.hpp>

#include <gtest/gtest.h>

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
