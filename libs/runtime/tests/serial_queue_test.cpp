#include <runtime/background.hpp>
#include <runtime/manual_executor.hpp>
#include <runtime/serial_queue.hpp>
#include <runtime/task.hpp>

#include <zo/log_capture.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using zo::runtime::BackgroundRuntime;
using zo::runtime::ManualExecutor;
using zo::runtime::SerialQueue;
using zo::runtime::Task;
using zo::runtime::TaskScope;

namespace {

// What ran, in the order it ran, from whichever thread.
struct Journal {
    void add(std::string entry)
    {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> read() const
    {
        std::lock_guard lock(mutex);
        return entries;
    }

    mutable std::mutex mutex;
    std::vector<std::string> entries;
};

TEST(SerialQueue, jobs_run_one_at_a_time_in_the_order_queued_though_two_workers_are_free)
{
    BackgroundRuntime background(2);
    SerialQueue queue(background);
    Journal journal;
    std::atomic<int> inside { 0 };
    std::atomic<bool> overlapped { false };
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        expected.push_back(std::to_string(i));
        queue.post([&, i] {
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            // A chance for the other worker to start a second job, if the queue let it.
            std::this_thread::yield();
            journal.add(std::to_string(i));
            inside.fetch_sub(1);
        });
    }
    ASSERT_TRUE(queue.wait_idle(30s));
    EXPECT_TRUE(queue.idle());
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(journal.read(), expected);
}

// A job that blocks holds one worker, not the runtime: work posted to the runtime behind it runs
// before the queue's next job, on the one worker there is.
TEST(SerialQueue, other_work_of_the_runtime_runs_between_two_jobs)
{
    BackgroundRuntime background(1);
    SerialQueue queue(background);
    Journal journal;
    std::promise<void> open;
    auto gate = open.get_future().share();
    queue.post([&journal, gate] {
        gate.wait();
        journal.add("first job");
    });
    queue.post([&journal] { journal.add("second job"); });
    background.spawn([&journal] { journal.add("other work"); });
    open.set_value();
    ASSERT_TRUE(queue.wait_idle(30s));
    background.stop();
    EXPECT_EQ(journal.read(), (std::vector<std::string> { "first job", "other work", "second job" }));
}

TEST(SerialQueue, wait_idle_waits_for_every_job_queued_before_it)
{
    BackgroundRuntime background(2);
    SerialQueue queue(background);
    std::promise<void> open;
    auto gate = open.get_future().share();
    std::atomic<int> done { 0 };
    queue.post([gate, &done] {
        gate.wait();
        ++done;
    });
    queue.post([&done] { ++done; });
    EXPECT_EQ(queue.unfinished(), 2u);
    // The first job cannot end while the gate is shut, so this wait can only give up.
    EXPECT_FALSE(queue.wait_idle(50ms));
    EXPECT_EQ(done.load(), 0);

    open.set_value();
    ASSERT_TRUE(queue.wait_idle(30s));
    EXPECT_EQ(done.load(), 2);
    EXPECT_EQ(queue.unfinished(), 0u);
}

TEST(SerialQueue, a_delayed_job_counts_as_unfinished_from_the_start_and_runs_behind_the_jobs_queued_before_it_is_due)
{
    BackgroundRuntime background(2);
    SerialQueue queue(background);
    Journal journal;
    auto const posted = std::chrono::steady_clock::now();
    std::atomic<std::chrono::steady_clock::duration> delayed_ran {};
    queue.post_after(200ms, [&] {
        delayed_ran = std::chrono::steady_clock::now() - posted;
        journal.add("delayed");
    });
    queue.post([&] { journal.add("at once"); });
    EXPECT_GE(queue.unfinished(), 1u);
    // The exit's wait covers a job that is not due yet.
    ASSERT_TRUE(queue.wait_idle(30s));
    EXPECT_EQ(journal.read(), (std::vector<std::string> { "at once", "delayed" }));
    EXPECT_GE(delayed_ran.load(), 200ms);
}

TEST(SerialQueue, a_job_that_throws_is_logged_and_the_next_one_runs)
{
    zo::log::ScopedCapture capture;
    BackgroundRuntime background(1);
    SerialQueue queue(background);
    std::atomic<bool> next_ran { false };
    queue.post([] { throw std::runtime_error("disk full"); });
    queue.post([&next_ran] { next_ran = true; });
    ASSERT_TRUE(queue.wait_idle(30s));
    EXPECT_TRUE(next_ran);
    EXPECT_EQ(capture.count("A queued job failed: disk full"), 1u);
}

struct Outcome {
    std::thread::id ran_on;
    std::thread::id resumed_on;
    int value { 0 };
    std::string caught;
};

Task run_in_queue(SerialQueue& queue, Journal& journal, Outcome& out)
{
    auto compute = [&journal, &out] {
        out.ran_on = std::this_thread::get_id();
        journal.add("run");
        return 7;
    };
    out.value = co_await queue.run(compute);
    out.resumed_on = std::this_thread::get_id();
    try {
        co_await queue.run([] { throw std::runtime_error("cannot write"); });
    } catch (const std::runtime_error& error) {
        out.caught = error.what();
    }
}

TEST(SerialQueue, run_takes_its_turn_in_the_queue_and_resumes_the_task_on_its_executor)
{
    ManualExecutor executor;
    BackgroundRuntime background(2);
    SerialQueue queue(background);
    TaskScope scope;
    Journal journal;
    Outcome out;
    std::promise<void> open;
    auto gate = open.get_future().share();
    queue.post([&journal, gate] {
        gate.wait();
        journal.add("posted before");
    });
    scope.spawn(executor, run_in_queue(queue, journal, out));
    executor.run_until_idle();
    EXPECT_TRUE(journal.read().empty());
    open.set_value();

    ASSERT_TRUE(executor.run_until([&] { return scope.size() == 0; }, 30s));
    EXPECT_EQ(journal.read(), (std::vector<std::string> { "posted before", "run" }));
    EXPECT_EQ(out.value, 7);
    EXPECT_NE(out.ran_on, std::this_thread::get_id());
    EXPECT_EQ(out.resumed_on, std::this_thread::get_id());
    EXPECT_EQ(out.caught, "cannot write");
}

Task run_behind_gate(SerialQueue& queue, std::shared_ptr<int> witness, bool& resumed)
{
    auto job = [witness] { return *witness; };
    co_await queue.run(job);
    resumed = true;
}

TEST(SerialQueue, a_task_destroyed_before_its_turn_is_not_resumed_and_its_job_still_runs)
{
    ManualExecutor executor;
    BackgroundRuntime background(1);
    SerialQueue queue(background);
    TaskScope scope;
    std::promise<void> open;
    auto gate = open.get_future().share();
    queue.post([gate] { gate.wait(); });
    auto witness = std::make_shared<int>(5);
    bool resumed = false;
    scope.spawn(executor, run_behind_gate(queue, witness, resumed));
    executor.run_until_idle();
    scope.cancel_all();
    EXPECT_EQ(queue.unfinished(), 2u);

    open.set_value();
    ASSERT_TRUE(queue.wait_idle(30s));
    EXPECT_EQ(witness.use_count(), 1);
    EXPECT_EQ(executor.run_until_idle(), 0u);
    EXPECT_FALSE(resumed);
}

}
