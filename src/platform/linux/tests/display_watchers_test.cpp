#include <platform/linux/display_watchers.hpp>

#include <runtime/manual_executor.hpp>

#include <gtest/gtest.h>

#include <thread>
#include <utility>

using zelo_orbyx::platform::linux_common::DisplayWatchers;

TEST(DisplayWatchers, a_burst_of_changes_heard_on_another_thread_is_told_once_and_a_later_change_again)
{
    zo::runtime::ManualExecutor ui;
    auto watchers = std::make_shared<DisplayWatchers>();
    int told = 0;
    auto registration = watchers->add([&] { ++told; });
    auto tell = watchers->teller(ui);

    std::thread([&] {
        for (int i = 0; i < 5; ++i)
            tell();
    }).join();
    ui.run_until_idle();
    EXPECT_EQ(told, 1);

    // A change that comes while the watchers are being told is not lost.
    bool change_while_telling = true;
    auto changing = watchers->add([&] {
        if (std::exchange(change_while_telling, false))
            tell();
    });
    tell();
    ui.run_until_idle();
    EXPECT_EQ(told, 3);
}

TEST(DisplayWatchers, a_change_posted_before_the_facility_goes_finds_nobody)
{
    zo::runtime::ManualExecutor ui;
    auto watchers = std::make_shared<DisplayWatchers>();
    int told = 0;
    auto registration = watchers->add([&] { ++told; });
    watchers->teller(ui)();
    watchers.reset();
    ui.run_until_idle();
    EXPECT_EQ(told, 0);
}
