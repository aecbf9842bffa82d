#include <runtime/manual_executor.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using zo::runtime::Duration;
using zo::runtime::ManualExecutor;
using zo::runtime::TimePoint;

namespace {

TEST(ManualExecutor, timers_run_in_time_order_and_ties_in_posting_order)
{
    struct {
        Duration delay;
        std::string name;
    } const timers[] = {
        { 3s, "c" },
        { 1s, "a1" },
        { 2s, "b" },
        { 1s, "a2" },
        { 0s, "zero" },
        { -1s, "negative" },
        { 1s, "a3" },
    };
    ManualExecutor executor;
    std::vector<std::string> ran;
    std::vector<TimePoint> at;
    for (const auto& timer : timers) {
        executor.post_after(timer.delay, [&, name = timer.name] {
            ran.push_back(name);
            at.push_back(executor.now());
        });
    }
    executor.advance(10s);
    EXPECT_EQ(ran, (std::vector<std::string> { "zero", "negative", "a1", "a2", "a3", "b", "c" }));
    const TimePoint start {};
    EXPECT_EQ(at, (std::vector<TimePoint> { start, start, start + 1s, start + 1s, start + 1s, start + 2s, start + 3s }));
    EXPECT_EQ(executor.now(), start + 10s);
}

TEST(ManualExecutor, timers_and_posts_made_by_a_timer_within_the_span_run_in_the_same_advance)
{
    ManualExecutor executor;
    std::vector<std::string> ran;
    executor.post_after(1s, [&] {
        ran.push_back("first");
        executor.post([&] { ran.push_back("posted"); });
        executor.post_after(1s, [&] { ran.push_back("second"); });
        executor.post_after(5s, [&] { ran.push_back("too late"); });
    });
    executor.post_after(1500ms, [&] { ran.push_back("between"); });
    executor.advance(3s);
    EXPECT_EQ(ran, (std::vector<std::string> { "first", "posted", "between", "second" }));
    EXPECT_EQ(executor.next_timer(), TimePoint {} + 6s);
    EXPECT_EQ(executor.pending(), 1u);
}

TEST(ManualExecutor, run_until_idle_runs_due_work_but_leaves_the_clock_alone)
{
    ManualExecutor executor;
    int posted = 0, due = 0, future = 0;
    executor.post([&] {
        ++posted;
        executor.post([&] { ++posted; });
    });
    executor.post_after(0s, [&] { ++due; });
    executor.post_after(1ms, [&] { ++future; });
    EXPECT_EQ(executor.run_until_idle(), 3u);
    EXPECT_EQ(posted, 2);
    EXPECT_EQ(due, 1);
    EXPECT_EQ(future, 0);
    EXPECT_EQ(executor.now(), TimePoint {});
}

TEST(ManualExecutor, run_until_waits_for_posts_from_other_threads_and_gives_up_at_the_timeout)
{
    ManualExecutor executor;
    int received = 0;
    std::thread::id ran_on;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(5ms);
            executor.post([&] {
                ++received;
                ran_on = std::this_thread::get_id();
            });
        }
    });
    EXPECT_TRUE(executor.run_until([&] { return received == 3; }, 10s));
    poster.join();
    EXPECT_EQ(ran_on, std::this_thread::get_id());

    EXPECT_FALSE(executor.run_until([&] { return received == 4; }, 20ms));
}

}
