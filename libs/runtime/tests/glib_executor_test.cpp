#include <runtime/channel.hpp>
#include <runtime/glib_executor.hpp>
#include <runtime/task.hpp>

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using zo::runtime::GlibExecutor;

namespace {

// A private context and loop, with a watchdog that ends the loop if the test's work never does.
struct GlibExecutorTest : testing::Test {
    GlibExecutorTest()
        : context(g_main_context_new())
        , loop(g_main_loop_new(context, FALSE))
    {
    }
    ~GlibExecutorTest() override
    {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Runs the loop until quit() or the watchdog; returns false on the watchdog.
    bool run_loop()
    {
        GSource* watchdog = g_timeout_source_new_seconds(30);
        g_source_set_callback(
            watchdog,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<GlibExecutorTest*>(data);
                self->timed_out = true;
                g_main_loop_quit(self->loop);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(watchdog, context);
        g_main_loop_run(loop);
        g_source_destroy(watchdog);
        g_source_unref(watchdog);
        return !timed_out;
    }
    void quit() { g_main_loop_quit(loop); }

    GMainContext* context;
    GMainLoop* loop;
    bool timed_out { false };
};

// Without a wake-up, the loop sleeps in poll until the watchdog, since it has no other source.
TEST_F(GlibExecutorTest, post_from_another_thread_wakes_a_sleeping_loop)
{
    GlibExecutor executor(context);
    int received = 0;
    std::vector<std::thread::id> ran_on;
    std::thread poster([&] {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(20ms);
            executor.post([&] {
                ran_on.push_back(std::this_thread::get_id());
                if (++received == 5)
                    quit();
            });
        }
    });
    EXPECT_TRUE(run_loop());
    poster.join();
    EXPECT_EQ(received, 5);
    EXPECT_EQ(ran_on, std::vector<std::thread::id>(5, std::this_thread::get_id()));
}

TEST_F(GlibExecutorTest, timers_fire_in_time_order_after_their_delay)
{
    GlibExecutor executor(context);
    std::vector<std::string> ran;
    const auto start = executor.now();
    zo::runtime::TimePoint last_fired;
    executor.post_after(30ms, [&] {
        ran.push_back("late");
        last_fired = executor.now();
        quit();
    });
    executor.post_after(10ms, [&] { ran.push_back("early1"); });
    executor.post_after(10ms, [&] { ran.push_back("early2"); });
    executor.post([&] { ran.push_back("now"); });
    EXPECT_TRUE(run_loop());
    EXPECT_EQ(ran, (std::vector<std::string> { "now", "early1", "early2", "late" }));
    EXPECT_GE(last_fired - start, 30ms);
}

zo::runtime::Task sleep_then_drain(zo::runtime::Receiver<int> receiver, std::vector<int>& got, GlibExecutorTest& test)
{
    co_await zo::runtime::sleep_for(5ms);
    while (auto value = co_await receiver.recv())
        got.push_back(*value);
    test.quit();
}

TEST_F(GlibExecutorTest, task_sleeps_and_receives_from_a_worker_on_the_loop)
{
    GlibExecutor executor(context);
    zo::runtime::TaskScope scope;
    auto [sender, receiver] = zo::runtime::channel<int>();
    std::vector<int> got;
    scope.spawn(executor, sleep_then_drain(std::move(receiver), got, *this));
    std::thread worker([sender = std::move(sender)] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(10ms);
            sender.send(i);
        }
    });
    EXPECT_TRUE(run_loop());
    worker.join();
    EXPECT_EQ(got, (std::vector<int> { 0, 1, 2 }));
}

TEST_F(GlibExecutorTest, work_pending_when_the_executor_goes_is_dropped_unrun)
{
    auto witness = std::make_shared<int>(0);
    bool ran = false;
    {
        GlibExecutor executor(context);
        executor.post([&ran, witness] { ran = true; });
        executor.post_after(1ms, [&ran, witness] { ran = true; });
    }
    EXPECT_EQ(witness.use_count(), 1);
    std::this_thread::sleep_for(5ms);
    while (g_main_context_iteration(context, FALSE)) { }
    EXPECT_FALSE(ran);
}

}
