#include <runtime/manual_executor.hpp>
#include <runtime/task.hpp>

#include <zo/log_capture.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using zo::runtime::Async;
using zo::runtime::ManualExecutor;
using zo::runtime::Task;
using zo::runtime::TaskScope;
using zo::runtime::TimePoint;

namespace {

struct TaskTest : testing::Test {
    ManualExecutor executor;
    TaskScope scope;
};

Task set_flag(bool& flag)
{
    flag = true;
    co_return;
}

TEST_F(TaskTest, spawned_task_starts_from_the_executor_queue_not_inside_spawn)
{
    bool ran = false;
    scope.spawn(executor, set_flag(ran));
    EXPECT_FALSE(ran);
    EXPECT_EQ(scope.size(), 1u);
    executor.run_until_idle();
    EXPECT_TRUE(ran);
    EXPECT_EQ(scope.size(), 0u);
}

Task sleep_five_times(ManualExecutor& executor, std::vector<TimePoint>& wakes)
{
    for (int i = 0; i < 5; ++i) {
        co_await zo::runtime::sleep_for(executor, 1s);
        wakes.push_back(executor.now());
    }
}

TEST_F(TaskTest, five_one_second_sleeps_end_after_five_virtual_seconds)
{
    std::vector<TimePoint> wakes;
    scope.spawn(executor, sleep_five_times(executor, wakes));
    executor.run_until_idle();
    executor.advance(4999ms);
    EXPECT_EQ(wakes.size(), 4u);
    EXPECT_EQ(scope.size(), 1u);
    executor.advance(1ms);
    ASSERT_EQ(wakes.size(), 5u);
    for (size_t i = 0; i < wakes.size(); ++i)
        EXPECT_EQ(wakes[i], TimePoint {} + std::chrono::seconds(i + 1));
    EXPECT_EQ(scope.size(), 0u);
}

// The frame's parameters hold `witness`; its use count shows whether the frame was freed.
Task sleep_then_set(std::shared_ptr<int> witness, bool& resumed)
{
    co_await zo::runtime::sleep_for(1s);
    resumed = true;
    (void)witness;
}

TEST_F(TaskTest, task_destroyed_while_sleeping_is_freed_and_never_resumes)
{
    auto witness = std::make_shared<int>(0);
    bool resumed = false;
    scope.spawn(executor, sleep_then_set(witness, resumed));
    executor.run_until_idle();
    EXPECT_EQ(witness.use_count(), 2);

    scope.cancel_all();
    EXPECT_EQ(witness.use_count(), 1);
    executor.advance(5s);
    EXPECT_FALSE(resumed);
    EXPECT_EQ(scope.size(), 0u);
}

Task destroy_own_scope(std::unique_ptr<TaskScope>& owner, std::shared_ptr<int> witness, std::vector<int>& steps)
{
    steps.push_back(1);
    owner.reset();
    // The frame stays valid until the task suspends.
    steps.push_back(2);
    co_await zo::runtime::sleep_for(1s);
    steps.push_back(3);
    (void)witness;
}

// A page task that navigates away unmounts its own page, which destroys the scope it runs in.
TEST_F(TaskTest, task_that_destroys_its_own_scope_ends_at_its_next_suspension)
{
    auto owner = std::make_unique<TaskScope>();
    auto witness = std::make_shared<int>(0);
    std::vector<int> steps;
    owner->spawn(executor, destroy_own_scope(owner, witness, steps));
    executor.run_until_idle();
    EXPECT_EQ(steps, (std::vector<int> { 1, 2 }));
    EXPECT_EQ(witness.use_count(), 1);
    executor.advance(2s);
    EXPECT_EQ(steps, (std::vector<int> { 1, 2 }));
}

Async<int> add_later(int a, int b)
{
    co_await zo::runtime::sleep_for(1s);
    co_return a + b;
}

Async<void> fail_later()
{
    co_await zo::runtime::sleep_for(1s);
    throw std::runtime_error("no display");
}

Task use_results(std::vector<std::string>& log)
{
    int sum = co_await add_later(2, 3);
    log.push_back("sum " + std::to_string(sum));
    try {
        co_await fail_later();
        log.push_back("no exception");
    } catch (const std::runtime_error& error) {
        log.push_back(std::string("caught ") + error.what());
    }
}

TEST_F(TaskTest, async_hands_its_result_and_its_exception_to_the_awaiting_task)
{
    std::vector<std::string> log;
    scope.spawn(executor, use_results(log));
    executor.run_until_idle();
    executor.advance(1s);
    EXPECT_EQ(log, (std::vector<std::string> { "sum 5" }));
    executor.advance(1s);
    EXPECT_EQ(log, (std::vector<std::string> { "sum 5", "caught no display" }));
    EXPECT_EQ(scope.size(), 0u);
}

TEST_F(TaskTest, async_void_spawned_as_a_task_runs_to_its_end)
{
    bool done = false;
    scope.spawn(executor, [](bool& done) -> Async<void> {
        co_await zo::runtime::sleep_for(1s);
        done = true;
    }(done));
    executor.run_until_idle();
    executor.advance(1s);
    EXPECT_TRUE(done);
    EXPECT_EQ(scope.size(), 0u);
}

Async<int> hold_while_sleeping(std::shared_ptr<int> witness)
{
    co_await zo::runtime::sleep_for(1s);
    co_return *witness;
}

Task await_nested(std::shared_ptr<int> witness, bool& resumed)
{
    co_await hold_while_sleeping(witness);
    resumed = true;
}

Async<void> sleep_holding(std::shared_ptr<int> witness)
{
    co_await zo::runtime::sleep_for(1s);
    (void)witness;
}

TEST_F(TaskTest, task_destroyed_inside_an_awaited_async_frees_every_frame)
{
    auto witness = std::make_shared<int>(0);
    bool resumed = false;
    scope.spawn(executor, await_nested(witness, resumed));
    scope.spawn(executor, sleep_holding(witness));
    executor.run_until_idle();
    EXPECT_EQ(witness.use_count(), 4);

    scope.cancel_all();
    EXPECT_EQ(witness.use_count(), 1);
    executor.advance(2s);
    EXPECT_FALSE(resumed);
}

Task throw_after_sleep()
{
    co_await zo::runtime::sleep_for(1s);
    throw std::runtime_error("boom");
}

TEST_F(TaskTest, exception_escaping_a_task_is_logged_and_ends_only_that_task)
{
    zo::log::ScopedCapture capture;
    std::vector<TimePoint> wakes;
    scope.spawn(executor, throw_after_sleep());
    scope.spawn(executor, sleep_five_times(executor, wakes));
    executor.run_until_idle();
    executor.advance(5s);
    EXPECT_TRUE(capture.contains(zo::log::Level::Error, "Task ended by an exception: boom"));
    EXPECT_EQ(wakes.size(), 5u);
    EXPECT_EQ(scope.size(), 0u);
}

Task record_executor(zo::runtime::Executor*& seen)
{
    seen = &zo::runtime::current_executor();
    co_return;
}

TEST_F(TaskTest, moved_scope_keeps_its_tasks_and_current_executor_names_the_spawning_one)
{
    zo::runtime::Executor* seen = nullptr;
    TaskScope moved;
    scope.spawn(executor, record_executor(seen));
    moved = std::move(scope);
    EXPECT_EQ(moved.size(), 1u);
    executor.run_until_idle();
    EXPECT_EQ(seen, &executor);
}

}
