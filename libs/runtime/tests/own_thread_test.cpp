#include <runtime/manual_executor.hpp>
#include <runtime/own_thread.hpp>
#include <runtime/task.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using zo::runtime::ManualExecutor;
using zo::runtime::Task;
using zo::runtime::TaskScope;

namespace {

struct OwnThreadTest : testing::Test {
    ~OwnThreadTest() override { EXPECT_TRUE(zo::runtime::wait_for_own_threads(30s)) << "a thread of an earlier step is still running"; }

    ManualExecutor executor;
    TaskScope scope;
};

struct Threads {
    std::thread::id computed;
    std::thread::id resumed;
    int result { 0 };
};

Task compute_on_own_thread(Threads& out)
{
    out.result = co_await zo::runtime::run_on_own_thread([&out] {
        out.computed = std::this_thread::get_id();
        return 6 * 7;
    });
    out.resumed = std::this_thread::get_id();
}

TEST_F(OwnThreadTest, computes_on_another_thread_resumes_on_the_executor_thread_and_the_thread_ends)
{
    Threads out;
    scope.spawn(executor, compute_on_own_thread(out));
    ASSERT_TRUE(executor.run_until([&] { return scope.size() == 0; }, 30s));
    EXPECT_EQ(out.result, 42);
    EXPECT_NE(out.computed, std::thread::id());
    EXPECT_NE(out.computed, std::this_thread::get_id());
    EXPECT_EQ(out.resumed, std::this_thread::get_id());
    EXPECT_TRUE(zo::runtime::wait_for_own_threads(30s));
    EXPECT_EQ(zo::runtime::own_threads_running(), 0u);
}

// Two calls that each wait for the other to start can only both finish on threads of their own; a
// shared thread or a pool of one would leave each waiting out its deadline.
struct Meeting {
    std::mutex mutex;
    std::condition_variable arrived;
    int count { 0 };

    bool arrive_and_wait()
    {
        std::unique_lock lock(mutex);
        ++count;
        arrived.notify_all();
        return arrived.wait_for(lock, 30s, [&] { return count == 2; });
    }
};

Task meet(std::shared_ptr<Meeting> meeting, std::shared_ptr<int> met)
{
    auto wait = [meeting] { return meeting->arrive_and_wait(); };
    if (co_await zo::runtime::run_on_own_thread(wait))
        ++*met;
}

TEST_F(OwnThreadTest, calls_at_the_same_time_run_at_the_same_time)
{
    auto meeting = std::make_shared<Meeting>();
    auto met = std::make_shared<int>(0);
    scope.spawn(executor, meet(meeting, met));
    scope.spawn(executor, meet(meeting, met));
    ASSERT_TRUE(executor.run_until([&] { return scope.size() == 0; }, 60s));
    EXPECT_EQ(*met, 2);
}

Task fail_on_own_thread(std::string& caught)
{
    try {
        co_await zo::runtime::run_on_own_thread([] { throw std::runtime_error("request failed"); });
    } catch (const std::runtime_error& error) {
        caught = error.what();
    }
}

TEST_F(OwnThreadTest, rethrows_the_exception_of_fn_in_the_task)
{
    std::string caught;
    scope.spawn(executor, fail_on_own_thread(caught));
    ASSERT_TRUE(executor.run_until([&] { return scope.size() == 0; }, 30s));
    EXPECT_EQ(caught, "request failed");
}

Task wait_for_gate(std::shared_future<void> gate, std::shared_ptr<int> witness, bool& resumed)
{
    auto wait = [gate, witness] { gate.wait(); };
    co_await zo::runtime::run_on_own_thread(wait);
    resumed = true;
}

// The thread outlives the task that started it: it must hold what fn uses itself, drop it on its
// own, and never resume the task that is gone.
TEST_F(OwnThreadTest, a_task_destroyed_while_fn_runs_is_not_resumed_and_the_thread_lets_go_of_fn_when_done)
{
    std::promise<void> open;
    auto witness = std::make_shared<int>(0);
    bool resumed = false;
    scope.spawn(executor, wait_for_gate(open.get_future().share(), witness, resumed));
    executor.run_until_idle();
    ASSERT_EQ(zo::runtime::own_threads_running(), 1u);

    scope.cancel_all();
    // Only the test and the running fn hold it now.
    EXPECT_EQ(witness.use_count(), 2);
    open.set_value();
    ASSERT_TRUE(zo::runtime::wait_for_own_threads(30s));
    EXPECT_EQ(witness.use_count(), 1);
    EXPECT_EQ(executor.run_until_idle(), 0u);
    EXPECT_FALSE(resumed);
}

}
