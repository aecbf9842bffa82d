#include <runtime/manual_executor.hpp>
#include <runtime/notify.hpp>
#include <runtime/task.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using zo::runtime::ManualExecutor;
using zo::runtime::Notify;
using zo::runtime::Task;
using zo::runtime::TaskScope;

namespace {

Task wait_for(Notify notify, int& woken)
{
    co_await notify.notified();
    ++woken;
}

TEST(Notify, wakes_every_current_waiter_once_and_not_a_later_one)
{
    ManualExecutor executor;
    TaskScope scope;
    Notify stop;
    int first = 0, second = 0, task_woken = 0, later = 0;
    auto a = stop.subscribe([&] { ++first; });
    auto b = Notify(stop).subscribe([&] { ++second; });
    scope.spawn(executor, wait_for(stop, task_woken));
    executor.run_until_idle();
    EXPECT_EQ(stop.waiter_count(), 3u);

    stop.notify_waiters();
    auto c = stop.subscribe([&] { ++later; });
    executor.run_until_idle();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(task_woken, 1);
    EXPECT_EQ(later, 0);
    EXPECT_FALSE(a.pending());
    EXPECT_TRUE(c.pending());

    stop.notify_waiters();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(later, 1);
}

// A stop requested while no renderer is supervised must not stop the next one.
TEST(Notify, signal_without_waiters_is_not_remembered)
{
    ManualExecutor executor;
    TaskScope scope;
    Notify stop;
    stop.notify_waiters();
    int called = 0, task_woken = 0;
    auto subscription = stop.subscribe([&] { ++called; });
    scope.spawn(executor, wait_for(stop, task_woken));
    executor.run_until_idle();
    EXPECT_EQ(called, 0);
    EXPECT_EQ(task_woken, 0);
    EXPECT_EQ(scope.size(), 1u);
}

TEST(Notify, dropped_subscription_and_destroyed_task_are_not_woken)
{
    ManualExecutor executor;
    TaskScope scope;
    Notify stop;
    int called = 0, task_woken = 0;
    {
        auto subscription = stop.subscribe([&] { ++called; });
    }
    scope.spawn(executor, wait_for(stop, task_woken));
    executor.run_until_idle();
    scope.cancel_all();
    EXPECT_EQ(stop.waiter_count(), 0u);
    stop.notify_waiters();
    EXPECT_EQ(executor.run_until_idle(), 0u);
    EXPECT_EQ(called, 0);
    EXPECT_EQ(task_woken, 0);
}

TEST(Notify, notify_from_another_thread_resumes_the_task_on_its_executor)
{
    ManualExecutor executor;
    TaskScope scope;
    Notify stop;
    int task_woken = 0;
    scope.spawn(executor, wait_for(stop, task_woken));
    executor.run_until_idle();
    std::thread other([stop] { stop.notify_waiters(); });
    EXPECT_TRUE(executor.run_until([&] { return task_woken == 1; }, 10s));
    other.join();
}

// The callback's captures may die right after unsubscribing, so unsubscribing must wait for a
// callback already running on another thread.
TEST(Notify, unsubscribing_waits_for_a_callback_running_on_another_thread)
{
    Notify stop;
    std::atomic<bool> entered { false };
    std::atomic<bool> finished { false };
    auto subscription = stop.subscribe([&] {
        entered = true;
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    std::thread notifier([stop] { stop.notify_waiters(); });
    while (!entered)
        std::this_thread::yield();
    subscription.reset();
    EXPECT_TRUE(finished);
    notifier.join();
}

TEST(Notify, callback_may_drop_its_own_subscription)
{
    Notify stop;
    int called = 0;
    Notify::Subscription subscription;
    subscription = stop.subscribe([&] {
        ++called;
        subscription.reset();
    });
    stop.notify_waiters();
    EXPECT_EQ(called, 1);
    EXPECT_FALSE(subscription.pending());
}

}
