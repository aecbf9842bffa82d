#include <runtime/own_thread.hpp>

#include <condition_variable>
#include <mutex>

namespace zo::runtime {

namespace {

struct OwnThreads {
    std::mutex mutex;
    std::condition_variable ended;
    size_t running { 0 };
};

OwnThreads& own_threads()
{
    // Never destroyed: a detached thread may still end while the process runs its exit handlers.
    static auto* threads = new OwnThreads;
    return *threads;
}

}

namespace detail {

void own_thread_started()
{
    auto& threads = own_threads();
    std::lock_guard lock(threads.mutex);
    ++threads.running;
}

void own_thread_ended()
{
    auto& threads = own_threads();
    {
        std::lock_guard lock(threads.mutex);
        --threads.running;
    }
    threads.ended.notify_all();
}

}

size_t own_threads_running()
{
    auto& threads = own_threads();
    std::lock_guard lock(threads.mutex);
    return threads.running;
}

bool wait_for_own_threads(Duration timeout)
{
    auto& threads = own_threads();
    std::unique_lock lock(threads.mutex);
    return threads.ended.wait_for(lock, timeout, [&] { return threads.running == 0; });
}

}
