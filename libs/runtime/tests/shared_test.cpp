#include <runtime/shared.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using zo::runtime::Shared;
using zo::runtime::Slot;

namespace {

struct Counter {
    int value { 0 };
};

TEST(Shared, copies_share_one_value)
{
    Shared<Counter> first(Counter {});
    Shared<Counter> second = first;
    first.write()->value = 5;
    EXPECT_EQ(second.write()->value, 5);
    EXPECT_TRUE(first.same_as(second));
    EXPECT_FALSE(first.same_as(Shared<Counter>(Counter {})));
}

// A non-atomic read-modify-write from several threads loses updates unless write() excludes.
TEST(Shared, write_gives_exclusive_access_across_threads)
{
    Shared<Counter> shared(Counter {});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([shared] {
            for (int i = 0; i < 10000; ++i) {
                auto guard = shared.write();
                guard->value = guard->value + 1;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shared.write()->value, 40000);
}

TEST(SharedDeathTest, guard_dropped_by_an_escaping_exception_poisons_the_mutex)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Shared<Counter> shared(Counter {});
    try {
        auto guard = shared.write();
        guard->value = 1;
        throw std::runtime_error("failed half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_DEATH((void)shared.write(), "Mutex poisoned");
}

struct WritesOnDestruction {
    Shared<Counter> shared;
    ~WritesOnDestruction() { shared.write()->value = 2; }
};

// A guard taken and released inside a destructor that runs during unwinding saw no failure of
// its own; only an exception thrown while it is held poisons.
TEST(Shared, guard_used_entirely_during_unwinding_does_not_poison)
{
    Shared<Counter> shared(Counter {});
    try {
        WritesOnDestruction writer { shared };
        throw std::runtime_error("elsewhere");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(shared.write()->value, 2);
}

TEST(Slot, set_get_and_take_share_the_value_between_copies)
{
    Slot<std::string> slot;
    Slot<std::string> copy = slot;
    slot.set("listener");
    EXPECT_EQ(copy.get(), "listener");
    EXPECT_EQ(copy.take(), "listener");
    EXPECT_EQ(slot.get(), "");
    slot.lock()->append("writer");
    EXPECT_EQ(copy.get(), "writer");
}

}
