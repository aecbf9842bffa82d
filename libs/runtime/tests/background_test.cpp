#include <runtime/background.hpp>
#include <runtime/manual_executor.hpp>
#include <runtime/task.hpp>

#include <zo/log_capture.hpp>

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using zo::runtime::BackgroundRuntime;
using zo::runtime::ManualExecutor;
using zo::runtime::Task;
using zo::runtime::TaskScope;

namespace {

struct BackgroundTest : testing::Test {
    ManualExecutor executor;
    BackgroundRuntime background;
    TaskScope scope;
};

struct Threads {
    std::thread::id computed;
    std::thread::id resumed;
    int result { 0 };
};

Task compute_in_background(BackgroundRuntime& background, Threads& out)
{
    out.result = co_await zo::runtime::run_on(background, [&out] {
        out.computed = std::this_thread::get_id();
        return 6 * 7;
    });
    out.resumed = std::this_thread::get_id();
}

TEST_F(BackgroundTest, run_on_computes_on_a_worker_and_resumes_on_the_executor_thread)
{
    Threads out;
    scope.spawn(executor, compute_in_background(background, out));
    EXPECT_TRUE(executor.run_until([&] { return scope.size() == 0; }, 10s));
    EXPECT_EQ(out.result, 42);
    EXPECT_NE(out.computed, std::this_thread::get_id());
    EXPECT_EQ(out.resumed, std::this_thread::get_id());
}

Task fail_in_background(BackgroundRuntime& background, std::string& caught)
{
    try {
        co_await zo::runtime::run_on(background, [] { throw std::runtime_error("listing failed"); });
    } catch (const std::runtime_error& error) {
        caught = error.what();
    }
}

TEST_F(BackgroundTest, run_on_rethrows_the_exception_of_fn_in_the_task)
{
    std::string caught;
    scope.spawn(executor, fail_in_background(background, caught));
    EXPECT_TRUE(executor.run_until([&] { return scope.size() == 0; }, 10s));
    EXPECT_EQ(caught, "listing failed");
}

Task wait_for_gate(BackgroundRuntime& background, std::shared_future<void> gate, std::shared_ptr<int> witness, bool& resumed)
{
    auto wait = [gate] { gate.wait(); };
    co_await zo::runtime::run_on(background, wait);
    resumed = true;
    (void)witness;
}

TEST_F(BackgroundTest, task_destroyed_while_run_on_works_is_not_resumed)
{
    std::promise<void> open;
    auto witness = std::make_shared<int>(0);
    bool resumed = false;
    scope.spawn(executor, wait_for_gate(background, open.get_future().share(), witness, resumed));
    executor.run_until_idle();

    scope.cancel_all();
    EXPECT_EQ(witness.use_count(), 1);
    open.set_value();
    background.stop();
    EXPECT_EQ(executor.run_until_idle(), 0u);
    EXPECT_FALSE(resumed);
}

TEST_F(BackgroundTest, worker_survives_a_throwing_handler_and_serves_asio_timers)
{
    zo::log::ScopedCapture capture;
    std::promise<void> done;
    for (int i = 0; i < 2; ++i)
        background.spawn([] { throw std::runtime_error("bad handler"); });
    asio::steady_timer timer(background.io_context(), 1ms);
    timer.async_wait([&](const asio::error_code&) { done.set_value(); });
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    background.stop();
    EXPECT_EQ(capture.count("Background work failed: bad handler"), 2u);
}

}
