#include <runtime/channel.hpp>
#include <runtime/manual_executor.hpp>
#include <runtime/task.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using zo::runtime::ManualExecutor;
using zo::runtime::Receiver;
using zo::runtime::Sender;
using zo::runtime::Task;
using zo::runtime::TaskScope;

namespace {

struct ChannelTest : testing::Test {
    ManualExecutor executor;
    TaskScope scope;
};

struct Drained {
    std::vector<int> values;
    int ends { 0 };
    std::thread::id thread;
};

Task drain(Receiver<int> receiver, Drained& out)
{
    while (auto value = co_await receiver.recv()) {
        out.values.push_back(*value);
        out.thread = std::this_thread::get_id();
    }
    ++out.ends;
}

TEST_F(ChannelTest, end_is_seen_once_after_the_last_sender_goes_and_after_every_value)
{
    auto [sender, receiver] = zo::runtime::channel<int>();
    Drained out;
    scope.spawn(executor, drain(std::move(receiver), out));
    executor.run_until_idle();

    auto second = std::make_optional(sender);
    auto third = std::make_optional(sender);
    sender.send(1);
    second->send(2);
    second.reset();
    sender = Sender<int> {};
    executor.run_until_idle();
    EXPECT_EQ(out.values, (std::vector<int> { 1, 2 }));
    EXPECT_EQ(out.ends, 0);

    third->send(3);
    third.reset();
    executor.run_until_idle();
    EXPECT_EQ(out.values, (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ(out.ends, 1);
    EXPECT_EQ(scope.size(), 0u);
}

TEST_F(ChannelTest, task_awaiting_a_receiver_is_resumed_on_its_executor_by_sends_from_other_threads)
{
    auto [sender, receiver] = zo::runtime::channel<int>();
    Drained out;
    scope.spawn(executor, drain(std::move(receiver), out));
    executor.run_until_idle();

    std::thread worker([sender = std::move(sender)] {
        for (int i = 0; i < 100; ++i)
            sender.send(i);
    });
    EXPECT_TRUE(executor.run_until([&] { return out.ends == 1; }, 10s));
    worker.join();
    ASSERT_EQ(out.values.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(out.values[i], i);
    EXPECT_EQ(out.thread, std::this_thread::get_id());
}

Task receive_once(Receiver<int> receiver, std::shared_ptr<int> witness, bool& resumed)
{
    co_await receiver.recv();
    resumed = true;
    (void)witness;
}

TEST_F(ChannelTest, task_destroyed_while_awaiting_a_receiver_is_freed_and_never_resumes)
{
    auto [sender, receiver] = zo::runtime::channel<int>();
    auto witness = std::make_shared<int>(0);
    bool resumed = false;
    scope.spawn(executor, receive_once(std::move(receiver), witness, resumed));
    executor.run_until_idle();

    scope.cancel_all();
    EXPECT_EQ(witness.use_count(), 1);
    EXPECT_FALSE(sender.send(1));
    EXPECT_EQ(executor.run_until_idle(), 0u);
    EXPECT_FALSE(resumed);
}

TEST_F(ChannelTest, send_reports_a_gone_receiver_and_queued_values_are_freed_with_it)
{
    auto [sender, receiver] = zo::runtime::channel<std::shared_ptr<int>>();
    auto witness = std::make_shared<int>(0);
    EXPECT_FALSE(sender.is_closed());
    EXPECT_TRUE(sender.send(witness));
    {
        auto gone = std::move(receiver);
    }
    EXPECT_EQ(witness.use_count(), 1);
    EXPECT_TRUE(sender.is_closed());
    EXPECT_FALSE(sender.send(witness));
    EXPECT_EQ(witness.use_count(), 1);

    Sender<std::shared_ptr<int>> unconnected;
    EXPECT_TRUE(unconnected.is_closed());
    EXPECT_FALSE(unconnected.send(witness));
}

TEST(ChannelBlocking, plain_thread_receives_every_value_of_many_senders_in_order_then_the_end)
{
    constexpr int threads = 4;
    constexpr int per_thread = 1000;
    auto [sender, receiver] = zo::runtime::channel<std::pair<int, int>>();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, sender] {
            for (int i = 0; i < per_thread; ++i)
                sender.send({ t, i });
        });
    }
    sender = {};

    std::vector<int> next(threads, 0);
    int received = 0;
    while (auto value = receiver.recv_blocking()) {
        EXPECT_EQ(value->second, next[value->first]++);
        ++received;
    }
    EXPECT_EQ(received, threads * per_thread);
    EXPECT_TRUE(receiver.is_ended());
    EXPECT_EQ(receiver.recv_blocking(), std::nullopt);
    for (auto& worker : workers)
        worker.join();
}

TEST(ChannelBlocking, try_recv_and_timed_receive_do_not_wait_for_values_that_never_come)
{
    auto [sender, receiver] = zo::runtime::channel<int>();
    EXPECT_EQ(receiver.try_recv(), std::nullopt);
    EXPECT_EQ(receiver.recv_blocking_for(10ms), std::nullopt);
    EXPECT_FALSE(receiver.is_ended());
    sender.send(7);
    EXPECT_EQ(receiver.try_recv(), 7);
}

Task await_reply(zo::runtime::OneshotReceiver<int> reply, std::optional<std::optional<int>>& out)
{
    out = co_await reply;
}

TEST_F(ChannelTest, oneshot_reply_from_a_worker_thread_reaches_the_awaiting_task)
{
    auto [reply, response] = zo::runtime::oneshot<int>();
    std::optional<std::optional<int>> out;
    scope.spawn(executor, await_reply(std::move(response), out));
    executor.run_until_idle();
    EXPECT_FALSE(out.has_value());

    std::thread worker([reply = std::move(reply)]() mutable {
        EXPECT_TRUE(reply.send(42));
        EXPECT_FALSE(reply.send(43));
    });
    EXPECT_TRUE(executor.run_until([&] { return out.has_value(); }, 10s));
    worker.join();
    EXPECT_EQ(*out, 42);
}

// A worker that goes away before replying must not leave the requester waiting for ever.
TEST_F(ChannelTest, oneshot_dropped_without_a_reply_ends_with_nothing)
{
    {
        auto [reply, response] = zo::runtime::oneshot<int>();
        std::optional<std::optional<int>> out;
        scope.spawn(executor, await_reply(std::move(response), out));
        executor.run_until_idle();
        { auto dropped = std::move(reply); }
        executor.run_until_idle();
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, std::nullopt);
    }
    {
        auto [reply, response] = zo::runtime::oneshot<int>();
        std::thread worker([reply = std::move(reply)] {});
        EXPECT_EQ(response.recv_blocking(), std::nullopt);
        worker.join();
    }
}

}
